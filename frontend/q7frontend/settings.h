// The player's settings file: who plays (player, kind, level), the server
// chosen last ("lan" or HOST:PORT) and, for --server lan, the LAN server
// chosen last in the server browser, and the command to run after a create
// or an accepted join (--on-enter's), one KEY = VALUE a line, # for comments:
//   player = Ada
//   server = lan
//   lan_server = 192.0.2.10:39217
//   on_enter = exec my_game --join "$Q7_SERVER_HOST:$Q7_SERVER_PORT"
// It lives in $XDG_CONFIG_HOME/q7multilan/ (~/.config/q7multilan/) on Linux
// and in %APPDATA%\Q7MultiLAN\ on Windows, as q7frontend.conf; a file of the
// same form beside the program holds this machine's defaults, which the
// player's file overrides (the Debian package's is /etc/q7multilan/q7frontend.conf).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace q7fe {

class Settings {
public:
    // Reads path. A missing file is an empty one; a file larger than 256 KiB
    // or not a regular file is not read (cli/text_file.h). Each bad line (no
    // KEY = VALUE, an unknown key, a bad value, more than 4096 bytes) adds
    // "FILE:LINE: what is wrong" to *warnings, its text escaped, and counts
    // for nothing, but stays in the file when it is saved.
    static Settings Load(const std::string &path, std::vector<std::string> *warnings);

    const std::string &Path() const { return path_; }
    const std::optional<std::string> &Player() const { return player_; }
    const std::optional<uint16_t> &Kind() const { return kind_; }
    const std::optional<uint16_t> &Level() const { return level_; }
    // "lan" or HOST:PORT, an IPv6 address in brackets.
    const std::optional<std::string> &LastServer() const { return server_; }
    // HOST:PORT: where the server browser starts.
    const std::optional<std::string> &LastLanServer() const { return lanServer_; }
    // The player's own line, as written: the front end reads it and never writes it.
    const std::optional<std::string> &OnEnter() const { return onEnter_; }

    // Each replaces its key's line, or adds one; false for a value the file
    // could not hold (the same rules as the command line's).
    bool SetPlayer(const std::string &name);
    bool SetKind(uint16_t kind);
    bool SetLevel(uint16_t level);
    bool SetLastServer(const std::string &server);
    bool SetLastLanServer(const std::string &server);

    // Writes the file when a setter changed it: every other line (comments,
    // keys it does not know, bad lines) as it was, into a new file beside it,
    // readable by its owner only, that then takes its place, so a crash leaves
    // the old file or the new one, never half of one. The old path is never
    // opened for writing: a link there is replaced, and the file it named is
    // left as it was. Makes the folder when there is none. A file that could
    // not be read whole is never written over.
    bool Save(std::string *error);

    // What a value must be, or nothing when it is good: a player's name keeps
    // the server's rule for names, a server's host the server browser's.
    static std::optional<std::string> PlayerProblem(const std::string &name);
    static std::optional<std::string> ServerProblem(const std::string &server);

private:
    struct Line {
        std::string text;  // as read or as a setter wrote it, without its line end
        std::string key;   // empty for comments, blank and bad lines
    };
    bool Set(const std::string &key, const std::string &value);
    void Take(const std::string &key, const std::string &value, size_t number, std::vector<std::string> *warnings);

    std::string path_;
    std::vector<Line> lines_;
    bool changed_ = false;
    bool readable_ = true;  // false: the file exists but was not read whole
    std::optional<std::string> player_, server_, lanServer_, onEnter_;
    std::optional<uint16_t> kind_, level_;
};

// Both files as the front end uses them.
struct SettingsFiles {
    Settings machine;  // read only
    Settings player;
    std::vector<std::string> warnings;  // of both, for the log

    // The machine's defaults with the player's values over them.
    Remembered Values() const;
    // Saves what the command line chose in the player's file; a warning on
    // the log says why when it cannot.
    void Remember(const Remembered &chosen);
    // The server chosen in the browser, for the next run's browser to start on.
    void RememberLanServer(const std::string &server);
};
SettingsFiles ReadSettingsFiles();

// The player's file: q7frontend.conf in the folder above. Empty when there is
// no such folder to use (no XDG_CONFIG_HOME and no HOME, or no APPDATA).
std::string PlayerSettingsPath();
// This machine's defaults: q7frontend.conf beside the program.
std::string MachineDefaultsPath();

// Where a fixed server came from when no command line named it, and what to
// do when it cannot be reached ("the address 192.0.2.10:39217 came from
// FILE, where a run in the window saved it: ..."); empty when the command
// line or a --config file gave it, or it is no fixed server.
std::string ServerOrigin(const Options &options);

}  // namespace q7fe
