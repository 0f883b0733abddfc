// Command-line parsing and the --help text.
#include "options.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <asio/ip/address.hpp>

#include "cli/command_line.h"
#include "cli/config_file.h"
#include "protocol/discovery.h"

namespace q7lan {
namespace {

// Upper ends for the table below. kMaxStallMs is one hour and bounds every --*-timeout option and
// --log-period; kMaxSendCap is 2^30 bytes, 1 GiB. All of them fit in 32 bits, so the cast in
// SetLimit loses nothing even where size_t is that small.
constexpr uint64_t kMaxClientsLimit = 100000;
constexpr uint64_t kMaxStallMs = 3600 * 1000;
constexpr uint64_t kMaxSendCap = uint64_t(1) << 30;

using q7cli::Number;

// ADDR:PORT, with an IPv6 address in brackets. Returns an error text, empty when good.
std::string ParseListen(const std::string &value, Options &options) {
    const std::string usage = "--listen wants ADDR:PORT with an IP address, such as 127.0.0.1:" +
                              std::to_string(kDefaultPort) + ", not '" + value + "'";
    std::string host, port;
    if (!value.empty() && value.front() == '[') {
        size_t close = value.find(']');
        // For [::1]:39217 the bracket closes at index 4 and index 5 must be the colon; the host is
        // then "::1" and the port text starts at index 6. The size test comes before value[close +
        // 1] is read, so a value that ends with the bracket is refused.
        if (close == std::string::npos || close + 1 >= value.size() || value[close + 1] != ':') return usage;
        host = value.substr(1, close - 1);
        port = value.substr(close + 2);
    } else {
        // The last colon splits host from port. An IPv6 address without brackets, such as
        // ::1:39217, leaves the host "::1", which still holds a colon and is refused, because
        // nobody could tell where its address ends.
        size_t colon = value.rfind(':');
        if (colon == std::string::npos) return usage;
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
        if (host.find(':') != std::string::npos) return usage;
    }
    std::error_code ec;
    // make_address takes only literal addresses and looks nothing up, so localhost:39217 gets the
    // usage text. The parsed address is dropped; only the error code matters, and the text itself
    // is what Options keeps.
    asio::ip::make_address(host, ec);
    if (host.empty() || ec) return usage;
    auto number = Number(port, 0, 65535);
    if (!number) return "--listen: the port must be a number from 0 to 65535, not '" + port + "'";
    // Options is written only after every check has passed, so a refused value leaves address and
    // port as they were.
    options.address = host;
    options.port = static_cast<uint16_t>(*number);
    return {};
}

// The numeric limits, one row each: name, range, where the value goes, and
// its help, in the order --help lists them.
struct LimitOption {
    const char *name;
    const char *unit;  // "a number", "milliseconds" or "bytes"
    uint64_t low, high;
    // A row sets exactly one of count and time and leaves the other null. SetLimit tests count and
    // otherwise writes through time, so a row with both null would write through a null member
    // pointer.
    size_t Options::*count;
    std::chrono::milliseconds Options::*time;
    const char *value;  // the value's name in --help
    const char *help;
};
// A new numeric option needs a member in Options and a row here: MakeServerApp registers the row,
// Given has a text slot at the same index, and ParseCommandLine passes both to SetLimit. The
// defaults quoted in the help are plain text, so they must be changed along with those in Options;
// 4352, for one, is 256 * 16 + 256.
constexpr LimitOption kLimitOptions[] = {
    {"--max-clients", "a number", 1, kMaxClientsLimit, &Options::maxClients, nullptr, "N",
     "clients at once (default 4352, 1 to 100000): every\n"
     "address of a /24 at --max-per-address 16, and 256 more.\n"
     "Past it a new connection is closed as soon as it is\n"
     "accepted, unless another address holds at least two\n"
     "more connections than the newcomer's would: then one\n"
     "of those is closed to make room, so squatters cannot\n"
     "shut a newcomer out. Never one that created a game or\n"
     "is in one, nor one of a front end's pair (its secure\n"
     "connection and its screen's, introduced with one\n"
     "player's name); of the others the longest idle."},
    {"--stall-timeout", "milliseconds", 1, kMaxStallMs, nullptr, &Options::stallTimeout, "MS",
     "close a client that sends part of a message and then\n"
     "nothing for MS milliseconds (default 10000)."},
    {"--send-cap", "bytes", kMinSendCap, kMaxSendCap, &Options::sendCap, nullptr, "BYTES",
     "stop reading a client's requests while more than this\n"
     "many bytes of answers wait to be taken by its socket,\n"
     "until half of them are (default 1048576, at least\n"
     "65536, which holds a whole list of 1000 games)."},
    {"--send-timeout", "milliseconds", 1, kMaxStallMs, nullptr, &Options::sendTimeout, "MS",
     "drop a client whose waiting answers have not moved\n"
     "for MS milliseconds: it stopped reading (default 15000)."},
    {"--hello-timeout", "milliseconds", 1, kMaxStallMs, nullptr, &Options::helloTimeout, "MS",
     "close a connection that has sent neither a hello nor a\n"
     "list request within MS milliseconds (default 5000)."},
    {"--idle-timeout", "milliseconds", 1, kMaxStallMs, nullptr, &Options::idleTimeout, "MS",
     "close a connection that sends nothing for MS\n"
     "milliseconds (default 60000); a keepalive message\n"
     "(0x44) counts as something."},
    {"--front-end-timeout", "milliseconds", 1, kMaxStallMs, nullptr, &Options::frontEndTimeout, "MS",
     "close a front end's secure connection that sends\n"
     "nothing for MS milliseconds once its first sealed\n"
     "message came (default 4000), and with it its games: a\n"
     "front end sends a keepalive every 300 ms, so one that\n"
     "falls silent has gone (a cut, a crash of its link).\n"
     "The game screen's own connections keep --idle-timeout."},
    {"--max-per-address", "a number", 1, kMaxClientsLimit, &Options::maxPerAddress, nullptr, "N",
     "connections at once from one address (default 16); an\n"
     "IPv6 address counts as its /64."},
    {"--max-games-per-client", "a number", 1, 1000, &Options::maxGamesPerClient, nullptr, "N",
     "games one connection may have created at once\n"
     "(default 4). The last 100 of the 1000 places are kept\n"
     "for addresses that hold no game."},
    {"--password-delay", "milliseconds", 1, 60000, nullptr, &Options::passwordDelay, "MS",
     "a game with a password gives its joins their turns to\n"
     "try one, for all addresses together, at least 2 delays\n"
     "apart (default 250: 2 a second). At most 4 tries wait,\n"
     "one per address, those of addresses with fewer wrong\n"
     "answers on the game first; past that a join is told to\n"
     "try again later. An IPv6 address counts as its /64 here\n"
     "and in the caps per address."},
    {"--wrong-passwords", "a number", 1, 1000, &Options::wrongPasswords, nullptr, "N",
     "close a connection after N wrong passwords in a row,\n"
     "and after every further one from its address until\n"
     "that address has gone 64 delays without one (16 s by\n"
     "default) (default 5)."},
    {"--log-period", "milliseconds", 1, kMaxStallMs, nullptr, &Options::logPeriod, "MS",
     "what clients cause in the log (connects, disconnects,\n"
     "requests and refusals) is written up to\n"
     "--client-log-lines per address, wrong passwords once per\n"
     "address, and connections refused by the caps once, per\n"
     "period, and 250 lines a second (or --client-log-lines,\n"
     "if more) for all addresses together; the rest is counted\n"
     "and the counts written at the period's end (default\n"
     "10000)."},
    {"--client-log-lines", "a number", 1, 100000, &Options::clientLogLines, nullptr, "N",
     "lines one address may cause in the log per --log-period\n"
     "(default 20)."},
    {"--threads", "a number", 1, 64, &Options::threads, nullptr, "N",
     "I/O threads, at most the machine's cores (default 4)."},
};

std::string SetLimit(const LimitOption &option, const std::string &value, Options &options) {
    auto n = Number(value, option.low, option.high);
    if (!n) return q7cli::RangeError(option.name, option.unit, option.low, option.high, value);
    if (option.count) options.*option.count = static_cast<size_t>(*n);
    else options.*option.time = std::chrono::milliseconds(*n);
    return {};
}

// The command line's text, as given, before it is checked.
struct Given {
    // Numbers are held as text too, so that a bad one is reported by SetLimit with its range and
    // not by the parser library. MakeServerApp binds the options to these members by reference: a
    // Given must outlive the app built on it and must not be moved meanwhile.
    std::string listen, games, name, logLevel, identity;
    std::string limits[std::size(kLimitOptions)];
    bool quiet = false, noDiscovery = false;
};

#if defined(_WIN32)
constexpr const char *kSignalsHelp = R"(Signals:
  Ctrl+C            stop cleanly. Windows has no SIGHUP: to read a changed
                    games file, restart the server.)";
#else
// This describes behaviour that lives in main.cpp, in the signal handler and the Notify calls
// around it; a change there has to be carried over to this text.
constexpr const char *kSignalsHelp = R"(Signals:
  SIGINT, SIGTERM   stop cleanly (Ctrl+C sends SIGINT).
  SIGHUP            read the games file again: games it gained are added, games
                    it lost are removed, the others are kept (with the file's
                    password, description and players, and whoever joined
                    them), and games that players created stay; one line says
                    how many of each. A file that cannot be read or has a bad
                    line changes nothing, and the log says why.

Service:
  Started by systemd with Type=notify (q7lanserver.service), the server
  reports READY=1 once it listens, RELOADING=1 and READY=1 around a reload,
  and STOPPING=1, to the socket NOTIFY_SOCKET names.)";
