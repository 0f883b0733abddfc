// Parsing the front end's command line.
#include "options.h"

#include <charconv>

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

bool ParseHostPort(const std::string &text, std::string *host, uint16_t *port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    unsigned long value = 0;
    if (!ParseNumber(text.substr(colon + 1), 65535, &value) || value == 0) return false;
    *host = text.substr(0, colon);
    if (host->size() > 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
    if (host->size() > 255) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

std::optional<Options> ParseOptions(const std::vector<std::string> &args, std::string *error) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= args.size()) {
                *error = a + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        auto number = [&](uint16_t *out, unsigned long max) {
            std::string text;
            if (!value(&text)) return false;
            unsigned long n = 0;
            if (!ParseNumber(text, max, &n)) {
                *error = a + " takes a whole number from 0 to " + std::to_string(max) + ", not \"" + text + "\"";
                return false;
            }
            *out = static_cast<uint16_t>(n);
            return true;
        };
        std::string text;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--server") {
            if (!value(&text)) return std::nullopt;
            if (text == "lan") {
                o.serverLan = true;
            } else if (!ParseHostPort(text, &o.serverHost, &o.serverPort)) {
                *error = "--server takes HOST:PORT with a port from 1 to 65535, not \"" + text +
                         "\" (or lan, to find a server on the LAN)";
                return std::nullopt;
            }
        } else if (a == "--discover") {
            o.discover = true;
        } else if (a == "--server-name") {
            if (!value(&o.serverName)) return std::nullopt;
            if (o.serverName.empty()) {
                *error = "--server-name takes the name a server announces";
                return std::nullopt;
            }
        } else if (a == "--discover-ms") {
            if (!value(&text)) return std::nullopt;
            unsigned long ms = 0;
            if (!ParseNumber(text, 60000, &ms) || ms == 0) {
                *error = "--discover-ms takes milliseconds from 1 to 60000, not \"" + text + "\"";
                return std::nullopt;
            }
            o.discoverMs = static_cast<unsigned>(ms);
        } else if (a == "--discover-address") {
            if (!value(&text)) return std::nullopt;
            std::string host = text;
            uint16_t port = kDefaultLanPort;
            if (text.find(':') != std::string::npos && !ParseHostPort(text, &host, &port)) host.clear();
            if (!IsIpv4(host)) {
                *error = "--discover-address takes an IPv4 address, with :PORT if not " +
                         std::to_string(kDefaultLanPort) + ", not \"" + text + "\"";
                return std::nullopt;
            }
            o.discoverHosts.push_back(host);
            o.discoverPorts.push_back(port);
        } else if (a == "--player") {
            if (!value(&o.player)) return std::nullopt;
            if (o.player.empty() || o.player.size() > 15) {
                *error = "--player takes a name of 1 to 15 bytes";
                return std::nullopt;
            }
        } else if (a == "--kind") {
            if (!number(&o.kind, 65535)) return std::nullopt;
        } else if (a == "--level") {
            if (!number(&o.level, 65535)) return std::nullopt;
        } else if (a == "--request-timeout") {
            if (!number(&o.requestTimeoutMs, 60000)) return std::nullopt;
            if (o.requestTimeoutMs < 100) {
                *error = "--request-timeout takes at least 100 ms";
                return std::nullopt;
            }
        } else if (a == "--data") {
            if (!value(&o.dataFolder)) return std::nullopt;
        } else if (a == "--games") {
            if (!value(&o.gamesFile)) return std::nullopt;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--report-only") {
            o.reportOnly = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--script") {
            if (!value(&o.scriptFile)) return std::nullopt;
        } else if (a == "--screenshot") {
            if (!value(&o.screenshotFile)) return std::nullopt;
        } else {
            *error = "unknown option \"" + a + "\" (see --help)";
            return std::nullopt;
        }
    }
    if (o.headless && o.scriptFile.empty()) {
        *error = "--headless needs --script FILE: nothing else gives the screen input";
        return std::nullopt;
    }
    if (o.discover && (o.serverLan || !o.serverHost.empty() || o.headless)) {
        *error = "--discover lists the LAN's servers and exits: it takes no --server, --headless or --script";
        return std::nullopt;
    }
    if (!o.serverName.empty() && !o.serverLan) {
        *error = "--server-name picks among the servers found by --server lan: add --server lan";
        return std::nullopt;
    }
    if (!o.discoverHosts.empty() && !o.discover && !o.serverLan) {
        *error = "--discover-address is where --discover and --server lan send probes: add one of them";
        return std::nullopt;
    }
    if (!o.gamesFile.empty() && !o.serverHost.empty()) {
        *error = "--games seeds the embedded server; it cannot be used with --server";
        return std::nullopt;
    }
    return o;
}

