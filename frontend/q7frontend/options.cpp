// Parsing the front end's command line.
#include "options.h"

#include <charconv>
#include <memory>

#include "cli/command_line.h"
#include "cli/config_file.h"
#include "cli/host_port.h"
#include "frontend/q7win/browser.h"
#include "known_servers.h"
#include "lanserver/text_check.h"
#include "on_enter.h"
#include "protocol/discovery.h"
#include "protocol/text_rule.h"

namespace q7fe {
namespace {

bool ParseNumber(const std::string &text, unsigned long max, unsigned long *value) {
    if (text.empty()) return false;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end && *value <= max;
}

}  // namespace

bool IsIpv4(const std::string &text) {
    int parts = 0;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        unsigned long n = 0;
        if (part.empty() || part.size() > 3 || !ParseNumber(part, 255, &n)) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

bool ParseHostPort(const std::string &text, std::string *host, uint16_t *port, std::string *why) {
    // No default port: a text without one gets port 0, which no server has.
    q7win::AddressCheck check = q7win::CheckAddress(text, 0);
    std::string problem;
    if (!check.ok) problem = check.error;
    else if (check.port == 0 && check.host.find(':') != std::string::npos)
        problem = "an IPv6 address goes in brackets before its port: [ADDRESS]:PORT";
    else if (check.port == 0) problem = "the port is missing";
    if (!problem.empty()) {
        // The box's words start a sentence; here they follow a colon.
        if (problem[0] >= 'A' && problem[0] <= 'Z') problem[0] = static_cast<char>(problem[0] - 'A' + 'a');
        if (why) *why = problem;
        return false;
    }
    *host = check.host;
    *port = check.port;
    return true;
}

namespace {

// The command line's text, as given, before it is checked.
struct Given {
    std::string server, serverName, acceptIdentity, discoverMs, player, kind, level, requestTimeout, logLevel;
    std::string onEnter;
    std::vector<std::string> discoverAddresses;
};


std::unique_ptr<CLI::App> MakeFrontEndApp(Options &o, Given &given) {
    auto app = q7cli::MakeApp(
        "q7frontend",
        "Shows the LAN game screen, then carries out what the player chose: a created\n"
        "game is registered with the LAN server for as long as this program runs; a\n"
        "join is asked of the server, which accepts or refuses it. The screen then\n"
        "opens again, until the player leaves with the exit button.",
        "Script commands:\n"
        "  click X Y         mouse press at screen pixel X, Y\n"
        "  select N          choose line N (from 0) of the game list, or row N of the\n"
        "                    server browser\n"
        "  type TEXT         the rest of the line, key by key\n"
        "  key NAME          Tab, Enter, Backspace, Escape, Up, Down\n"
        "  wait MS           run the screen for MS milliseconds\n"
        "  wait-lines N [MS]\n"
        "                    run until the game list shows N lines; fail after MS\n"
        "                    (default 10000)\n"
        "  wait-servers N [MS]\n"
        "                    run until the server browser shows N servers that\n"
        "                    answer; fail after MS (default 10000). A script that\n"
        "                    begins with it drives the browser (see --server)\n"
        "  dump [FILE]       the screen as one JSON line: its controls, \"notice\"\n"
        "                    and \"notice_box\" while a notice or the busy word is\n"
        "                    shown (\"busy\": true for the word), \"banner\" and\n"
        "                    \"banner_box\", \"place\" (the server or lobby the\n"
        "                    screen runs against) and \"browser\" (its rows, the\n"
        "                    chosen one, the address box and the buttons) while\n"
        "                    the server browser is. Every rectangle in it is x, y,\n"
        "                    w, h with x, y its top left pixel, as click takes it\n"
        "  dismiss           close the notice shown, as OK would\n"
        "  screenshot FILE   a PNG of the screen, where drawing is built\n"
        "  # ...             a comment, also after a command\n"
        "\n"
        "  The script runs on across screens. The commands that act on the screen\n"
        "  (click, select, type, key, dismiss) wait until something takes input:\n"
        "  the LAN screen, the server browser or a notice. While the front end\n"
        "  connects or is busy (a word such as \"Connecting...\" is shown) they\n"
        "  wait, and after 10 s of that the script fails, saying what is shown;\n"
        "  key Escape alone acts at once, and leaves. A notice takes click, type,\n"
        "  key and dismiss; select waits until it is answered, and dismiss with no\n"
        "  notice on an open screen fails at once.\n"
        "\n"
        "Output:\n"
        "  After each screen one line goes to stdout: the result, the request, the\n"
        "  game's name and id, and whether a password was given (never the password\n"
        "  itself). Diagnostics go to stderr, one line each with its time (UTC) and\n"
        "  level. A refused join or create is then shown as a notice, which the\n"
        "  player closes (OK, Enter or Escape) before the screen opens again. Before\n"
        "  each screen the front end checks its connection to the server; when it\n"
        "  cannot reach it, the window offers Retry and Exit, and a headless run\n"
        "  says so and ends with 1.\n"
        "\n"
        "Settings:\n"
        "  The player's name, kind and level and the server chosen last are kept\n"
        "  in q7frontend.conf, one KEY = VALUE a line (player, kind, level, and\n"
        "  server: lan or HOST:PORT), in $XDG_CONFIG_HOME/q7multilan/ (by default\n"
        "  ~/.config/q7multilan/; %APPDATA%\\Q7MultiLAN\\ on Windows), with\n"
        "  lan_server, the HOST:PORT chosen last in the server browser, where the\n"
        "  next browser starts, and on_enter, the command --on-enter gives (which\n"
        "  the front end never writes). A server from there that cannot be reached\n"
        "  is said to come from that file: give --server, or change its line. A\n"
        "  file of the same form beside the program holds this machine's defaults,\n"
        "  which the player's file overrides; the command line overrides both. A\n"
        "  bad line is named in a warning and ignored, a line longer than 4096 bytes\n"
        "  too; a file larger than 256 KiB, or one that is not a regular file, is\n"
        "  not read. After a run in the window has reached its server, what the\n"
        "  options --player, --kind, --level and --server gave is saved there,\n"
        "  every other line kept, in a new file (readable by the player only) that\n"
        "  then takes the old one's place: a link there is replaced, never\n"
        "  followed. A headless run leaves the file as it is.\n"
        "  Beside it every run keeps known_servers, the identity each server it\n"
        "  played on proved, by name (see --accept-server-identity), and\n"
        "  identity.key, the key the lobbies it hosts prove, its owner's alone.\n"
        "\n"
        "Exit status:\n"
        "  0                 every screen ran and the player left\n"
        "  1                 the server, the archive or its string table could not be\n"
        "                    used (or --discover found no server)\n"
        "  2                 a bad command line, or a script that cannot be read or\n"
        "                    parsed\n"
        "  3                 the script failed, or ended while a screen was open\n"
        "  130, 143          SIGINT (Ctrl+C) or SIGTERM ended it, as closing the\n"
        "                    window does: 128 and the signal's number. The line of\n"
        "                    the screen that was open ends with signal=SIGINT or\n"
        "                    signal=SIGTERM. On Windows Ctrl+C and Ctrl+Break give\n"
        "                    130, closing the console 143. A second signal ends it\n"
        "                    at once");
    app->add_option("--server", given.server,
                    "the LAN server (q7lanserver) at HOST:PORT; without it\n"
                    "the settings' server (Settings, below), and without\n"
                    "one an embedded server starts on a free loopback port\n"
                    "with sample games, and no probes are sent.\n"
                    "--server lan: look for LAN servers (as --discover does)\n"
                    "and join the first that answers; when none does within\n"
                    "--discover-ms and a random wait of up to 600 ms more,\n"
                    "host a lobby: the embedded server on every interface\n"
                    "(0.0.0.0) on port 39217 (or the first\n"
                    "--discover-address's port), answering probes as\n"
                    "\"NAME's LAN\", so the next players find it. Hosts keep\n"
                    "looking. When two lobbies meet, the host of each decides\n"
                    "alike which one stays: one that is not closing, then a\n"
                    "dedicated server over a player's lobby, then the one\n"
                    "with more front ends on it, then the one whose random\n"
                    "instance number (fixed for as long as it runs, the same\n"
                    "in everybody's view) is lower. The host of the other\n"
                    "one moves there and tells its players, who follow with\n"
                    "their games. A host that leaves hands its lobby over to\n"
                    "one of its players; when a host is gone without a\n"
                    "word, the others meet in a new one. When several\n"
                    "answer, the window first shows the server browser:\n"
                    "their rows (refreshed every 2 s), Join, Refresh, Host a\n"
                    "LAN game here, and Connect to an address typed as\n"
                    "HOST[:PORT].\n"
                    "A run with a script shows it only when the script\n"
                    "begins with wait-servers; headless runs without that go\n"
                    "on as above. A server lost while a screen runs ends it\n"
                    "with a notice; a fixed one is tried again every second\n"
                    "until it is back")
        ->option_text("HOST:PORT|lan");
    app->add_option("--server-name", given.serverName,
                    "with --server lan: join the server announced as NAME\n"
                    "(of a NAME played on before, one that proves the\n"
                    "identity known for it); when none is, exit 1")
        ->option_text("NAME");
    app->add_option(kAcceptIdentityOption, given.acceptIdentity,
                    "trust the identity the server known as NAME proves\n"
                    "next, in place of the one kept for it (its owner gave\n"
                    "it a new key): NAME as the message about its changed\n"
                    "identity gives it, its announced name, or HOST:PORT for\n"
                    "a server given by address. The front end keeps the\n"
                    "identity of every server it played on, by name, in\n"
                    "known_servers beside the settings (Settings, below),\n"
                    "and goes no further with a server of a known name that\n"
                    "proves another identity")
        ->option_text("NAME");
    app->add_flag("--discover", o.discover,
                  "print one line per LAN server that answers a probe\n"
                  "(name, address:port, games, players, and the answer's\n"
                  "round trip; a JSON object each with --json, which also\n"
                  "has members and lobby) and exit 0; exit 1 when none\n"
                  "answers");
    app->add_option("--discover-ms", given.discoverMs, "how long to wait for answers, 1 to 60000 (default 700)")
        ->option_text("MS");
    app->add_option("--discover-address", given.discoverAddresses,
                    "send probes to this IPv4 address only (repeatable);\n"
                    "otherwise they go to the broadcast address of every\n"
                    "IPv4 interface that is up, and to 127.0.0.1, on port\n"
                    "39217. A firewall must let UDP through on that port.")
        ->option_text("ADDR[:PORT]")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app->add_option("--games", o.gamesFile,
                    "seed the embedded server from FILE (q7lanserver --help\n"
                    "gives the format), which it uses whatever the settings\n"
                    "say; a server hosted by --server lan holds only these\n"
                    "games")
        ->option_text("FILE");
    app->add_option("--player", given.player,
                    "the player's name, 1 to 15 bytes (default: the\n"
                    "settings', or Player)")
        ->option_text("NAME");
    app->add_option("--kind", given.kind, "the player's kind code, 0 to 65535 (default: the\nsettings', or 0)")
        ->option_text("N");
    app->add_option("--level", given.level, "the player's level, 0 to 65535 (default: the\nsettings', or 1)")
        ->option_text("N");
    app->add_option("--request-timeout", given.requestTimeout,
                    "how long connecting, a create or a join may take in\n"
                    "all, 100 to 60000 (default 5000)")
        ->option_text("MS");
    app->add_option("--data", o.dataFolder,
                    "the archive folder (default: data beside this program);\n"
                    "nothing in it is read through a link that leads out of\n"
                    "it, the string table is read up to 1 MiB, pictures are\n"
                    "PNG files up to 16 MiB and 4096x4096 pixels")
        ->option_text("DIR");
    app->add_option("--on-enter", given.onEnter,
                    "after a create, or a join the server accepted, run\n"
                    "COMMAND through /bin/sh -c (cmd /d /v:on /s /c on\n"
                    "Windows) and go on without waiting for it, so a game\n"
                    "can start from the screen. The choice is in its\n"
                    "environment, never in its text: Q7_REQUEST (create or\n"
                    "join), Q7_GAME_NAME, Q7_GAME_ID, Q7_SERVER_HOST,\n"
                    "Q7_SERVER_PORT, Q7_SERVER_NAME (empty for a server\n"
                    "given by address), Q7_PLAYER_NAME and, for a join,\n"
                    "Q7_CREATOR_ADDRESS (the address of the game's\n"
                    "creator, which the server hands an admitted player).\n"
                    "A game's name is whatever a server announced: quote\n"
                    "it, \"$Q7_GAME_NAME\" (!Q7_GAME_NAME! on Windows, never\n"
                    "%Q7_GAME_NAME%, which cmd reads as part of the\n"
                    "command). No password is passed. The command's stdout\n"
                    "goes to stderr, its stdin is empty, and its exit\n"
                    "status is logged when it ends. Default: the settings'\n"
                    "on_enter; \"\" runs nothing")
        ->option_text("COMMAND");
    app->add_flag("--json", o.json, "print each screen's result as a JSON object");
    app->add_flag("--report-only", o.reportOnly, "print each result without carrying it out");
    app->add_flag("--headless", o.headless,
                  "no window: the screen is driven by --script (without\n"
                  "it the screen opens in an 800x600 window, which can be\n"
                  "resized; F11 for fullscreen, Escape leaves)");
    app->add_option("--script", o.scriptFile,
                    "input for the screen, headless or in the window, one\n"
                    "command a line (Script commands, below)")
        ->option_text("FILE");
    app->add_option("--screenshot", o.screenshotFile,
                    "write a PNG of the first screen (the server browser,\n"
                    "when it comes first) half a second after it is built")
        ->option_text("FILE");
    q7cli::AddLogLevel(*app, &given.logLevel);
    q7cli::AddConfigFile(*app);
    return app;
}

// Checks the values given, in the order --help lists them.
bool CheckGiven(const CLI::App &app, const Given &given, const Remembered &remembered, Options &o,
                std::string *error) {
    auto named = [&](const char *name) { return app.count(name) > 0; };
    auto number = [&](const char *name, const std::string &text, const char *unit, uint64_t low, uint64_t high,
                      auto *out) {
        std::optional<uint64_t> n = q7cli::Number(text, low, high);
        if (!n) *error = q7cli::RangeError(name, unit, low, high, text);
        else *out = static_cast<std::remove_pointer_t<decltype(out)>>(*n);
        return n.has_value();
    };
    if (named("--server")) {
        std::string why;
        if (given.server == "lan") {
            o.serverLan = true;
        } else if (!ParseHostPort(given.server, &o.serverHost, &o.serverPort, &why)) {
            *error = "--server wants HOST:PORT with a port from 1 to 65535, or lan to find a server on the LAN, "
                     "not '" + given.server + "' (" + why + ")";
            return false;
        }
        o.chosen.server = o.serverLan ? "lan" : q7cli::HostPort(o.serverHost, o.serverPort);
    } else if (remembered.server && o.gamesFile.empty() && !o.discover) {
        if (*remembered.server == "lan") o.serverLan = true;
        else ParseHostPort(*remembered.server, &o.serverHost, &o.serverPort);
        o.serverFrom = remembered.serverFile;
    }
    if (named("--server-name")) {
        if (given.serverName.empty()) {
            *error = "--server-name wants the name a server announces";
            return false;
        }
        // No server can announce a name the text rule refuses: front ends drop such answers.
        if (given.serverName.size() > q7proto::kMaxServerNameBytes) {
            *error = "--server-name wants 1 to " + std::to_string(q7proto::kMaxServerNameBytes) + " bytes, not " +
                     std::to_string(given.serverName.size());
            return false;
        }
        if (std::optional<q7proto::TextFault> fault = q7proto::FirstTextFault(given.serverName)) {
            *error = std::string("--server-name ") + fault->what + ", which no server announces: '" +
                     given.serverName + "'";
            return false;
        }
        o.serverName = given.serverName;
    }
    if (named(kAcceptIdentityOption)) {
        const std::string &name = given.acceptIdentity;
        const std::string option = kAcceptIdentityOption;
        if (name.empty() || name.size() > KnownServers::kMaxNameBytes) {
            *error = option + " wants a server's name of 1 to " + std::to_string(KnownServers::kMaxNameBytes) +
                     " bytes, not " + std::to_string(name.size());
            return false;
        }
        if (std::optional<q7proto::TextFault> fault = q7proto::FirstTextFault(name)) {
            *error = option + " " + fault->what + ", which no server's name has: '" + name + "'";
            return false;
        }
        o.acceptIdentity = name;
    }
    if (named("--discover-ms") && !number("--discover-ms", given.discoverMs, "milliseconds", 1, 60000, &o.discoverMs))
        return false;
    for (const std::string &text : given.discoverAddresses) {
        std::string host = text;
        uint16_t port = kDefaultLanPort;
        if (text.find(':') != std::string::npos && !ParseHostPort(text, &host, &port)) host.clear();
        if (!IsIpv4(host)) {
            *error = "--discover-address wants an IPv4 address, with :PORT if not " + std::to_string(kDefaultLanPort) +
                     ", not '" + text + "'";
            return false;
        }
        o.discoverHosts.push_back(host);
        o.discoverPorts.push_back(port);
    }
    if (named("--player")) {
        if (given.player.empty() || given.player.size() > 15) {
            *error = "--player wants 1 to 15 bytes, not " + std::to_string(given.player.size());
            return false;
        }
        // The server's rule for a player's name: a name it refuses would fail every create and join.
        if (std::string problem = q7lan::TextProblem(given.player); !problem.empty()) {
            *error = "--player " + problem + ", which the server refuses in a player's name: '" + given.player + "'";
            return false;
        }
        o.player = given.player;
        o.chosen.player = o.player;
    } else if (remembered.player) {
        o.player = *remembered.player;
    }
    if (named("--kind")) {
        if (!number("--kind", given.kind, "a number", 0, 65535, &o.kind)) return false;
        o.chosen.kind = o.kind;
    } else if (remembered.kind) {
        o.kind = *remembered.kind;
    }
    if (named("--level")) {
        if (!number("--level", given.level, "a number", 0, 65535, &o.level)) return false;
        o.chosen.level = o.level;
    } else if (remembered.level) {
        o.level = *remembered.level;
    }
    if (named("--request-timeout") &&
        !number("--request-timeout", given.requestTimeout, "milliseconds", 100, 60000, &o.requestTimeoutMs))
        return false;
    if (named("--log-level")) {
        std::optional<q7cli::LogLevel> level = q7cli::CheckLogLevel(given.logLevel, error);
        if (!level) return false;
        o.logLevel = *level;
    }
    if (named("--on-enter")) {
        if (std::optional<std::string> problem = OnEnterProblem(given.onEnter)) {
            *error = *problem;
            return false;
        }
        o.onEnter = given.onEnter;
    } else if (remembered.onEnter) {
        o.onEnter = *remembered.onEnter;
    }
    return true;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string> &args, std::string *error,
                                    const Remembered &remembered) {
    Options o;
    Given given;
    auto app = MakeFrontEndApp(o, given);
    q7cli::Parsed parsed = q7cli::Parse(*app, args);
    if (!parsed.error.empty()) {
        *error = q7proto::PrintableText(parsed.error);
        return std::nullopt;
    }
    o.help = parsed.help;
    o.version = parsed.version;
    if (o.help || o.version) return o;
    auto fail = [&](const std::string &what) {
        *error = q7cli::ValueError(*app, what);
        return std::nullopt;
    };
    if (!CheckGiven(*app, given, remembered, o, error)) return fail(*error);
    if (o.headless && o.scriptFile.empty()) return fail("--headless needs --script FILE: nothing else gives the screen input");
    if (o.discover && (o.serverLan || !o.serverHost.empty() || o.headless))
        return fail("--discover lists the LAN's servers and exits: it takes no --server, --headless or --script");
    if (!o.serverName.empty() && !o.serverLan)
        return fail("--server-name picks among the servers found by --server lan: add --server lan");
    if (!o.discoverHosts.empty() && !o.discover && !o.serverLan)
        return fail("--discover-address is where --discover and --server lan send probes: add one of them");
    if (!o.gamesFile.empty() && !o.serverHost.empty())
        return fail("--games seeds the embedded server; it cannot be used with --server");
    return o;
}

std::string HelpText() {
    Options o;
    Given given;
    return q7cli::HelpText(*MakeFrontEndApp(o, given));
}

}  // namespace q7fe