#endif

// Builds the one description of the command line that both ParseCommandLine and UsageText use, so
// the help and the parser cannot list different options. Values only land in given here; their
// meaning is checked later, in ParseCommandLine.
std::unique_ptr<CLI::App> MakeServerApp(const std::string &program, Given &given) {
    std::string footer = R"(Games file:
  One game a line, NAME|PASSWORD|DESCRIPTION|PLAYERS. Blank lines and lines
  starting with # are skipped. No field may hold | or control characters;
  spaces are kept as written. At most 1000 games.

  NAME              1 to 15 bytes, unique (exact, case-sensitive comparison)
  PASSWORD          0 to 15 bytes; empty for an open game. The server keeps only
                    a salted Argon2id verifier of it, made at load (some ms a
                    game); front ends prove it over an encrypted channel, never
                    sending it
  DESCRIPTION       0 to 31 bytes
  PLAYERS           optional: up to 16 comma-separated NAME:KIND:LEVEL, NAME 1
                    to 15 bytes, KIND and LEVEL numbers from 0 to 65535; the
                    first player is listed as the game's creator
  Friday Raid||Open to all|Ana:1:12,Brook:2:9
                    an open game with two players, Ana its creator
  Locked Room|sesame|Ask Ana for the word|
                    a game with a password and nobody in it yet

)" + std::string(kSignalsHelp) + R"(

Exit status:
  0                 a clean stop
  1                 the server cannot listen: the port is in use, or the
                    address is not one of this machine's
  2                 a bad command line, a bad games file at start, or an
                    identity key file it may not use)";
    auto app = q7cli::MakeApp(program,
                              "The LAN game server: announces games to the game screen, takes creates and joins.",
                              footer);
    app->add_option("--listen", given.listen,
                    "where to listen (default 127.0.0.1:39217). ADDR is an IP\n"
                    "address of this machine; put an IPv6 address in brackets\n"
                    "([::1]:39217). Port 0 takes any free port. Listen on\n"
                    "0.0.0.0 to let other machines of the network in.")
        ->option_text("ADDR:PORT");
    app->add_option("--games", given.games,
                    "seed games from FILE (format below). Seeded games stay\n"
                    "for the server's life, or until SIGHUP reads a file\n"
                    "without them. A bad line stops the server from starting.")
        ->option_text("FILE");
    // Row i writes to given.limits[i], the slot ParseCommandLine reads for the same row.
    for (size_t i = 0; i < std::size(kLimitOptions); ++i)
        app->add_option(kLimitOptions[i].name, given.limits[i], kLimitOptions[i].help)
            ->option_text(kLimitOptions[i].value);
    app->add_option("--name", given.name,
                    "the name announced to front ends that look for servers\n"
                    "on the LAN (default: this machine's host name), 1 to\n"
                    "31 bytes of UTF-8 text without control characters or\n"
                    "bidirectional controls.")
        ->option_text("NAME");
    app->add_option("--identity", given.identity,
                    "the server's identity key (default: identity.key in\n"
                    "$STATE_DIRECTORY, which the service manager gives the\n"
                    "service, else q7lanserver.key in the user's folder,\n"
                    "~/.config/q7multilan/; %APPDATA%\\Q7MultiLAN\\ on\n"
                    "Windows). Made there, readable by its owner alone, when\n"
                    "missing. The secure channel proves it to front ends,\n"
                    "which remember it by the server's --name and refuse\n"
                    "another key under that name: keep the file across\n"
                    "restarts and reinstalls. A file that others may read\n"
                    "or write, or a link, is refused (exit status 2).")
        ->option_text("FILE");
    // The flag is stored in the negative and turned round in ParseCommandLine, so that discovery
    // stays on when it is absent.
    app->add_flag("--no-discovery", given.noDiscovery,
                  "do not answer discovery probes. Otherwise the server\n"
                  "answers them over UDP on the port number it listens\n"
                  "on for TCP, on the same address: 127.0.0.1 answers\n"
                  "only this machine, 0.0.0.0 every network it is on. A\n"
                  "firewall must let TCP and UDP through on that port.");
    q7cli::AddLogLevel(*app, &given.logLevel);
    app->add_flag("--quiet", given.quiet,
                  "log warnings and errors only, as --log-level warn does.\n"
                  "The log goes to stderr, one line per event with its time\n"
                  "(UTC) and level: info has each connect, disconnect,\n"
                  "create, join and refusal, debug each message's type and\n"
                  "size too. The line \"listening on ADDR:PORT\" is written\n"
                  "at every level. Passwords are never logged. When stderr\n"
                  "is the journal (JOURNAL_STREAM), which stamps each line\n"
                  "itself, a line has its level and no time.");
    q7cli::AddConfigFile(*app);
    return app;
}

}  // namespace

