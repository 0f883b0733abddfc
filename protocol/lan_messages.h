// The LAN server's messages beyond the screen's own, in one place.
//
// Every message is framed (frame_codec.h) and starts with its type byte.
// 16-bit fields are little-endian; records are packed; texts are UTF-8,
// zero-terminated inside their field.
//
// Client to server. The screen sends 3, 7 and its details request; the
// network client and the front end send the rest. The codes from 0x40 up are
// ours, so they never meet the screen's 3 and 7.
//
//   type  name                 body
//   3     list request         none: the server answers one game entry per game, then the end marker
//   7     force disconnect     none: the server closes the connection
//   0x40  LAN_HELLO            LanHello: who this connection's player is
//   0x41  LAN_CREATE           LanCreate: register a game for as long as this connection stays
//   0x42  LAN_JOIN             LanJoin: ask to join a game
//   0x43  LAN_DETAILS_REQUEST  the screen's Q7NETCLTDETAILREQUEST: the details of a game, by name
//   0x44  LAN_KEEPALIVE        none: keeps a quiet connection from being closed as silent; no answer
//
// Server to client:
//
//   type  name                 body
//   0     attached             none: sent once, first, to every accepted connection
//   3     game entry           the screen's 53-byte Q7NETSRVTCPJOINENTRY
//   5     game details         the screen's Q7HUBGAMELIST, answering a details request
//   0x60  LAN_CREATE_RESULT    LanResult
//   0x61  LAN_JOIN_RESULT      LanResult
//
// The screen's records are laid out once, in link/server_messages.h, and used
// here as they stand. Finding servers on the LAN, over UDP on the same port
// number, is in discovery.h.
//
// A game entry's wListNumber is the number of players in the game, its
// creator included; wGameId runs from 1 to 0xFFFE (0xFFFF is the end marker).
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/server_messages.h"

namespace q7proto {

enum : uint8_t {
    MSG_ATTACHED = 0,
    MSG_LIST_REQUEST = 3,
    MSG_GAME_ENTRY = 3,
    MSG_GAME_DETAILS = SYSMSG_GAMEDETAILS,
    MSG_FORCE_DISCONNECT = 7,
    LAN_HELLO = 0x40,
    LAN_CREATE = 0x41,
    LAN_JOIN = 0x42,
    LAN_DETAILS_REQUEST = CLTMSG_DETAILREQUEST,
    LAN_KEEPALIVE = 0x44,
    LAN_CREATE_RESULT = 0x60,
    LAN_JOIN_RESULT = 0x61,
};

// Why a create or join was refused.
enum LanStatus : uint8_t {
    LAN_OK = 0,
    LAN_NAME_TAKEN = 1,      // create: a game of that name exists
    LAN_TOO_MANY_GAMES = 2,  // create: the server holds its limit of games
    LAN_BAD_REQUEST = 3,     // an empty name, or a malformed message
    LAN_NO_SUCH_GAME = 4,    // join: no game has that id and name
    LAN_WRONG_PASSWORD = 5,  // join
    LAN_GAME_FULL = 6,       // join: the game holds its limit of players
};
const char *StatusText(uint8_t status);

#pragma pack(push, 1)
//   offset  width  field
//   0       1      bType        LAN_HELLO
//   1       16     szPlayer     the player's name
//   17      2      wKind        the player's kind code
//   19      2      wLevel       the player's level
struct LanHello {
    uint8_t bType;
    char szPlayer[16];
    uint16_t wKind;
    uint16_t wLevel;
};
static_assert(sizeof(LanHello) == 21);

//   0       1      bType        LAN_CREATE
//   1       16     szName       the game's name, 1 to 15 bytes
//   17      16     szPassword   empty for an open game
//   33      16     szPlayer     the creator's name
//   49      2      wKind
//   51      2      wLevel
struct LanCreate {
    uint8_t bType;
    char szName[16];
    char szPassword[16];
    char szPlayer[16];
    uint16_t wKind;
    uint16_t wLevel;
};
static_assert(sizeof(LanCreate) == 53);

//   0       1      bType        LAN_JOIN
//   1       2      wGameId      the id the game list showed
//   3       16     szName       the game's name, which must match the id's game
//   19      16     szPassword
//   35      16     szPlayer     the joining player's name
//   51      2      wKind
//   53      2      wLevel
struct LanJoin {
    uint8_t bType;
    uint16_t wGameId;
    char szName[16];
    char szPassword[16];
    char szPlayer[16];
    uint16_t wKind;
    uint16_t wLevel;
};
static_assert(sizeof(LanJoin) == 55);

//   0       1      bType        LAN_CREATE_RESULT or LAN_JOIN_RESULT
//   1       1      bStatus      LanStatus
//   2       2      wGameId      the game created or joined; 0 when refused
struct LanResult {
    uint8_t bType;
    uint8_t bStatus;
    uint16_t wGameId;
};
static_assert(sizeof(LanResult) == 4);

#pragma pack(pop)

// As many as a game's details have room for.
inline constexpr int kMaxPlayersPerGame = DETAIL_MAX_PLAYERS;

// Copies text into a fixed field, zero-filled: cut to the field less one byte
// between whole UTF-8 characters, always terminated.
void CopyField(char *field, size_t size, const char *text);
template <size_t N>
void CopyField(char (&field)[N], const char *text) { CopyField(field, N, text); }

}  // namespace q7proto
