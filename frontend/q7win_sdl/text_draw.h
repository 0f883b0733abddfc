// Lines of text on the canvas: measuring, drawing, and what a masked box shows.
#pragma once
#include <SDL.h>
#include <SDL_ttf.h>

#include <string>
#include <vector>

namespace q7winsdl::detail {

int TextWidth(TTF_Font *font, const std::string &utf8);
// Draws one line with the top left of its box at (x, y).
void DrawText(SDL_Renderer *r, TTF_Font *font, const std::string &utf8, int x, int y, SDL_Color color);
// A line rendered as it fits in a width: whole, or cut as Ellipsize cuts it
// (no pixels when nothing fits). Its pixels last until the next line is rendered.
struct FittedLine {
    SDL_Surface *pixels = nullptr;
    int width = 0;
};
FittedLine FitLine(TTF_Font *font, const std::string &utf8, int width, SDL_Color color);
// Draws it with the top left of its box at (x, y).
void DrawLine(SDL_Renderer *r, const FittedLine &line, int x, int y);
// The y at which a line of the font sits centred in a band.
int CenteredTop(TTF_Font *font, int bandTop, int bandHeight);
// The line broken into rows no wider than width: at spaces where it can be,
// inside a word that is wider than the row by itself.
std::vector<std::string> WrapLine(TTF_Font *font, const std::string &utf8, int width);
// The text as it fits in width: whole, or cut after a character and ended
// with an ellipsis (just the ellipsis, or nothing, when even that is too wide).
std::string Ellipsize(TTF_Font *font, const std::string &utf8, int width);
// One bullet per character of the UTF-8 text: all a masked box shows of it.
std::string Bullets(const std::string &utf8);

}  // namespace q7winsdl::detail
