// Reading and saving the settings file, keeping every line the player wrote.
#include "settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "cli/command_line.h"
#include "cli/host_port.h"
#include "cli/log_line.h"
#include "cli/text_file.h"
#include "frontend/q7host/q7host.h"
#include "lanserver/text_check.h"
#include "on_enter.h"
#include "options.h"
#include "protocol/text_rule.h"

namespace q7fe {
namespace fs = std::filesystem;
namespace {

// Reads the machine's and the player's settings files, merges their values and saves what the
// player chose. Load keeps each line as text and tags it with its key when Take accepts the value,
// and the setters go through Set, which changes the tagged line or adds one. Save writes all the
// lines to a temporary file and puts it in place of the old one, but only if something changed and
// the file had been readable. SettingsFiles lays the player's values over the machine's and saves
// to the player's file alone.
constexpr const char *kFileName = "q7frontend.conf";

// Paths are UTF-8 text here; Windows wants them wide.
fs::path FsPath(const std::string &text) {
#if defined(_WIN32)
    // Built from char8_t, the text is taken as UTF-8; plain char would be read in the system's
    // code page.
    return fs::path(std::u8string(text.begin(), text.end()));
#else
    return fs::path(text);
#endif
}

// The way back from FsPath, giving UTF-8 on every platform, for messages and stored paths.
std::string Text(const fs::path &path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Strips spaces and tabs only, so a carriage return has to be removed by the caller. Text made of
// blanks alone gives an empty string.
std::string Trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The bounds passed here are those of uint16_t, so the cast below loses nothing.
std::optional<uint16_t> SmallNumber(const std::string &text) {
    std::optional<uint64_t> n = q7cli::Number(text, 0, 65535);
    if (!n) return std::nullopt;
    return static_cast<uint16_t>(*n);
}

std::string Reason(int error) { return error ? std::strerror(error) : "unknown error"; }

#if defined(_WIN32)
// The buffer starts zeroed, so when the system has no text for the code the result falls back to
// the number, such as "error 5". The trailing full stop and line break are cut because the text
// ends a longer message.
std::string WindowsReason(DWORD error) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                   nullptr);
    std::string reason = Trim(text);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
    return reason.empty() ? "error " + std::to_string(error) : reason;
}
#endif

// A new file, never one that is there already (nor a link planted in its
// name), readable and writable by its owner only.
std::FILE *CreateNew(const fs::path &path) {
#if defined(_WIN32)
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Replace reads errno to explain a failure, so the Windows error is translated into it.
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    // On success the descriptor owns the handle; until then it has to be closed here by hand.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    return _fdopen(fd, "wb");
#else
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE *out = fdopen(fd, "wb");
    // A failed fdopen leaves the descriptor open and still ours to close.
    if (!out) close(fd);
    return out;
#endif
}

// Writes text to temporary and puts it in place of target in one step. The
// old file is never opened for writing: when target is a link, the link is
// replaced and the file it named stays as it was.
bool Replace(const fs::path &target, const fs::path &temporary, const std::string &text, std::string *error) {
    std::FILE *out = CreateNew(temporary);
    if (!out) {
        *error = "cannot write " + Text(temporary) + ": " + Reason(errno);
        return false;
    }
    // The flush brings out write errors that buffering would otherwise hide until the close.
    bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    // Kept now, because the calls that follow may change errno.
    int writeError = errno;
#if !defined(_WIN32)
    // On the disk before the rename makes it the file.
    if (written && fsync(fileno(out)) != 0) written = false, writeError = errno;
#endif
    // The file is closed whether or not the write went well; an error from closing is recorded
    // only if none came before it.
    if (std::fclose(out) != 0 && written) written = false, writeError = errno;
    // Failing to remove the temporary file must not hide the error being reported.
    std::error_code ignored;
    if (!written) {
        fs::remove(temporary, ignored);
        *error = "cannot write " + Text(temporary) + ": " + Reason(writeError);
        return false;
    }
#if defined(_WIN32)
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Read before the temporary file is removed, as that call may set another error.
        const DWORD code = GetLastError();
        fs::remove(temporary, ignored);
        *error = "cannot replace " + Text(target) + ": " + WindowsReason(code);
        return false;
    }
#else
    // The rename swaps the name in one step: another program opening the target finds the old file
    // or the new one, never a half.
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        // Saved before the removal below can overwrite errno.
        const int code = errno;
        fs::remove(temporary, ignored);
        *error = "cannot replace " + Text(target) + ": " + Reason(code);
        return false;
    }
