// Text through SDL_ttf: each line is rendered when the screen is drawn, which
// happens only when the model changed.
#include "text_draw.h"

namespace q7winsdl::detail {

int TextWidth(TTF_Font *font, const std::string &utf8) {
    int w = 0, h = 0;
    if (!font || utf8.empty() || TTF_SizeUTF8(font, utf8.c_str(), &w, &h) != 0) return 0;
    return w;
}

void DrawText(SDL_Renderer *r, TTF_Font *font, const std::string &utf8, int x, int y, SDL_Color color) {
    if (!font || utf8.empty()) return;
    SDL_Surface *surface = TTF_RenderUTF8_Blended(font, utf8.c_str(), color);
    if (!surface) return;
    if (SDL_Texture *texture = SDL_CreateTextureFromSurface(r, surface)) {
        SDL_Rect to{x, y, surface->w, surface->h};
        SDL_RenderCopy(r, texture, nullptr, &to);
        SDL_DestroyTexture(texture);
    }
    SDL_FreeSurface(surface);
}

int CenteredTop(TTF_Font *font, int bandTop, int bandHeight) {
    int height = font ? TTF_FontHeight(font) : 0;
    return bandTop + (bandHeight - height) / 2;
}

namespace {

// Where each UTF-8 character starts.
std::vector<size_t> CharacterStarts(const std::string &utf8) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
}

// The longest run of whole characters from the start of word that fits, at least one.
size_t FittingPrefix(TTF_Font *font, const std::string &word, int width) {
    std::vector<size_t> starts = CharacterStarts(word);
    starts.push_back(word.size());
    size_t fits = starts.size() > 1 ? starts[1] : word.size();
    for (size_t k = 2; k < starts.size(); ++k) {
        if (TextWidth(font, word.substr(0, starts[k])) > width) break;
        fits = starts[k];
    }
    return fits;
}

}  // namespace

std::vector<std::string> WrapLine(TTF_Font *font, const std::string &utf8, int width) {
    std::vector<std::string> rows;
    std::string row;
    size_t pos = 0;
    while (pos < utf8.size()) {
        size_t space = utf8.find(' ', pos);
        std::string word = utf8.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
        pos = space == std::string::npos ? utf8.size() : space + 1;
        std::string joined = row.empty() ? word : row + " " + word;
        if (TextWidth(font, joined) <= width) {
            row = std::move(joined);
            continue;
        }
        if (!row.empty()) rows.push_back(std::move(row));
        row.clear();
        while (TextWidth(font, word) > width) {
            size_t cut = FittingPrefix(font, word, width);
            rows.push_back(word.substr(0, cut));
            word.erase(0, cut);
        }
        row = std::move(word);
    }
    if (!row.empty() || rows.empty()) rows.push_back(std::move(row));
    return rows;
}

std::string Ellipsize(TTF_Font *font, const std::string &utf8, int width) {
    if (TextWidth(font, utf8) <= width) return utf8;
    static const std::string kEllipsis = "\u2026";
    std::vector<size_t> starts = CharacterStarts(utf8);
    // The most characters that still fit with the ellipsis after them, by
    // halving: n characters end where character n starts.
    size_t lo = 0, hi = starts.empty() ? 0 : starts.size() - 1;
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (TextWidth(font, utf8.substr(0, starts[mid]) + kEllipsis) <= width) lo = mid;
        else hi = mid - 1;
    }
    std::string head = utf8.substr(0, lo < starts.size() ? starts[lo] : 0);
    while (!head.empty() && head.back() == ' ') head.pop_back();
    std::string out = head + kEllipsis;
    return TextWidth(font, out) <= width ? out : std::string();
}

std::string Bullets(const std::string &utf8) {
    std::string out;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) out += "\u2022";
    return out;
}

}  // namespace q7winsdl::detail
