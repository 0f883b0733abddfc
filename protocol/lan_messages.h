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
//   0x41  LAN_CREATE           LanCreate: version 3's create, with the game's key; refused in the clear
//   0x42  LAN_JOIN             LanJoin: version 3's join, with its proof; refused in the clear
//   0x43  LAN_DETAILS_REQUEST  the screen's Q7NETCLTDETAILREQUEST: the details of a game, by name
//   0x44  LAN_KEEPALIVE        none: keeps a quiet connection from being closed as silent; answered
//                              with LAN_KEEPALIVE_ANSWER inside the secure channel, not at all in the clear
//   0x45  LAN_SECURE_HELLO     LanSecureHello: opens the front end's secure channel
//   0x46  LAN_SEALED           a sealed message (secure_channel.h) holding one of the messages below
//   0x47                       version 3's first step of a join; not taken, never reused
//   0x48  LAN_CREATE_GAME      LanCreateGame: register a game for as long as this connection stays
//   0x49  LAN_JOIN_START       LanJoinStart: ask to join a game; opens the exchange with its owner
//   0x4A  LAN_JOIN_PROOF       LanJoinProof: the joiner's half of the exchange, for the owner
//   0x4B  LAN_OWNER_OFFER      LanOwnerOffer: the owner's half of the exchange, answering LAN_OWNER_ASK
//   0x4C  LAN_OWNER_VERDICT    LanOwnerVerdict: the owner's verdict on a LAN_OWNER_PROOF, or a refusal of an ask
//   0x4D  LAN_LEAVE_GAME       none: leave the game this connection joined (its creator's games stay); not answered
//
// Server to client:
//
//   type  name                 body
//   0     attached             none: sent once, first, to every accepted connection
//   3     game entry           the screen's 53-byte Q7NETSRVTCPJOINENTRY
//   5     game details         the screen's Q7HUBGAMELIST, answering a details request
//   0x60  LAN_CREATE_RESULT    LanResult
//   0x61  LAN_JOIN_RESULT      LanResult: a join refused in the clear (version 3's result)
//   0x62  LAN_SECURE_WELCOME   LanSecureWelcome: the server's half of the key exchange, signed by its identity
//   0x63  LAN_SEALED_ANSWER    a sealed message holding one of the answers
//   0x64  LAN_SECURE_REFUSED   LanSecureRefused, in the clear; the server then closes the connection
//   0x65                       version 3's answer to its first step of a join; never reused
//   0x66  LAN_KEEPALIVE_ANSWER none: the server is still there (inside the secure channel only)
//   0x67  LAN_LOBBY_MOVING     LanLobbyMoving: the lobby moves or closes, and where to go (inside the secure channel only)
//   0x68  LAN_OWNER_ASK        LanOwnerAsk: a player asks to join a game this front end created
//   0x69  LAN_JOIN_OFFER       LanJoinOffer: the owner's half of the exchange, passed on to the joiner
//   0x6A  LAN_OWNER_PROOF      LanOwnerProof: the joiner's half of the exchange, passed on to the owner
//   0x6B  LAN_JOIN_OUTCOME     LanJoinOutcome: how a join ended
//
// The front end's connection: the server greets it with attached, the front
// end sends LAN_SECURE_HELLO, the server answers LAN_SECURE_WELCOME (or
// refuses another protocol version), which proves the server's long-term
// identity (secure_channel.h), and from then on the front end sends only
// LAN_SEALED and the server answers only LAN_SEALED_ANSWER. Inside the channel
// go LAN_HELLO, LAN_CREATE_GAME, the join's and the owner's messages and
// LAN_KEEPALIVE one way, the results, the asks, offers and outcomes,
// LAN_KEEPALIVE_ANSWER and LAN_LOBBY_MOVING the other. Creates and joins are
// refused outside the channel. The screen's connection stays in the clear: it
// carries only the public list and details (and its plain LAN_HELLO).
//
// The front end's sealed hello is a LanProvenHello: the plain hello's fields,
// then the front end's identity (front_end_identity.h), an Ed25519 key made
// fresh for each run of the front end, and its signature over the channel's
// binding. A server that sees an identity proven again closes the connection
// that proved it before: the same front end's, left behind by a cut or a crash
// of its link, so that its games go with it and come back under their own
// names. A proven hello whose signature does not hold ends the channel as a
// sealed message that fails its check does. A sealed plain hello still names
// the player, with no identity.
//
// No message carries a password or anything that tests one. A game's password
// is checked by its owner: the front end that created it, or the server for a
// game of its games file. LAN_CREATE_GAME carries only the name and whether
// the game has a password. A join is a password-authenticated key exchange
// (CPace, join_pake.h) between the joining front end and the owner, which the
// server passes on between their two channels and can neither read nor finish:
//
//   joiner -> server  LAN_JOIN_START   game, nonce of the joiner
//   server -> owner   LAN_OWNER_ASK    ask id, game, that nonce, the joiner's channel binding as the server sees it
//   owner -> server   LAN_OWNER_OFFER  ask id, nonce of the owner, salt, Argon2id parameters, Y of the owner
//   server -> joiner  LAN_JOIN_OFFER   the same, without the ask id
//   joiner -> server  LAN_JOIN_PROOF   Y of the joiner, its confirmation tag
//   server -> owner   LAN_OWNER_PROOF  the same, with the ask id
//   owner -> server   LAN_OWNER_VERDICT accepted or wrong, and the owner's confirmation tag
//   server -> joiner  LAN_JOIN_OUTCOME the status, the owner's tag, where the game's creator is
//
// An open game's join is answered with LAN_JOIN_OUTCOME at once, as is every
// refusal that tells nothing of a password (no such game, full, try later).
// A front end that the server admitted on a verdict whose tag does not check
// (the owner proved nothing: a fake game) takes it for a failed join and sends
// LAN_LEAVE_GAME. One told to try later waits the time the outcome gives
// before it starts again: a start that comes sooner from the same connection
// is held, unanswered, until that time, and one that keeps coming sooner ends
// the connection.
// The older versions' LAN_CREATE and LAN_JOIN stay defined for their sizes,
// which a server of version 4 knows to refuse them by in the clear; it takes
// none of them.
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
#include <optional>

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
    LAN_SECURE_HELLO = 0x45,
    LAN_SEALED = 0x46,
    LAN_CREATE_GAME = 0x48,
    LAN_JOIN_START = 0x49,
    LAN_JOIN_PROOF = 0x4A,
    LAN_OWNER_OFFER = 0x4B,
    LAN_OWNER_VERDICT = 0x4C,
    LAN_LEAVE_GAME = 0x4D,
    LAN_CREATE_RESULT = 0x60,
    LAN_JOIN_RESULT = 0x61,
    LAN_SECURE_WELCOME = 0x62,
    LAN_SEALED_ANSWER = 0x63,
    LAN_SECURE_REFUSED = 0x64,
    LAN_KEEPALIVE_ANSWER = 0x66,
    LAN_LOBBY_MOVING = 0x67,
    LAN_OWNER_ASK = 0x68,
    LAN_JOIN_OFFER = 0x69,
    LAN_OWNER_PROOF = 0x6A,
    LAN_JOIN_OUTCOME = 0x6B,
};