// The length is counted in bytes, not letters: 16 letters of two bytes each make 32 and are
// refused against a limit of 31. The search for a NUL byte has to come before ShowableName, which
// gets a C string and would see only the part ahead of the NUL.
std::string CheckServerName(const std::string &name) {
    if (name.empty() || name.size() > q7proto::kMaxServerNameBytes)
        return "--name wants 1 to " + std::to_string(q7proto::kMaxServerNameBytes) + " bytes, not " +
               std::to_string(name.size());
    // Front ends ignore an answer whose name they could not show safely.
    if (name.find('\0') != std::string::npos || !q7proto::ShowableName(name.c_str()))
        return "--name must be UTF-8 text without control characters or bidirectional controls";
    return {};
}

// Works in two passes: the library sorts the arguments into given, then each option that was named
// is checked and copied to Options. The first bad value ends the work, so one error is reported at
// a time and options after it keep their defaults. A caller must look at error before it uses the
// options.
ParsedCommandLine ParseCommandLine(const std::vector<std::string> &args) {
    ParsedCommandLine parsed;
    Options &options = parsed.options;
    Given given;
    auto app = MakeServerApp("q7lanserver", given);
    q7cli::Parsed syntax = q7cli::Parse(*app, args);
    parsed.help = syntax.help;
    parsed.version = syntax.version;
    // Returns a copy of parsed with the error filled in, so a failing check can leave the function
    // in one statement.
    auto fail = [&](const std::string &error) {
        parsed.error = q7cli::ValueError(*app, error);
        return parsed;
    };
    if (!syntax.error.empty()) return fail(syntax.error);
    // Tells an option that was given from one left out, which its text alone cannot do: both
    // --games with an empty value and no --games leave given.games empty, but only the first is an
    // error.
    auto named = [&](const char *name) { return app->count(name) > 0; };

    if (named("--listen"))
        if (std::string error = ParseListen(given.listen, options); !error.empty()) return fail(error);
    if (named("--games")) {
        if (given.games.empty()) return fail("--games needs a file name");
        options.gamesFile = given.games;
    }
    // Options that were not named are skipped, as their empty text would fail the number check;
    // the defaults from Options stand.
    for (size_t i = 0; i < std::size(kLimitOptions); ++i)
        if (named(kLimitOptions[i].name))
            if (std::string error = SetLimit(kLimitOptions[i], given.limits[i], options); !error.empty())
                return fail(error);
    if (named("--name")) {
        if (std::string error = CheckServerName(given.name); !error.empty()) return fail(error);
        options.name = given.name;
    }
    if (named("--identity")) {
        if (given.identity.empty()) return fail("--identity needs a file name");
        options.identityFile = given.identity;
    }
    if (named("--log-level")) {
        std::string error;
        std::optional<q7cli::LogLevel> level = q7cli::CheckLogLevel(given.logLevel, &error);
        if (!level) return fail(error);
        options.logLevel = *level;
    }
    // quiet and logLevel are kept apart here and combined by EffectiveLogLevel, so the order of
    // the two on the command line does not matter.
    options.quiet = given.quiet;
    options.discovery = !given.noDiscovery;
    return parsed;
}

