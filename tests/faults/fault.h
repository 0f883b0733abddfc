// Shared by the fault server and its churning client.
#pragma once
#include <cstdint>
#include <string>

namespace q7fault {

// One line to standard output, flushed at once: the test reads the log while we run.
void Log(const char *format, ...);

// ADDR:PORT with a loopback address and a port from 1 to 65535 (0 too when allowZero).
bool ParseHostPort(const std::string &text, bool allowZero, std::string *host, uint16_t *port);

// A whole number within [low, high], digits only.
bool ParseNumber(const std::string &text, long low, long high, long *value);

struct ChurnOptions {
    std::string host;
    uint16_t port = 0;
    long count = 200;
    long pauseMs = 10;
    long runForS = 90;
};

// Opens and drops connections to a LAN server, each in one of several rude
// ways. Returns the exit status: 0 when every connection was made.
int RunChurn(const ChurnOptions &options);

}  // namespace q7fault
