// The toolkit's fonts, all DejaVu: one typeface and size per font number,
// opened once. Linux has them from fonts-dejavu-core; on Windows they ship in
// a fonts folder beside the program.
#include <map>

#include "canvas.h"
#include "frontend/q7host/q7host.h"

namespace q7winsdl::detail {

namespace {

std::string FontFolder() {
#if defined(_WIN32)
    return q7host::JoinPath(q7host::ProgramFolder(), "fonts") + "\\";
#else
    return "/usr/share/fonts/truetype/dejavu/";
#endif
}

#if defined(_WIN32)
constexpr const char *kFontsHint = "the fonts folder beside the program is missing or incomplete";
#else
constexpr const char *kFontsHint = "install fonts-dejavu-core";
#endif

struct FontSpec {
    int fontId;
    const char *file;
    int pixels;
};

// The text boxes lay out lines by q7win::LineHeight (12, 22 and 16 pixels for
// fonts 1, 2 and 4); each size leaves a little air inside its line. Font 0
// stands for every number without a row of its own.
constexpr FontSpec kFonts[] = {
    {1, "DejaVuSans.ttf", 11},
    {2, "DejaVuSans-Bold.ttf", 18},
    {4, "DejaVuSans.ttf", 12},
    {kButtonFont, "DejaVuSans-Bold.ttf", 13},
    {0, "DejaVuSans.ttf", 12},
};

std::map<int, TTF_Font *> &Fonts() {
    static auto *fonts = new std::map<int, TTF_Font *>;
    return *fonts;
}

}  // namespace

bool OpenFonts(std::string *error) {
    auto &fonts = Fonts();
    if (!fonts.empty()) return true;
    std::map<int, TTF_Font *> opened;
    for (const FontSpec &wanted : kFonts) {
        std::string path = FontFolder() + wanted.file;
        TTF_Font *font = TTF_OpenFont(path.c_str(), wanted.pixels);
        if (!font) {
            *error = "cannot open the font " + path + " (" + TTF_GetError() + "): " + kFontsHint;
            for (auto &[id, f] : opened) TTF_CloseFont(f);
            return false;
        }
        TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
        opened[wanted.fontId] = font;
    }
    fonts = std::move(opened);
    return true;
}

TTF_Font *FontFor(int fontId) {
    auto &fonts = Fonts();
    auto it = fonts.find(fontId);
    if (it == fonts.end()) it = fonts.find(0);
    return it == fonts.end() ? nullptr : it->second;
}

}  // namespace q7winsdl::detail
