// Command-line parsing and the --help text.
#include "options.h"

#include <charconv>
#include <system_error>

#include <asio/ip/address.hpp>

#include "protocol/discovery.h"

namespace q7lan {
namespace {

constexpr uint64_t kMaxClientsLimit = 100000;
constexpr uint64_t kMaxStallMs = 3600 * 1000;
constexpr uint64_t kMaxSendCap = uint64_t(1) << 30;

// A whole decimal number within [low, high], digits only.
std::optional<uint64_t> Number(const std::string &text, uint64_t low, uint64_t high) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

// ADDR:PORT, with an IPv6 address in brackets. Returns an error text, empty when good.
std::string ParseListen(const std::string &value, Options &options) {
    const std::string usage = "--listen wants ADDR:PORT with an IP address, such as 127.0.0.1:" +
                              std::to_string(kDefaultPort) + ", not '" + value + "'";
    std::string host, port;
    if (!value.empty() && value.front() == '[') {
        size_t close = value.find(']');
        if (close == std::string::npos || close + 1 >= value.size() || value[close + 1] != ':') return usage;
        host = value.substr(1, close - 1);
        port = value.substr(close + 2);
    } else {
        size_t colon = value.rfind(':');
        if (colon == std::string::npos) return usage;
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
        if (host.find(':') != std::string::npos) return usage;
    }
    std::error_code ec;
    asio::ip::make_address(host, ec);
    if (host.empty() || ec) return usage;
    auto number = Number(port, 0, 65535);
    if (!number) return "--listen: the port must be a number from 0 to 65535, not '" + port + "'";
    options.address = host;
    options.port = static_cast<uint16_t>(*number);
    return {};
}

// The numeric limits, one row each: name, range, and where the value goes.
struct LimitOption {
    const char *name;
    const char *unit;  // "a number" or "milliseconds"
    uint64_t low, high;
    size_t Options::*count;
    std::chrono::milliseconds Options::*time;
};
constexpr LimitOption kLimitOptions[] = {
    {"--max-per-address", "a number", 1, kMaxClientsLimit, &Options::maxPerAddress, nullptr},
    {"--max-games-per-client", "a number", 1, 1000, &Options::maxGamesPerClient, nullptr},
    {"--hello-timeout", "milliseconds", 1, kMaxStallMs, nullptr, &Options::helloTimeout},
    {"--idle-timeout", "milliseconds", 1, kMaxStallMs, nullptr, &Options::idleTimeout},
    {"--send-timeout", "milliseconds", 1, kMaxStallMs, nullptr, &Options::sendTimeout},
    {"--password-delay", "milliseconds", 1, 60000, nullptr, &Options::passwordDelay},
    {"--wrong-passwords", "a number", 1, 1000, &Options::wrongPasswords, nullptr},
    {"--log-period", "milliseconds", 1, kMaxStallMs, nullptr, &Options::logPeriod},
    {"--threads", "a number", 1, 64, &Options::threads, nullptr},
};

const LimitOption *FindLimit(const std::string &name) {
    for (const auto &option : kLimitOptions)
        if (name == option.name) return &option;
    return nullptr;
}

std::string SetLimit(const LimitOption &option, const std::string &value, Options &options) {
    auto n = Number(value, option.low, option.high);
    if (!n)
        return std::string(option.name) + " must be " + option.unit + " from " + std::to_string(option.low) +
               " to " + std::to_string(option.high) + ", not '" + value + "'";
    if (option.count) options.*option.count = static_cast<size_t>(*n);
    else options.*option.time = std::chrono::milliseconds(*n);
    return {};
}

}  // namespace

std::string CheckServerName(const std::string &name) {
    if (name.empty() || name.size() > q7proto::kMaxServerNameBytes)
        return "--name wants 1 to " + std::to_string(q7proto::kMaxServerNameBytes) + " bytes, not " +
               std::to_string(name.size());
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return "--name may not hold control characters";
    return {};
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string> &args) {
    ParsedCommandLine parsed;
    Options &options = parsed.options;
    auto fail = [&](std::string error) {
        parsed.error = std::move(error);
        return parsed;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (name.rfind("--", 0) == 0) {
            if (size_t equals = name.find('='); equals != std::string::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
            }
        }

        if (name == "--help" || name == "-h" || name == "--quiet" || name == "--version" || name == "--no-discovery") {
            if (value) return fail(name + " takes no value");
            if (name == "--quiet") options.quiet = true;
            else if (name == "--version") parsed.version = true;
            else if (name == "--no-discovery") options.discovery = false;
            else parsed.help = true;
            continue;
        }
        if (const LimitOption *limit = FindLimit(name)) {
            if (!value) {
                if (i + 1 >= args.size()) return fail(name + " needs a value; see --help");
                value = args[++i];
            }
            if (std::string error = SetLimit(*limit, *value, options); !error.empty()) return fail(error);
            continue;
        }
        if (name != "--listen" && name != "--games" && name != "--max-clients" &&
            name != "--stall-timeout" && name != "--send-cap" && name != "--name") {
            if (name.rfind("-", 0) == 0) return fail("unknown option '" + name + "'; see --help");
            return fail("unexpected argument '" + name + "'; options start with --, see --help");
        }
        if (!value) {
            if (i + 1 >= args.size()) return fail(name + " needs a value; see --help");
            value = args[++i];
        }

        if (name == "--listen") {
            if (std::string error = ParseListen(*value, options); !error.empty()) return fail(error);
        } else if (name == "--name") {
            if (std::string error = CheckServerName(*value); !error.empty()) return fail(error);
            options.name = *value;
        } else if (name == "--games") {
            if (value->empty()) return fail("--games needs a file name");
            options.gamesFile = *value;
        } else if (name == "--max-clients") {
            auto n = Number(*value, 1, kMaxClientsLimit);
            if (!n) return fail("--max-clients must be a number from 1 to " + std::to_string(kMaxClientsLimit) + ", not '" + *value + "'");
            options.maxClients = static_cast<size_t>(*n);
        } else if (name == "--stall-timeout") {
            auto n = Number(*value, 1, kMaxStallMs);
            if (!n) return fail("--stall-timeout must be milliseconds from 1 to " + std::to_string(kMaxStallMs) + ", not '" + *value + "'");
            options.stallTimeout = std::chrono::milliseconds(*n);
        } else {
            auto n = Number(*value, kMinSendCap, kMaxSendCap);
            if (!n) return fail("--send-cap must be bytes from " + std::to_string(kMinSendCap) + " to " + std::to_string(kMaxSendCap) + ", not '" + *value + "'");
            options.sendCap = static_cast<size_t>(*n);
        }
    }
    return parsed;
}

std::string UsageText(const std::string &program) {
    return "Usage: " + program + R"( [options]

The LAN game server: announces games to the game screen, takes creates and joins.

Options:
  --listen ADDR:PORT     where to listen (default 127.0.0.1:39217). ADDR is an IP
                         address; put an IPv6 address in brackets ([::1]:39217).
                         Port 0 takes any free port. Listen on 0.0.0.0 to let
                         other machines of the network in.
  --games FILE           seed games from FILE (format below). Seeded games stay
                         for the server's life. A bad line stops the server
                         from starting.
  --max-clients N        clients at once (default 256, 1 to 100000). Past it a
                         new connection is closed as soon as it is accepted.
  --stall-timeout MS     close a client that sends part of a message and then
                         nothing for MS milliseconds (default 10000).
  --send-cap BYTES       stop reading a client's requests while more than this
                         many bytes of answers wait to be taken by its socket,
                         until half of them are (default 1048576, at least
                         65536, which holds a whole list of 1000 games).
  --send-timeout MS      drop a client whose waiting answers have not moved
                         for MS milliseconds: it stopped reading (default 15000).
  --hello-timeout MS     close a connection that has sent neither a hello nor a
                         list request within MS milliseconds (default 5000).
  --idle-timeout MS      close a connection that sends nothing for MS
                         milliseconds (default 60000); a keepalive message
                         (0x44) counts as something.
  --max-per-address N    connections at once from one address (default 16).
  --max-games-per-client N
                         games one connection may have created at once
                         (default 4).
  --password-delay MS    hold the answer to a wrong password this long, doubled
                         for each further one in a row from the same connection
                         or address, up to 32 times (default 250).
  --wrong-passwords N    close a connection after N wrong passwords in a row,
                         and after every further one from its address until
                         that address has gone 64 delays without one (16 s by
                         default) (default 5).
  --log-period MS        wrong passwords from an address, and connections
                         refused by the caps, are logged once per period, then
                         as a count (default 10000).
  --threads N            I/O threads, at most the machine's cores (default 4).
  --name NAME            the name announced to front ends that look for servers
                         on the LAN (default: this machine's host name), 1 to
                         31 bytes.
  --no-discovery         do not answer discovery probes. Otherwise the server
                         answers them over UDP on the port number it listens
                         on for TCP, on the same address: 127.0.0.1 answers
                         only this machine, 0.0.0.0 every network it is on. A
                         firewall must let TCP and UDP through on that port.
  --quiet                log nothing. Otherwise one line goes to standard
                         output per connect, disconnect, create, join and
                         refusal. Passwords are never logged.
  --help, -h             show this text.
  --version              show the release number.
  Values may also be given as --name=VALUE.

Games file: one game a line; blank lines and lines starting with # are skipped.
  NAME|PASSWORD|DESCRIPTION|PLAYERS
  NAME         1 to 15 bytes, unique (exact, case-sensitive comparison)
  PASSWORD     0 to 15 bytes; empty for an open game. The server keeps only a
               salted Argon2id verifier of it, made at load (some ms a game);
               front ends prove it over an encrypted channel, never sending it
  DESCRIPTION  0 to 31 bytes
  PLAYERS      optional: up to 16 comma-separated NAME:KIND:LEVEL, NAME 1 to
               15 bytes, KIND and LEVEL numbers from 0 to 65535; the first
               player is listed as the game's creator
  No field may hold | or control characters; spaces are kept as written.
  At most 1000 games. Example:
    # name|password|description|players
    Friday Raid||Open to all|Ana:1:12,Brook:2:9
    Locked Room|sesame|Ask Ana for the word|

Stops cleanly on SIGINT (Ctrl+C) or SIGTERM. Exit status: 0 after a clean
stop, 1 when the server cannot listen, 2 for a bad command line or games file.
)";
}

}  // namespace q7lan
