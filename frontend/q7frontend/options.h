// The front end's command line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/log_line.h"

namespace q7fe {

inline constexpr uint16_t kDefaultLanPort = 39217;

// Values from the settings files (settings.h) or chosen on the command line.
struct Remembered {
    std::optional<std::string> player;
    std::optional<uint16_t> kind, level;
    std::optional<std::string> server;  // "lan" or HOST:PORT
    std::string serverFile;             // the settings file server came from
    std::optional<std::string> onEnter;  // the command run after a create or an accepted join
};

struct Options {
    std::string serverHost;          // empty: start the embedded server
    uint16_t serverPort = 0;
    std::string player = "Player";
    uint16_t kind = 0;
    uint16_t level = 1;
    uint16_t requestTimeoutMs = 5000;  // a create or join, in all
    std::string dataFolder;          // empty: the archive beside the program
    std::string gamesFile;           // seeds the embedded server
    bool json = false;
    bool reportOnly = false;
    bool headless = false;
    std::string scriptFile;
    std::string screenshotFile;
    q7cli::LogLevel logLevel = q7cli::LogLevel::Info;  // of the diagnostics on stderr
    bool help = false;
    bool version = false;
    // Discovery: --discover lists the LAN's servers; --server lan joins one or hosts.
    bool discover = false;
    bool serverLan = false;
    std::string serverName;                   // --server-name: the announced name to join
    // --accept-server-identity: the known server (its name, or HOST:PORT for
    // one given by address) whose new identity is trusted this run.
    std::string acceptIdentity;
    unsigned discoverMs = 700;
    std::vector<std::string> discoverHosts;   // --discover-address, with discoverPorts beside
    std::vector<uint16_t> discoverPorts;
    Remembered chosen;  // what the command line (or --config) gave, for the player's settings
    // The settings file the server came from, when the command line named
    // none: a server saved by a window run elsewhere may be out of reach here.
    std::string serverFrom;
    std::string onEnter;  // empty: nothing runs after a create or a join (on_enter.h)
};

// Parses the arguments after the program's name ("--name VALUE" or
// "--name=VALUE"); on a bad one returns nullopt with *error saying which and why.
// What the command line leaves unsaid comes from remembered: the player, kind
// and level, and the server unless --games (the embedded server's) or
// --discover is given.
std::optional<Options> ParseOptions(const std::vector<std::string> &args, std::string *error,
                                    const Remembered &remembered = {});
// Splits "HOST:PORT" ("[IPV6]:PORT"), the host checked as the server
// browser's address box checks it (q7win::CheckAddress): a name of letters,
// digits, dots and hyphens, or an address; the port must be 1 to 65535. On a
// bad one, *why (when given) says what is wrong, in a few words.
bool ParseHostPort(const std::string &text, std::string *host, uint16_t *port, std::string *why = nullptr);
// Four dotted decimal numbers from 0 to 255.
bool IsIpv4(const std::string &text);
std::string HelpText();

}  // namespace q7fe