// The version of the front end's protocol. Version 1 sent creates and joins in
// the clear; 2 is the secure channel, whose creates carried the password to
// the server; 3 creates with the game's key and answers keepalives; 4 proves
// the front end's identity in its sealed hello, signs the welcome with the
// server's long-term identity, tells a lobby's front ends where it moved, and
// leaves a game's password with its owner, who checks joins by a key exchange.
inline constexpr uint16_t kLanProtocolVersion = 4;

// Why a create or join was refused.
enum LanStatus : uint8_t {
    LAN_OK = 0,
    LAN_NAME_TAKEN = 1,      // create: a game of that name exists
    LAN_TOO_MANY_GAMES = 2,  // create: the server holds its limit of games
    LAN_BAD_REQUEST = 3,     // an empty name, or a malformed message
    LAN_NO_SUCH_GAME = 4,    // join: no game has that id and name
    LAN_WRONG_PASSWORD = 5,  // join
    LAN_GAME_FULL = 6,       // join: the game holds its limit of players
    LAN_NOT_SECURE = 7,      // a create or join outside the secure channel
    LAN_TRY_LATER = 8,       // join: the game's password verdicts are queued to their limit (guessing); no verdict
    LAN_TIMED_OUT = 9,       // join: the game's owner, or the joiner, did not answer in time
    LAN_PLACES_TAKEN = 10,   // join: players from the joiner's address hold their share of the game's places
    // Never sent: what a joining front end finds when the game's owner could
    // not prove that it knows the password (a fake game).
    LAN_OWNER_UNPROVEN = 11,
};

// Why the server refused or ended a secure channel (LanSecureRefused).
enum LanRefusal : uint8_t {
    LAN_REFUSED_VERSION = 1,     // the hello's version is not the server's
    LAN_REFUSED_BROKEN = 2,      // a sealed message failed its check: tampered, replayed, reordered or cut
    LAN_REFUSED_NOT_SECURE = 3,  // a create or join came in the clear
    LAN_REFUSED_SEQUENCE = 4,    // a second hello, or a sealed message before the hello
};
const char *RefusalText(uint8_t reason);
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

