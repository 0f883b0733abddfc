// The server's settings and the command line that sets them.
#pragma once
#include <chrono>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/log_line.h"
#include "protocol/identity_key.h"

namespace q7lan {

inline constexpr uint16_t kDefaultPort = 39217;
// Large enough for a whole list answer (1001 entries of 55 framed bytes), so a
// client that reads is never dropped for asking for the list.
inline constexpr size_t kMinSendCap = 64 * 1024;
// Client slots: every address of a /24 at the cap per address still leaves
// this many for everybody else (a LAN party's front ends, two slots each).
inline constexpr size_t kSubnetAddresses = 256;
inline constexpr size_t kSlotsBesideASubnet = 256;
inline constexpr size_t kDefaultMaxPerAddress = 16;
inline constexpr size_t kDefaultMaxClients = kSubnetAddresses * kDefaultMaxPerAddress + kSlotsBesideASubnet;

struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = kDefaultPort;  // 0 takes any free port
    std::string gamesFile;         // empty: no seeded games
    size_t maxClients = kDefaultMaxClients;
    std::chrono::milliseconds stallTimeout{10000};
    size_t sendCap = 1024 * 1024;  // unsent bytes per client past which it is no longer read
    // What goes to the log; quiet holds it to warnings and errors. The line
    // saying where the server listens is written at every level.
    q7cli::LogLevel logLevel = q7cli::LogLevel::Info;
    bool quiet = false;

    // Limits that keep one peer from holding the server (see --help).
    size_t maxPerAddress = kDefaultMaxPerAddress;
    size_t maxGamesPerClient = 4;
    std::chrono::milliseconds helloTimeout{5000};
    std::chrono::milliseconds idleTimeout{60000};
    // A front end's secure connection: it sends a keepalive every 300 ms, so
    // a few seconds of silence mean it is gone.
    std::chrono::milliseconds frontEndTimeout{4000};
    std::chrono::milliseconds sendTimeout{15000};
    std::chrono::milliseconds passwordDelay{250};
    size_t wrongPasswords = 5;
    std::chrono::milliseconds logPeriod{10000};
    size_t clientLogLines = 20;  // lines one address may cause in the log per period
    size_t threads = 4;  // I/O threads; never more than the machine's cores
    bool discovery = true;  // answer UDP probes on the port number of the TCP port
    std::string name;       // announced to probes; empty: the machine's host name
    bool lobby = false;     // hosted by a front end: announced as a lobby others may move from
    // The identity key's file (--identity); empty: DefaultIdentityPath().
    // The program reads it; the server uses identity.
    std::string identityFile;
    // What signs the secure welcomes; null: a key made at Start, for this run only.
    std::shared_ptr<const q7proto::IdentityKey> identity;
    // Asked between the seeded games' keys (tens of milliseconds each): true
    // gives the start up, for a program that ends meanwhile.
    std::function<bool()> abandoned;
};

struct ParsedCommandLine {
    Options options;
    bool help = false;
    bool version = false;
    std::string error;  // one line for stderr; empty when the command line is good
};

// Parses the arguments after the program name. Accepts "--name VALUE" and "--name=VALUE".
ParsedCommandLine ParseCommandLine(const std::vector<std::string> &args);

// The level the log writes at: --log-level, held to warn by --quiet.
q7cli::LogLevel EffectiveLogLevel(const Options &options);

// What is wrong with a server name for discovery answers, or empty.
std::string CheckServerName(const std::string &name);

// Where q7lanserver keeps its identity key without --identity: under a
// service manager that gave it a state folder ($STATE_DIRECTORY), identity.key
// there; otherwise q7lanserver.key in the user's configuration folder
// ($XDG_CONFIG_HOME/q7multilan/ or ~/.config/q7multilan/; the Q7MultiLAN
// folder in %APPDATA% on Windows). Empty when there is none of these.
std::string DefaultIdentityPath();

// The --help text: every option and the games file format.
std::string UsageText(const std::string &program);

}  // namespace q7lan
