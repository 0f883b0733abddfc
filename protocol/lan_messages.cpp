// Texts for the LAN server's answers, and fixed-field copies.
#include "lan_messages.h"

#include <cstring>

namespace q7proto {

// Turns status and refusal bytes into fixed English texts, fills fixed-size text fields and
// validates a received lobby-moving message. The two lookups take raw bytes, so a code outside
// their enums still gets a text. ReadLobbyMoving hands out a copy that does not depend on the
// message buffer.
const char *StatusText(uint8_t status) {
    switch (status) {
    case LAN_OK: return "accepted";
    case LAN_NAME_TAKEN: return "a game of that name exists already";
    case LAN_TOO_MANY_GAMES: return "the server holds as many games as it can";
    case LAN_BAD_REQUEST: return "the request was not understood";
    case LAN_NO_SUCH_GAME: return "no such game on the server";
    case LAN_WRONG_PASSWORD: return "wrong password";
    case LAN_GAME_FULL: return "the game is full";
    case LAN_NOT_SECURE: return "this server takes creates and joins only over its secure channel";
    case LAN_TRY_LATER: return "too many password attempts on this game just now; try again in a few seconds";
    case LAN_TIMED_OUT: return "the game's owner did not answer in time";
    case LAN_PLACES_TAKEN: return "players from this address hold as many of the game's places as one address may";
    case LAN_OWNER_UNPROVEN: return "the game's owner could not prove it knows the password: not the game it claims to be";
    default: return "refused for an unknown reason";
    }
}

const char *RefusalText(uint8_t reason) {
    switch (reason) {
    case LAN_REFUSED_VERSION: return "another version of the LAN protocol";
    case LAN_REFUSED_BROKEN: return "a sealed message failed its check (tampered, replayed, reordered or cut)";
    case LAN_REFUSED_NOT_SECURE: return "a create or join outside the secure channel";
    case LAN_REFUSED_SEQUENCE: return "messages out of the secure channel's order";
    default: return "an unknown reason";
    }
}

void CopyField(char *field, size_t size, const char *text) {
    if (size == 0) return;
    // Comes before the null test, so null text leaves an empty field. The zeros also supply the
    // terminator, which the copy below does not bring.
    std::memset(field, 0, size);
    if (!text) return;
    size_t n = std::strlen(text);
    // text[n] is the first byte left out; while it continues a character, the cut moves back. With
    // size 16, 14 ASCII letters and a 3-byte character, n goes from 15 to 14 and the whole
    // character is dropped.
    if (n > size - 1) {
        n = size - 1;
        // Never leave half a UTF-8 character at the end.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(field, text, n);
}

std::optional<LanLobbyMoving> ReadLobbyMoving(const uint8_t *message, size_t length) {
    // The length is compared first, so an empty message is never read.
    if (length != sizeof(LanLobbyMoving) || message[0] != LAN_LOBBY_MOVING) return std::nullopt;
    LanLobbyMoving moving;
    std::memcpy(&moving, message, sizeof moving);
    constexpr uint8_t kKnown = LOBBY_MOVE_TO | LOBBY_MOVE_CLOSING | LOBBY_MOVE_SUCCESSOR;
    bool to = moving.bFlags & LOBBY_MOVE_TO, closing = moving.bFlags & LOBBY_MOVE_CLOSING;
    // Equal means both or neither: flags 5 (move, successor) pass, 3 and 4 fail.
    if ((moving.bFlags & ~kKnown) || to == closing) return std::nullopt;
    // When closing, family, address and port go unchecked, so callers should not rely on them.
    if (to && ((moving.bFamily != 4 && moving.bFamily != 6) || moving.wPort == 0)) return std::nullopt;
    return moving;
}

}  // namespace q7proto