#endif
    return true;
}

}  // namespace

// Gives the problem in words, or nothing when the name will do. The limit counts bytes, not
// letters: in UTF-8 an accented letter takes two or more, so eight of them are already too long.
std::optional<std::string> Settings::PlayerProblem(const std::string &name) {
    if (name.empty() || name.size() > 15) return "a player's name is 1 to 15 bytes, not " + std::to_string(name.size());
    // The server's rule: a name it refuses would fail every create and join.
    if (std::string problem = q7lan::TextProblem(name); !problem.empty())
        return "the player's name " + problem + ", which the server refuses: '" + name + "'";
    return std::nullopt;
}

// Parses only to check; the host and port found are dropped, and callers keep the text as it was
// given.
std::optional<std::string> Settings::ServerProblem(const std::string &server) {
    std::string host, why;
    uint16_t port = 0;
    if (server == "lan" || ParseHostPort(server, &host, &port, &why)) return std::nullopt;
    return "a server is lan or HOST:PORT with a port from 1 to 65535, not '" + server + "' (" + why + ")";
}

// Never fails outright: problems are added to warnings and the rest of the file still counts.
// Lines that are refused are kept too, so a later Save writes them back.
Settings Settings::Load(const std::string &path, std::vector<std::string> *warnings) {
    Settings settings;
    settings.path_ = path;
    // What the file holds is shown escaped: a line may hold anything.
    auto warn = [&](const std::string &what) { warnings->push_back(q7proto::PrintableText(path + ": " + what)); };
    auto warnLine = [&](size_t number, const std::string &what) {
        warnings->push_back(q7proto::PrintableText(path + ":" + std::to_string(number) + ": " + what));
    };
    q7cli::TextFile file = q7cli::ReadTextFile(FsPath(path));
    if (file.missing) return settings;
    if (!file.read) {
        // This makes Save refuse, or it would put an almost empty file in place of one whose lines
        // were never seen.
        settings.readable_ = false;
        const bool tooLarge = file.error == q7cli::FileTooLarge();
        warn(tooLarge ? file.error + ", so it is no settings file; it is left as it is"
                      : "cannot be read (" + file.error + "); it is left as it is");
        return settings;
    }
    const std::string &text = file.text;
    size_t number = 0;
    // "a\nb" and "a\nb\n" both give two lines: start reaches the text's size after the last one,
    // so a closing line break adds no empty line.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // Files with Windows line ends are accepted; when saved, their lines end in a plain line
        // feed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++number;
        // The key stays empty until the value is accepted, and Set passes over lines without one.
        Line entry{line, {}};
        const std::string trimmed = Trim(line);
        if (line.size() > q7cli::kMaxTextLineBytes) {
            warnLine(number, "the line " + q7cli::LineTooLong() + "; it is ignored");
        } else if (!trimmed.empty() && trimmed.front() != '#') {
            // The first equals sign divides the line, so a value may hold more of them: "on_enter
            // = a=b" gives the value "a=b".
            const size_t equals = trimmed.find('=');
            if (equals == std::string::npos) {
                warnLine(number, "expected KEY = VALUE, found '" + trimmed + "'");
            } else {
                const std::string key = Trim(trimmed.substr(0, equals));
                const std::string value = Trim(trimmed.substr(equals + 1));
                // Take reports a refusal only by adding a warning, so an unchanged count means the
                // line was accepted.
                const size_t before = warnings->size();
                settings.Take(key, value, number, warnings);
                if (warnings->size() == before) entry.key = key;
            }
        }
        settings.lines_.push_back(std::move(entry));
    }
    return settings;
}

