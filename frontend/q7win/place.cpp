// Where the player is: the server or lobby the screen runs against, for the
// window's title, the line on the screen and the dump.
#include "internal.h"

namespace q7win {

using namespace detail;

void SetPlace(const std::string &text) {
    State &s = S();
    if (s.place == text) return;
    s.place = text;
    Changed();
}

std::string Place() { return S().place; }

std::string WindowTitle() {
    const std::string title = "Q7MultiLAN: LAN games";
    return S().place.empty() ? title : title + " \u2014 " + S().place;
}

}  // namespace q7win