// The sealed hello of a front end of version 4 (front_end_identity.h).
//   0       21     the LanHello fields, bType LAN_HELLO
//   21      32     abIdentity   the front end's Ed25519 public key, the same on all its connections
//   53      64     abSignature  Ed25519 over "q7lan front end identity" and the channel's binding
struct LanProvenHello {
    uint8_t bType;
    char szPlayer[16];
    uint16_t wKind;
    uint16_t wLevel;
    uint8_t abIdentity[32];
    uint8_t abSignature[64];
};
static_assert(sizeof(LanProvenHello) == 117);
static_assert(offsetof(LanProvenHello, abIdentity) == sizeof(LanHello) && offsetof(LanProvenHello, abSignature) == 53);

//   0       1      bType        LAN_CREATE
//   1       16     szName       the game's name, 1 to 15 bytes
//   17      1      bProtected   1 when the game has a password; 0 and the next four fields zero for an open game
//   18      16     abSalt       the salt the creator chose for the game's key
//   34      4      dwOpsLimit   Argon2id passes the key was derived with
//   38      4      dwMemKiB     Argon2id memory in KiB
//   42      32     abKey        Argon2id(password, salt): version 3's game key
//   74      16     szPlayer     the creator's name
//   90      2      wKind
//   92      2      wLevel
struct LanCreate {
    uint8_t bType;
    char szName[16];
    uint8_t bProtected;
    uint8_t abSalt[16];
    uint32_t dwOpsLimit;
    uint32_t dwMemKiB;
    uint8_t abKey[32];
    char szPlayer[16];
    uint16_t wKind;
    uint16_t wLevel;
};
static_assert(sizeof(LanCreate) == 94);
static_assert(offsetof(LanCreate, abSalt) == 18 && offsetof(LanCreate, dwOpsLimit) == 34 &&
              offsetof(LanCreate, abKey) == 42 && offsetof(LanCreate, szPlayer) == 74);
// Version 2's create, which carried the password: refused on sight.
inline constexpr size_t kVersion2CreateSize = 53;

//   0       1      bType        LAN_JOIN
//   1       2      wGameId      the id the game list showed
//   3       16     szName       the game's name, which must match the id's game
//   19      1      bWithPassword 1 when the player gave a password, then abProof holds its proof
//   20      32     abProof      version 3's proof of the game's key; zero without a password
//   52      16     szPlayer     the joining player's name
//   68      2      wKind
//   70      2      wLevel
struct LanJoin {
    uint8_t bType;
    uint16_t wGameId;
    char szName[16];
    uint8_t bWithPassword;
    uint8_t abProof[32];
    char szPlayer[16];
    uint16_t wKind;
    uint16_t wLevel;
};
static_assert(sizeof(LanJoin) == 72);
static_assert(offsetof(LanJoin, abProof) == 20 && offsetof(LanJoin, szPlayer) == 52);
// Version 1's join, which carried the password in the clear: refused on sight.
inline constexpr size_t kVersion1JoinSize = 55;

//   0       1      bType        LAN_SECURE_HELLO
//   1       2      wVersion     kLanProtocolVersion
//   3       32     abPublicKey  the front end's ephemeral X25519 key (crypto_kx), new for every connection
struct LanSecureHello {
    uint8_t bType;
    uint16_t wVersion;
    uint8_t abPublicKey[32];
};
static_assert(sizeof(LanSecureHello) == 35);

//   0       1      bType        LAN_SECURE_WELCOME
//   1       2      wVersion     kLanProtocolVersion (where a welcome of every version has it)
//   3       32     abPublicKey  the server's ephemeral X25519 key, new for every connection
//   35      32     abIdentity   the server's long-term Ed25519 public key (identity_key.h)
//   67      64     abSignature  Ed25519 by abIdentity over the handshake (secure_channel.h)
struct LanSecureWelcome {
    uint8_t bType;
    uint16_t wVersion;
    uint8_t abPublicKey[32];
    uint8_t abIdentity[32];
    uint8_t abSignature[64];
};
static_assert(sizeof(LanSecureWelcome) == 131);
static_assert(offsetof(LanSecureWelcome, abPublicKey) == 3 && offsetof(LanSecureWelcome, abIdentity) == 35 &&
              offsetof(LanSecureWelcome, abSignature) == 67);