// When a key comes twice the later good line wins, since each one overwrites the value before it.
void Settings::Take(const std::string &key, const std::string &value, size_t number, std::vector<std::string> *warnings) {
    auto bad = [&](const std::string &what) {
        warnings->push_back(q7proto::PrintableText(path_ + ":" + std::to_string(number) + ": " + what + "; the line is ignored"));
    };
    if (key == "player") {
        if (std::optional<std::string> problem = PlayerProblem(value)) return bad(*problem);
        player_ = value;
    } else if (key == "kind" || key == "level") {
        std::optional<uint16_t> n = SmallNumber(value);
        if (!n) return bad(key + " must be a number from 0 to 65535, not '" + value + "'");
        (key == "kind" ? kind_ : level_) = *n;
    } else if (key == "server") {
        if (std::optional<std::string> problem = ServerProblem(value)) return bad(*problem);
        server_ = value;
    } else if (key == "lan_server") {
        // "lan" passes the general check but names no single server, so it is turned down here.
        if (std::optional<std::string> problem = ServerProblem(value); problem || value == "lan")
            return bad(problem.value_or("lan_server is a HOST:PORT"));
        lanServer_ = value;
    } else if (key == "on_enter") {
        if (std::optional<std::string> problem = OnEnterProblem(value)) return bad(*problem);
        onEnter_ = value;
    } else {
        bad("unknown key '" + key + "' (known: player, kind, level, server, lan_server, on_enter)");
    }
}

// Callers have checked the value already; this only edits the lines, and the file itself changes
// at Save.
bool Settings::Set(const std::string &key, const std::string &value) {
    const std::string text = key + " = " + value;
    // Searched from the end, because with a repeated key the last line is the one in force;
    // changing an earlier one would have no effect at the next Load.
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
        if (line->key != key) continue;
        // The same text leaves changed_ alone, which saves a needless write.
        if (line->text != text) {
            line->text = text;
            changed_ = true;
        }
        return true;
    }
    // No accepted line has this key, so one is added at the end. A refused line for the same key
    // stays above it as the player wrote it.
    lines_.push_back({text, key});
    changed_ = true;
    return true;
}

// False means the name was refused and nothing changed. A name already held returns early, so the
// player's own spacing on that line survives.
bool Settings::SetPlayer(const std::string &name) {
    if (PlayerProblem(name)) return false;
    if (player_ == name) return true;
    player_ = name;
    return Set("player", name);
}

bool Settings::SetKind(uint16_t kind) {
    if (kind_ == kind) return true;
    kind_ = kind;
    return Set("kind", std::to_string(kind));
}

bool Settings::SetLevel(uint16_t level) {
    if (level_ == level) return true;
    level_ = level;
    return Set("level", std::to_string(level));
}

// Takes "lan" as well as an address, unlike SetLastLanServer.
bool Settings::SetLastServer(const std::string &server) {
    if (ServerProblem(server)) return false;
    if (server_ == server) return true;
    server_ = server;
    return Set("server", server);
}

bool Settings::SetLastLanServer(const std::string &server) {
    if (ServerProblem(server) || server == "lan") return false;
    if (lanServer_ == server) return true;
    lanServer_ = server;
    return Set("lan_server", server);
}

// With nothing changed this succeeds before the path is looked at, so a missing folder or
// unreadable file is an error only when there is something to save.
bool Settings::Save(std::string *error) {
    if (!changed_) return true;
    if (path_.empty()) {
        *error = "there is no folder for the settings file";
        return false;
    }
    if (!readable_) {
        *error = path_ + " was not read whole, so it is not written over";
        return false;
    }
    std::error_code ec;
    // The path itself, never where a link there points: a link planted in the
    // file's place must not make the front end write over some other file.
    const fs::path target = FsPath(path_);
    // A folder that exists already is no error.
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        *error = "cannot make the folder " + Text(target.parent_path()) + ": " + ec.message();
        return false;
    }
    std::string text;
    // Comments and refused lines go back too, and each line gets a line break even if the last had
    // none.
    for (const Line &line : lines_) text += line.text + "\n";
    // Stays in the target's folder, so the rename never has to cross file systems. The process
    // number keeps two running front ends apart, as in q7frontend.conf.new-4242.
    fs::path temporary = target;
    temporary += ".new-" + std::to_string(
#if defined(_WIN32)
                               GetCurrentProcessId()
#else
                               getpid()
#endif
                           );
    if (!Replace(target, temporary, text, error)) return false;
    // Cleared only after the file is in place, so a failed save is tried again at the next call.
    changed_ = false;
    return true;
}

