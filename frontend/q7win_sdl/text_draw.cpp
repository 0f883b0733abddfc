// Text through SDL_ttf: a line is measured and rendered once and kept for the
// frames that show it again; the screen is drawn only when the model changed.
#include "text_draw.h"

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "canvas.h"

namespace q7winsdl::detail {

namespace {

// Widths measured, kept between frames like the rendered lines: measuring
// shapes the whole line, and a frame measures the same labels, list numbers
// and cut texts as the frame before. Emptied when full.
struct WidthKey {
    TTF_Font *font;
    std::string text;
    bool operator==(const WidthKey &o) const { return font == o.font && text == o.text; }
};
struct WidthKeyHash {
    size_t operator()(const WidthKey &k) const {
        return std::hash<std::string>()(k.text) ^ (std::hash<const void *>()(k.font) * 31);
    }
};
constexpr size_t kMaxWidths = 4096;

std::unordered_map<WidthKey, int, WidthKeyHash> &Widths() {
    static auto *widths = new std::unordered_map<WidthKey, int, WidthKeyHash>;
    return *widths;
}

}  // namespace

int TextWidth(TTF_Font *font, const std::string &utf8) {
    if (!font || utf8.empty()) return 0;
    auto &widths = Widths();
    WidthKey key{font, utf8};
    if (auto it = widths.find(key); it != widths.end()) return it->second;
    int w = 0, h = 0;
    if (TTF_SizeUTF8(font, utf8.c_str(), &w, &h) != 0) return 0;
    if (widths.size() >= kMaxWidths) widths.clear();
    widths.emplace(std::move(key), w);
    return w;
}

namespace {

// Rendered lines, kept between frames: a frame draws mostly the texts of the
// frame before, and rendering a line costs far more than copying it. The
// cache is emptied when it is full; a screen shows a few hundred lines. A
// line is kept as SDL_ttf made it and blended straight onto the canvas, as
// the canvas's renderer would blend a texture made from it.
constexpr size_t kMaxRenderedLines = 2048;

struct LineKey {
    TTF_Font *font;
    uint32_t rgba;
    std::string text;
    bool operator==(const LineKey &o) const { return font == o.font && rgba == o.rgba && text == o.text; }
};
struct LineKeyHash {
    size_t operator()(const LineKey &k) const {
        return std::hash<std::string>()(k.text) ^ (std::hash<const void *>()(k.font) * 31) ^ (k.rgba * 131u);
    }
};

std::unordered_map<LineKey, SDL_Surface *, LineKeyHash> &Rendered() {
    static auto *lines = new std::unordered_map<LineKey, SDL_Surface *, LineKeyHash>;
    return *lines;
}

// Null when SDL_ttf cannot render the line. Valid until the next line is rendered.
SDL_Surface *Render(TTF_Font *font, const std::string &utf8, SDL_Color color) {
    auto &cache = Rendered();
    LineKey key{font, (uint32_t(color.r) << 24) | (uint32_t(color.g) << 16) | (uint32_t(color.b) << 8) | color.a, utf8};
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    if (cache.size() >= kMaxRenderedLines) {
        for (auto &entry : cache) SDL_FreeSurface(entry.second);
        cache.clear();
    }
    SDL_Surface *line = TTF_RenderUTF8_Blended(font, utf8.c_str(), color);
    if (!line) return nullptr;
    // SDL_ttf makes the surface exactly as wide as it measures the line.
    auto &widths = Widths();
    if (widths.size() >= kMaxWidths) widths.clear();
    widths.emplace(WidthKey{font, utf8}, line->w);
    cache.emplace(std::move(key), line);
    return line;
}

}  // namespace

FittedLine FitLine(TTF_Font *font, const std::string &utf8, int width, SDL_Color color) {
    if (!font || utf8.empty()) return {};
    // Rendered whole first: a line that fits is then shaped once, not once
    // to be measured and again to be drawn.
    SDL_Surface *whole = Render(font, utf8, color);
    if (whole && whole->w <= width) return FittedLine{whole, whole->w};
    std::string cut = Ellipsize(font, utf8, width);
    if (cut.empty()) return {};
    SDL_Surface *line = Render(font, cut, color);
    return line ? FittedLine{line, line->w} : FittedLine{};
}

void DrawLine(SDL_Renderer *r, const FittedLine &line, int x, int y) {
    SDL_Surface *canvas = CanvasSurfaceOf(r);
    if (!line.pixels || !canvas) return;
    // Everything asked of the renderer so far lies under the line, and the
    // line keeps to the renderer's clip.
    SDL_RenderFlush(r);
    SDL_Rect clip;
    SDL_RenderGetClipRect(r, &clip);
    SDL_SetClipRect(canvas, SDL_RenderIsClipEnabled(r) ? &clip : nullptr);
    SDL_Rect to{x, y, line.pixels->w, line.pixels->h};
    SDL_BlitSurface(line.pixels, nullptr, canvas, &to);
}

void DrawText(SDL_Renderer *r, TTF_Font *font, const std::string &utf8, int x, int y, SDL_Color color) {
    if (!font || utf8.empty()) return;
    SDL_Surface *line = Render(font, utf8, color);
    if (line) DrawLine(r, FittedLine{line, line->w}, x, y);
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