//   0       1      bType        LAN_SECURE_REFUSED
//   1       1      bReason      LanRefusal
//   2       2      wVersion     the server's kLanProtocolVersion
struct LanSecureRefused {
    uint8_t bType;
    uint8_t bReason;
    uint16_t wVersion;
};
static_assert(sizeof(LanSecureRefused) == 4);

//   0       1      bType        LAN_CREATE_RESULT or LAN_JOIN_RESULT
//   1       1      bStatus      LanStatus
//   2       2      wGameId      the game created or joined; 0 when refused
struct LanResult {
    uint8_t bType;
    uint8_t bStatus;
    uint16_t wGameId;
};
static_assert(sizeof(LanResult) == 4);

// LanLobbyMoving's bFlags. One of the first two is set; the successor flag
// goes to the one front end its host chose to host the lobby next.
enum : uint8_t {
    LOBBY_MOVE_TO = 1,         // the lobby moves: go to abAddress and wPort
    LOBBY_MOVE_CLOSING = 2,    // the lobby closes with nowhere to go: look for another
    LOBBY_MOVE_SUCCESSOR = 4,  // host the lobby now: the others will find it
};

//   0       1      bType        LAN_LOBBY_MOVING
//   1       1      bFlags       LOBBY_MOVE_*
//   2       1      bFamily      4 or 6 (as discovery answers carry it) with LOBBY_MOVE_TO; 0 without
//   3       16     abAddress    where to go: IPv4 in the first 4 bytes, or IPv6; zero without
//   19      2      wPort        its TCP port; 0 without
//   21      32     abServerIdentity the identity of the server there; zero when not known
struct LanLobbyMoving {
    uint8_t bType;
    uint8_t bFlags;
    uint8_t bFamily;
    uint8_t abAddress[16];
    uint16_t wPort;
    uint8_t abServerIdentity[32];
};
static_assert(sizeof(LanLobbyMoving) == 53);
static_assert(offsetof(LanLobbyMoving, abAddress) == 3 && offsetof(LanLobbyMoving, wPort) == 19 &&
              offsetof(LanLobbyMoving, abServerIdentity) == 21);

// A join's records. Nonces are 16 random bytes, fresh for every join; the
// session id of the exchange is the joiner's nonce, then the owner's. Y is a
// ristretto255 element, a tag an HMAC-SHA-512 (cpace.h). An ask id is the
// server's, unique among the asks it has made.

//   0       1      bType        LAN_CREATE_GAME
//   1       16     szName       the game's name, 1 to 15 bytes
//   17      1      bProtected   1 when the game has a password, which its creator keeps
//   18      16     szPlayer     the creator's name
//   34      2      wKind
//   36      2      wLevel
struct LanCreateGame {
    uint8_t bType;
    char szName[16];
    uint8_t bProtected;
    char szPlayer[16];
    uint16_t wKind;
    uint16_t wLevel;
};
static_assert(sizeof(LanCreateGame) == 38);
static_assert(offsetof(LanCreateGame, bProtected) == 17 && offsetof(LanCreateGame, szPlayer) == 18);

//   0       1      bType        LAN_JOIN_START
//   1       2      wGameId      the id the game list showed; 0: the game of that name, whatever its id
//                               (a front end taking its place again in a game re-registered elsewhere)
//   3       16     szName       the game's name, which must match the id's game
//   19      1      bWithPassword 1 when the player gave a password
//   20      16     abNonce      the joiner's nonce
//   36      16     szPlayer     the joining player's name
//   52      2      wKind
//   54      2      wLevel
struct LanJoinStart {
    uint8_t bType;
    uint16_t wGameId;
    char szName[16];
    uint8_t bWithPassword;
    uint8_t abNonce[16];
    char szPlayer[16];
    uint16_t wKind;
    uint16_t wLevel;
};
static_assert(sizeof(LanJoinStart) == 56);
static_assert(offsetof(LanJoinStart, abNonce) == 20 && offsetof(LanJoinStart, szPlayer) == 36);

//   0       1      bType        LAN_OWNER_ASK
//   1       4      dwAskId
//   5       2      wGameId      the owner's game, by its id on this server
//   7       16     abNonce      the joiner's nonce
//   23      32     abBinding    the joiner's secure channel binding, as the server sees it
struct LanOwnerAsk {
    uint8_t bType;
    uint32_t dwAskId;
    uint16_t wGameId;
    uint8_t abNonce[16];
    uint8_t abBinding[32];
};
static_assert(sizeof(LanOwnerAsk) == 55);
static_assert(offsetof(LanOwnerAsk, abNonce) == 7 && offsetof(LanOwnerAsk, abBinding) == 23);

