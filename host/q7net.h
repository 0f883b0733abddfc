// Q7Net: the network client, one connection to the LAN game server.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "host_api.h"

#if defined(Q7NET_BUILD)
#  define Q7NET_API Q7_EXPORT
#else
#  define Q7NET_API Q7_IMPORT
#endif

// The host's connection block inside INIT_PARAMS (offset 60, 488 bytes).
// The module only passes its address on; the front end fills it.
//
//   offset  width  field
//   0       256    szServerHost   server host name or address, zero-terminated
//   256     2      wServerPort    TCP port, little-endian
//   258     2      wPlayerKind    the player's kind code
//   260     2      wPlayerLevel   the player's level
//   262     2      wReserved      0
//   264     16     szPlayerName   zero-terminated UTF-8, at most 15 bytes of text
//   280     208    abReserved     0
struct Q7NETCONNECTINFO {
    char szServerHost[256];
    uint16_t wServerPort;
    uint16_t wPlayerKind;
    uint16_t wPlayerLevel;
    uint16_t wReserved;
    char szPlayerName[16];
    uint8_t abReserved[208];
};
static_assert(sizeof(Q7NETCONNECTINFO) == 488, "connection block fills offsets 60 to 547");
static_assert(offsetof(Q7NETCONNECTINFO, wServerPort) == 256, "port offset");
static_assert(offsetof(Q7NETCONNECTINFO, szPlayerName) == 264, "player name offset");

// Largest message, either direction.
enum { Q7NET_MAX_MESSAGE = 512 };

extern "C" {
// Nonzero while a server connection stands.
Q7NET_API int Q7NetGetRemoteConnection(void);
// Opens the client towards the server named by the block; the server's
// attachment message arrives later. Returns 1 when the connection was made.
Q7NET_API int Q7NetClientInit(int nReserved, void *ptConnectInfo);
// Copies the oldest waiting server message into pBuffer and returns its length,
// or -1 at once when none waits. A message longer than nLength is dropped.
Q7NET_API int Q7NetGetCltSysMsg(uint8_t *pBuffer, int nLength);
// Sends the bytes as one client message. Returns 1 when it was queued for sending.
Q7NET_API int Q7NetSendToServer(int nReserved, const void *pBytes, int nLength);
Q7NET_API void Q7NetClientClose(void);
}