// Merged key by key: if the machine's file sets server and kind and the player's sets only kind,
// the server is the machine's and the kind the player's. The last LAN server is not part of the
// result.
Remembered SettingsFiles::Values() const {
    Remembered values;
    // The order matters: the player's file comes second, so its values overwrite the machine's.
    for (const Settings *file : {&machine, &player}) {
        if (file->Player()) values.player = file->Player();
        if (file->Kind()) values.kind = file->Kind();
        if (file->Level()) values.level = file->Level();
        if (file->LastServer()) {
            // The value and the file it came from are set together, so the path belongs to the
            // server in force.
            values.server = file->LastServer();
            values.serverFile = file->Path();
        }
        if (file->OnEnter()) values.onEnter = file->OnEnter();
    }
    return values;
}

// Compares with the player's file alone, so a choice equal to the machine's default is still
// written there. Values the setters refuse are skipped, and a failed save is only logged.
void SettingsFiles::Remember(const Remembered &chosen) {
    if (chosen.player) player.SetPlayer(*chosen.player);
    if (chosen.kind) player.SetKind(*chosen.kind);
    if (chosen.level) player.SetLevel(*chosen.level);
    if (chosen.server) player.SetLastServer(*chosen.server);
    std::string error;
    if (!player.Save(&error))
        q7cli::Log(q7cli::LogLevel::Warn, q7proto::PrintableText("q7frontend: the settings are not saved: " + error));
}

// Saves at once. A server that is refused leaves the settings unchanged.
void SettingsFiles::RememberLanServer(const std::string &server) {
    player.SetLastLanServer(server);
    std::string error;
    if (!player.Save(&error))
        q7cli::Log(q7cli::LogLevel::Warn, q7proto::PrintableText("q7frontend: the settings are not saved: " + error));
}

// Warnings from both files are gathered for the caller, the machine's first; none is logged here.
SettingsFiles ReadSettingsFiles() {
    SettingsFiles files;
    files.machine = Settings::Load(MachineDefaultsPath(), &files.warnings);
    files.player = Settings::Load(PlayerSettingsPath(), &files.warnings);
    return files;
}

// An empty result means no usable base folder, and Save then reports that there is nowhere to
// write.
std::string PlayerSettingsPath() {
#if defined(_WIN32)
    // Read as wide text, so a user folder with letters outside the system's code page comes
    // through whole.
    const wchar_t *appData = _wgetenv(L"APPDATA");
    if (!appData || !*appData) return {};
    return Text(fs::path(appData) / "Q7MultiLAN" / kFileName);
#else
    const char *config = std::getenv("XDG_CONFIG_HOME");
    // The base folder must be absolute; a relative one is ignored, as the XDG rules say.
    if (config && config[0] == '/') return std::string(config) + "/q7multilan/" + kFileName;
    // The fallback: HOME=/home/ada gives /home/ada/.config/q7multilan/q7frontend.conf. A relative
    // HOME is refused, as the file would then depend on the folder the program was started in.
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    return std::string(home) + "/.config/q7multilan/" + kFileName;
#endif
}

std::string MachineDefaultsPath() { return q7host::JoinPath(q7host::ProgramFolder(), kFileName); }

// Empty when the server came from no settings file or has no host, so the caller has nothing to
// add to its message.
std::string ServerOrigin(const Options &options) {
    if (options.serverFrom.empty() || options.serverHost.empty()) return {};
    const std::string server = q7cli::HostPort(options.serverHost, options.serverPort);
    // The paths are compared as text; a path other than the player's is described as the machine's
    // defaults.
    const bool players = options.serverFrom == PlayerSettingsPath();
    return q7proto::PrintableText("the address " + server + " came from " + options.serverFrom +
                                  (players ? ", where a run in the window saved it"
                                           : ", this machine's defaults") +
                                  ": to play elsewhere give --server HOST:PORT or --server lan, or change its line "
                                  "server = " + server);
}

}  // namespace q7fe