//   0       1      bType        LAN_OWNER_OFFER
//   1       4      dwAskId
//   5       16     abNonce      the owner's nonce
//   21      16     abSalt       the salt the owner derived the game's key with
//   37      4      dwOpsLimit   Argon2id passes
//   41      4      dwMemKiB     Argon2id memory in KiB
//   45      32     abY          the owner's element
struct LanOwnerOffer {
    uint8_t bType;
    uint32_t dwAskId;
    uint8_t abNonce[16];
    uint8_t abSalt[16];
    uint32_t dwOpsLimit;
    uint32_t dwMemKiB;
    uint8_t abY[32];
};
static_assert(sizeof(LanOwnerOffer) == 77);
static_assert(offsetof(LanOwnerOffer, abSalt) == 21 && offsetof(LanOwnerOffer, abY) == 45);

//   0       1      bType        LAN_JOIN_OFFER
//   1       2      wGameId
//   3       16     abNonce      the owner's nonce
//   19      16     abSalt
//   35      4      dwOpsLimit
//   39      4      dwMemKiB
//   43      32     abY          the owner's element
struct LanJoinOffer {
    uint8_t bType;
    uint16_t wGameId;
    uint8_t abNonce[16];
    uint8_t abSalt[16];
    uint32_t dwOpsLimit;
    uint32_t dwMemKiB;
    uint8_t abY[32];
};
static_assert(sizeof(LanJoinOffer) == 75);
static_assert(offsetof(LanJoinOffer, abSalt) == 19 && offsetof(LanJoinOffer, abY) == 43);

//   0       1      bType        LAN_JOIN_PROOF
//   1       32     abY          the joiner's element
//   33      64     abTag        the joiner's confirmation tag
struct LanJoinProof {
    uint8_t bType;
    uint8_t abY[32];
    uint8_t abTag[64];
};
static_assert(sizeof(LanJoinProof) == 97);

//   0       1      bType        LAN_OWNER_PROOF
//   1       4      dwAskId
//   5       32     abY          the joiner's element
//   37      64     abTag        the joiner's confirmation tag
struct LanOwnerProof {
    uint8_t bType;
    uint32_t dwAskId;
    uint8_t abY[32];
    uint8_t abTag[64];
};
static_assert(sizeof(LanOwnerProof) == 101);
static_assert(offsetof(LanOwnerProof, abTag) == 37);

//   0       1      bType        LAN_OWNER_VERDICT
//   1       4      dwAskId
//   5       1      bStatus      LAN_OK (the joiner proved the password), LAN_WRONG_PASSWORD; in place
//                               of an offer LAN_TRY_LATER (the owner's own limit) or LAN_NO_SUCH_GAME
//   6       64     abTag        with LAN_OK the owner's confirmation tag; zero otherwise
struct LanOwnerVerdict {
    uint8_t bType;
    uint32_t dwAskId;
    uint8_t bStatus;
    uint8_t abTag[64];
};
static_assert(sizeof(LanOwnerVerdict) == 70);

//   0       1      bType        LAN_JOIN_OUTCOME
//   1       1      bStatus      LanStatus
//   2       2      wGameId      the game joined; 0 when refused
//   4       2      wRetryMs     with LAN_TRY_LATER, when to try again; 0 otherwise
//   6       64     abTag        for a game with a password, accepted: the owner's confirmation tag
//   70      16     abCreator    accepted: the creator's address as the server sees it, IPv6
//                               (IPv4 as ::ffff:a.b.c.d); all zero for the server itself
struct LanJoinOutcome {
    uint8_t bType;
    uint8_t bStatus;
    uint16_t wGameId;
    uint16_t wRetryMs;
    uint8_t abTag[64];
    uint8_t abCreator[16];
};
static_assert(sizeof(LanJoinOutcome) == 86);
static_assert(offsetof(LanJoinOutcome, abTag) == 6 && offsetof(LanJoinOutcome, abCreator) == 70);

#pragma pack(pop)

// As many as a game's details have room for.
inline constexpr int kMaxPlayersPerGame = DETAIL_MAX_PLAYERS;

// Copies text into a fixed field, zero-filled: cut to the field less one byte
// between whole UTF-8 characters, always terminated.
void CopyField(char *field, size_t size, const char *text);
template <size_t N>
void CopyField(char (&field)[N], const char *text) { CopyField(field, N, text); }

// A well-formed LAN_LOBBY_MOVING, as a front end reads it out of its channel:
// the right size, known flags with exactly one of moving and closing, and
// with moving an IPv4 or IPv6 address and a port. None for anything else.
std::optional<LanLobbyMoving> ReadLobbyMoving(const uint8_t *message, size_t length);

}  // namespace q7proto
