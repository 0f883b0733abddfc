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
//   5         SYSMSG_GAMEDETAILS   not read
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
// Module to server, one byte each, no body:
//
//   byte  name                    when
//   3     CLTMSG_LISTREQUEST      every 5000 ms, and when the join half is made
//   7     CLTMSG_FORCEDISCONNECT  once as every screen ends
//
// The two directions are separate code spaces: 3 is a list request from the
// module and a game entry from the server.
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
};

enum {
    SERVER_MESSAGE_MAX = 512,
    GAME_ID_END_MARKER = 0xFFFF,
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

// The server link (server_link.cpp).
extern int gfAttachedToServer;   // outlives the screen; cleared when the client is opened
void ProcessSysMsgFromServer(const uint8_t *pBuffer, int nLength);
int sAttachIdle(uint32_t dwUnused);
int sIdle(uint32_t dwUnused);
void SendForceDisconnect(void);
