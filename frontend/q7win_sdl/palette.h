// The screen's colours, in one place so the controls agree with the art.
#pragma once
#include <SDL.h>

namespace q7winsdl::detail {

inline constexpr SDL_Color kBase{10, 16, 28, 255};            // behind everything when there is no background
inline constexpr SDL_Color kText{226, 232, 242, 255};
inline constexpr SDL_Color kLabel{168, 198, 232, 255};
inline constexpr SDL_Color kTitle{242, 246, 252, 255};
inline constexpr SDL_Color kTextDisabled{118, 130, 148, 255};
inline constexpr SDL_Color kField{4, 8, 15, 235};
inline constexpr SDL_Color kFieldBorder{78, 112, 156, 255};
inline constexpr SDL_Color kFocusBorder{150, 204, 255, 255};
inline constexpr SDL_Color kCaret{242, 246, 252, 255};
inline constexpr SDL_Color kSelection{44, 92, 160, 255};
inline constexpr SDL_Color kSelectionEdge{110, 170, 240, 255};
inline constexpr SDL_Color kSelectedText{255, 255, 255, 255};
inline constexpr SDL_Color kDisabledVeil{6, 10, 18, 150};
inline constexpr SDL_Color kThumb{112, 160, 214, 255};
inline constexpr SDL_Color kThumbEdge{176, 214, 250, 255};
inline constexpr SDL_Color kCheck{150, 222, 255, 255};
inline constexpr SDL_Color kMissingFrame{150, 160, 176, 255};  // a missing image's plain frame
inline constexpr SDL_Color kMissingFill{18, 26, 40, 255};

inline void SetColor(SDL_Renderer *r, SDL_Color c) { SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a); }

}  // namespace q7winsdl::detail
