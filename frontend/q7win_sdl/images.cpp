// The archive's images as SDL pictures: each file is read once and kept, as a
// surface for blits and as a texture for the canvas's renderer.
//
// The archive's pictures are PNG files. A file is decoded only when its size
// and the dimensions in its header are within the limits below, generous for
// any screen's art: decoding costs 4 bytes a pixel, so a small file that
// claims a huge picture must not reach the decoder.
#include <SDL_image.h>

#include <cstdio>
#include <map>

#include "frontend/q7host/q7host.h"

#include "canvas.h"
#include "frontend/q7win/q7win_host.h"

namespace q7winsdl::detail {

namespace {

constexpr size_t kMaxImageBytes = 16u << 20;
constexpr uint32_t kMaxImageSide = 4096;

// A PNG's header, as far as its dimensions:
//   offset  width  field
//   0       8      signature 89 50 4E 47 0D 0A 1A 0A
//   8       4      length of the first chunk (13), big-endian
//   12      4      "IHDR"
//   16      4      width, big-endian
//   20      4      height, big-endian
constexpr size_t kPngHeaderBytes = 24;

uint32_t BigEndian32(const std::string &bytes, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Empty when the file may be decoded; otherwise why not.
std::string Refusal(const std::string &bytes) {
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < kPngHeaderBytes || bytes.compare(0, 8, kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return "it is not a PNG file";
    uint32_t width = BigEndian32(bytes, 16), height = BigEndian32(bytes, 20);
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
        return "it is " + std::to_string(width) + "x" + std::to_string(height) + " pixels, more than " +
               std::to_string(kMaxImageSide) + "x" + std::to_string(kMaxImageSide);
    return {};
}

// An opaque picture drawn with blending gives the pixels it gives copied, and
// copying the 800x600 background costs a fraction of blending it.
bool Opaque(SDL_Surface *surface) {
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    bool opaque = true;
    for (int y = 0; y < surface->h && opaque; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < surface->w; ++x)
            if ((row[x] & surface->format->Amask) != surface->format->Amask) {
                opaque = false;
                break;
            }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    return opaque;
}

SDL_Surface *Decode(const std::string &file) {
    bool tooLarge = false;
    std::optional<std::string> bytes = q7host::ArchiveReadFile(file, kMaxImageBytes, &tooLarge);
    std::string why;
    if (tooLarge) why = "it is larger than " + std::to_string(kMaxImageBytes) + " bytes";
    else if (!bytes) why = "it cannot be read inside the archive";
    else why = Refusal(*bytes);
    if (!why.empty()) {
        q7host::Warn("image " + file + " is not drawn: " + why);
        return nullptr;
    }
    SDL_RWops *in = SDL_RWFromConstMem(bytes->data(), static_cast<int>(bytes->size()));
    SDL_Surface *raw = in ? IMG_Load_RW(in, 1) : nullptr;
    if (!raw) return nullptr;
    SDL_Surface *surface = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(raw);
    if (surface) SDL_SetSurfaceBlendMode(surface, Opaque(surface) ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    return surface;
}

struct Loaded {
    SDL_Surface *surface = nullptr;   // null: the file is not an image
    std::map<SDL_Renderer *, SDL_Texture *> textures;
};

std::map<std::string, Loaded> &Cache() {
    static auto *cache = new std::map<std::string, Loaded>;
    return *cache;
}

Loaded *Load(HCELFILE cel) {
    if (!cel) return nullptr;
    std::string file = q7win::CelFile(cel);
    if (file.empty()) return nullptr;
    auto &cache = Cache();
    auto it = cache.find(file);
    if (it == cache.end()) {
        Loaded loaded;
        loaded.surface = Decode(file);
        it = cache.emplace(file, std::move(loaded)).first;
    }
    return &it->second;
}

}  // namespace

SDL_Surface *ImageSurface(HCELFILE cel) {
    Loaded *loaded = Load(cel);
    return loaded ? loaded->surface : nullptr;
}

SDL_Texture *ImageTexture(SDL_Renderer *renderer, HCELFILE cel) {
    Loaded *loaded = Load(cel);
    if (!loaded || !loaded->surface) return nullptr;
    SDL_Texture *&texture = loaded->textures[renderer];
    if (!texture) {
        texture = SDL_CreateTextureFromSurface(renderer, loaded->surface);
        SDL_BlendMode mode = SDL_BLENDMODE_BLEND;
        SDL_GetSurfaceBlendMode(loaded->surface, &mode);
        if (texture) SDL_SetTextureBlendMode(texture, mode);
    }
    return texture;
}

}  // namespace q7winsdl::detail
