// Messages between the module and the LAN game server.
//
// Every message starts with its type byte, bMsgType. 16-bit fields are
// little-endian; records are packed.
//
// Server to module (fetched into a 512-byte buffer, one per call):
//
//   bMsgType  name                 body
//   0         SYSMSG_ATTACHED      none read
//   1         SYSMSG_DETACHED      none read
//   3         SYSMSG_JOINENTRY     the whole message is one Q7NETSRVTCPJOINENTRY
//   5         SYSMSG_GAMEDETAILS   the whole message is one Q7HUBGAMELIST
//   others                          dropped
//
//   Q7NETSRVTCPJOINENTRY, 53 bytes:
//   offset  width  field        type
//   0       1      bMsgType     uint8, 3
//   1       16     szGameName   UTF-8, zero-terminated inside the field
//   17      32     szGameDesc   8-bit text, zero-terminated inside the field
//   49      2      wListNumber  uint16, shown in the list's second column
//   51      2      wGameId      uint16, key within one list answer
//
//   End marker: wGameId 0xFFFF and an empty szGameName (byte 1 zero). One list
//   answer is a run of entries closed by the marker.
//
//   Q7HUBGAMELIST, 388 bytes: one game's details, answering a detail request.
//   offset  width  field              type
//   0       1      bMsgType           uint8, 5
//   1       1      bReserved          0
//   2       2      wEcho              uint16, the wEcho of the request answered
//   4       8      abReserved         0
//   12      4      nPlayers           int32, players listed, 0 to 16
//   16      20     abReserved2        0
//   36      32     szDescription      8-bit text, zero-terminated inside the field
//   68      32     awKind[16]         uint16 each: player i's kind code
//   100     32     awLevel[16]        uint16 each: player i's level
//   132     256    aszPlayer[16][16]  UTF-8 each: player i's name, zero-terminated
//
//   A message may end before the record does: one too short for the
//   description (under 68 bytes) is dropped, and player i is shown only when
//   the message holds the whole of its name (132 + 16 * (i + 1) bytes). A
//   count below 0 shows no player, one above 16 shows 16.
//
// Module to server:
//
//   byte  name                    body                   when
//   3     CLTMSG_LISTREQUEST      none                   every 5000 ms, and when the join half is made
//   7     CLTMSG_FORCEDISCONNECT  none                   once as every screen ends
//   0x43  CLTMSG_DETAILREQUEST    Q7NETCLTDETAILREQUEST  at the first 1000 ms tick after a game is selected
//
//   Q7NETCLTDETAILREQUEST, 19 bytes:
//   offset  width  field        type
//   0       1      bMsgType     uint8, 0x43
//   1       2      wEcho        uint16, the selection's echo, 1 to 65535
//   3       16     szGameName   UTF-8, zero-terminated, zero-filled
//
//   The server answers a request for a game it holds with one
//   SYSMSG_GAMEDETAILS and sends nothing for a name it does not know.
//
// The two directions are separate code spaces: 3 is a list request from the
// module and a game entry from the server. The host's own client messages
// take 0x40 and up; the detail request is one of them.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
    SYSMSG_ATTACHED = 0,
    SYSMSG_DETACHED = 1,
    SYSMSG_JOINENTRY = 3,
    SYSMSG_GAMEDETAILS = 5,
};

enum {
    CLTMSG_LISTREQUEST = 3,
    CLTMSG_FORCEDISCONNECT = 7,
    CLTMSG_DETAILREQUEST = 0x43,
};

enum {
    SERVER_MESSAGE_MAX = 512,
    GAME_ID_END_MARKER = 0xFFFF,
    DETAIL_MAX_PLAYERS = 16,
};

#pragma pack(push, 1)
struct Q7NETSRVTCPJOINENTRY {
    uint8_t bMsgType;
    char szGameName[16];
    char szGameDesc[32];
    uint16_t wListNumber;
    uint16_t wGameId;
};
#pragma pack(pop)
static_assert(sizeof(Q7NETSRVTCPJOINENTRY) == 53, "a game entry is 53 bytes");
static_assert(offsetof(Q7NETSRVTCPJOINENTRY, szGameName) == 1, "szGameName offset");
static_assert(offsetof(Q7NETSRVTCPJOINENTRY, szGameDesc) == 17, "szGameDesc offset");
static_assert(offsetof(Q7NETSRVTCPJOINENTRY, wListNumber) == 49, "wListNumber offset");
static_assert(offsetof(Q7NETSRVTCPJOINENTRY, wGameId) == 51, "wGameId offset");

#pragma pack(push, 1)
struct Q7NETCLTDETAILREQUEST {
    uint8_t bMsgType;
    uint16_t wEcho;
    char szGameName[16];
};

struct Q7HUBGAMELIST {
    uint8_t bMsgType;
    uint8_t bReserved;
    uint16_t wEcho;
    uint8_t abReserved[8];
    int32_t nPlayers;
    uint8_t abReserved2[20];
    char szDescription[32];
    uint16_t awKind[DETAIL_MAX_PLAYERS];
    uint16_t awLevel[DETAIL_MAX_PLAYERS];
    char aszPlayer[DETAIL_MAX_PLAYERS][16];
};
#pragma pack(pop)
static_assert(sizeof(Q7NETCLTDETAILREQUEST) == 19, "a detail request is 19 bytes");
static_assert(offsetof(Q7NETCLTDETAILREQUEST, wEcho) == 1, "request wEcho offset");
static_assert(offsetof(Q7NETCLTDETAILREQUEST, szGameName) == 3, "request szGameName offset");
static_assert(sizeof(Q7HUBGAMELIST) == 388, "a game's details are 388 bytes");
static_assert(sizeof(Q7HUBGAMELIST) <= SERVER_MESSAGE_MAX, "the details fit the receive buffer");
static_assert(offsetof(Q7HUBGAMELIST, wEcho) == 2, "details wEcho offset");
static_assert(offsetof(Q7HUBGAMELIST, nPlayers) == 12, "nPlayers offset");
static_assert(offsetof(Q7HUBGAMELIST, szDescription) == 36, "szDescription offset");
static_assert(offsetof(Q7HUBGAMELIST, awKind) == 68, "awKind offset");
static_assert(offsetof(Q7HUBGAMELIST, awLevel) == 100, "awLevel offset");
static_assert(offsetof(Q7HUBGAMELIST, aszPlayer) == 132, "aszPlayer offset");

// The server link (server_link.cpp).
extern int gfAttachedToServer;   // outlives the screen; cleared when the client is opened
void ProcessSysMsgFromServer(const uint8_t *pBuffer, int nLength);
int sAttachIdle(uint32_t dwUnused);
int sIdle(uint32_t dwUnused);
void SendForceDisconnect(void);