const char *HelpText() {
    return R"(usage: q7frontend [options]

Shows the LAN game screen, then carries out what the player chose: a created
game is registered with the LAN server for as long as this program runs; a
join is asked of the server, which accepts or refuses it. The screen then
opens again, until the player leaves with the exit button.

  --server HOST:PORT   the LAN server (q7lanserver); without it an embedded
                       server starts on a free loopback port with sample games,
                       and no probes are sent
  --server lan         look for LAN servers (as --discover does) and join the
                       first that answers; when none does, host: start the
                       embedded server on every interface (0.0.0.0) on port
                       39217 (or the first --discover-address's port),
                       answering probes, so the next player finds it
  --server-name NAME   with --server lan: join the server announced as NAME;
                       when none is, exit 1
  --discover           print one line per LAN server that answers a probe
                       (name, address:port, games, players; a JSON object
                       each with --json) and exit 0; exit 1 when none answers
  --discover-ms MS     how long to wait for answers (default 700)
  --discover-address ADDR[:PORT]
                       send probes to this IPv4 address only (repeatable);
                       otherwise they go to the broadcast address of every
                       IPv4 interface that is up, and to 127.0.0.1, on port
                       39217. A firewall must let UDP through on that port.
  --games FILE         seed the embedded server from FILE (q7lanserver --help
                       gives the format); a server hosted by --server lan
                       holds only these games
  --player NAME        the player's name, 1 to 15 bytes (default Player)
  --kind N             the player's kind code (default 0)
  --level N            the player's level (default 1)
  --request-timeout MS how long connecting, a create or a join may take in
                       all, 100 to 60000 (default 5000)
  --data DIR           the archive folder (default: data beside this program);
                       nothing in it is read through a link that leads out of
                       it, the string table is read up to 1 MiB, pictures are
                       PNG files up to 16 MiB and 4096x4096 pixels
  --json               print each screen's result as a JSON object
  --report-only        print each result without carrying it out
  --headless           no window: the screen is driven by --script (without
                       it the screen opens in an 800x600 window, which can be
                       resized; F11 for fullscreen, Escape leaves)
  --script FILE        input for the screen, headless or in the window, one
                       command a line:
                         click X Y        mouse press at screen pixel X, Y
                         select N         choose line N (from 0) of the game list
                         type TEXT        the rest of the line, key by key
                         key NAME         Tab, Enter, Backspace, Escape, Up, Down
                         wait MS          run the screen for MS milliseconds
                         wait-lines N [MS]  run until the game list shows N
                                          lines; fail after MS (default 10000)
                         dump [FILE]      the screen's controls as one JSON line,
                                          with "notice" while one is shown
                         dismiss          close the notice shown, as OK would
                         screenshot FILE  a PNG of the screen, where drawing is built
                         # ...            a comment, also after a command
                       The script runs on across screens.
  --screenshot FILE    write a PNG of the first screen half a second after
                       it is built
  --help               this text
  --version            the release number

After each screen one line is printed: the result, the request, the game's
name and id, and whether a password was given (never the password itself).
A refused join or create is then shown as a notice, which the player closes
(OK, Enter or Escape) before the screen opens again. Before each screen the
front end checks its connection to the server; when it cannot reach it, the
window offers Retry and Exit, and a headless run says so and ends with 1.

Exit codes: 0 done, 1 the server or the archive could not be used,
2 a bad argument, 3 the script failed or ended while a screen was open.
)";
}

}  // namespace q7fe