// Takes the first usable place and only builds the path; it neither looks for the file nor makes a
// folder. An empty result makes LoadIdentity in main.cpp refuse to start, unless --identity names
// a file.
std::string DefaultIdentityPath() {
    namespace fs = std::filesystem;
#if defined(_WIN32)
    // Read as wide text, so a user folder with letters outside the code page comes through whole.
    const wchar_t *appData = _wgetenv(L"APPDATA");
    if (!appData || !*appData) return {};
    // u8string yields char8_t, which std::string does not accept directly, so the bytes are copied
    // one by one and the returned path is UTF-8.
    std::u8string path = (fs::path(appData) / "Q7MultiLAN" / "q7lanserver.key").u8string();
    return std::string(path.begin(), path.end());
#else
    // The service manager may give several folders, separated by colons.
    const char *state = std::getenv("STATE_DIRECTORY");
    // Only the first folder counts: /var/lib/a:/var/lib/b gives /var/lib/a/identity.key. An unset,
    // empty or relative value falls through to the user's folders.
    if (state && state[0] == '/') return std::string(state, std::strcspn(state, ":")) + "/identity.key";
    // Base folders must be absolute; a relative one is ignored, as the XDG rules say.
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/q7multilan/q7lanserver.key";
    const char *home = std::getenv("HOME");
    // A relative HOME would make the key's place depend on the working directory, and a start from
    // elsewhere would then make a new key, so it counts as having no folder.
    if (!home || home[0] != '/') return {};
    return std::string(home) + "/.config/q7multilan/q7lanserver.key";
#endif
}

// A lower level lets less through, so the minimum can only tighten: --quiet turns debug into warn,
// but leaves error at error.
q7cli::LogLevel EffectiveLogLevel(const Options &options) {
    return options.quiet ? std::min(options.logLevel, q7cli::LogLevel::Warn) : options.logLevel;
}

// Nothing is parsed here; given exists only because the options need something to bind to. The app
// is a temporary that lives until HelpText has returned its string.
std::string UsageText(const std::string &program) {
    Given given;
    return q7cli::HelpText(*MakeServerApp(program, given));
}

}  // namespace q7lan
