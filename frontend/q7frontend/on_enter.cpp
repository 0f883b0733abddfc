// Starting the player's --on-enter command with the choice in its
// environment, and logging how it ended from a thread of its own.
#include "on_enter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves it to the program to declare this; Spawn copies the front end's variables from it.
extern char **environ;
#endif

#include "cli/log_line.h"
#include "protocol/text_rule.h"

namespace q7fe {
namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The variables kept for the command: Spawn drops inherited ones with these names before adding
// its own. A name added in EnterEnvironment belongs here too. Q7_CREATOR_ADDRESS is set for a join
// only, so its place here keeps an inherited value out of a create.
constexpr const char *kNames[] = {"Q7_REQUEST",     "Q7_GAME_NAME",   "Q7_GAME_ID",     "Q7_SERVER_HOST",
                                  "Q7_SERVER_PORT", "Q7_SERVER_NAME", "Q7_PLAYER_NAME", "Q7_CREATOR_ADDRESS"};

// ASCII letters only, whatever the locale; other bytes, those of UTF-8 text included, pass
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Windows' variable names are the same whatever their case; Linux's are not,
// but nobody means another variable by Q7_game_name.
bool SameName(std::string_view a, std::string_view b) {
    // The sizes come first because std::equal with three iterators reads as much of b as a is
    // long.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Lower(x) == Lower(y);
           });
}

bool Ours(std::string_view name) {
    return std::any_of(std::begin(kNames), std::end(kNames), [name](const char *n) { return SameName(name, n); });
}

// Used for log lines only: the name goes through PrintableText here, while the command gets it
// unchanged in Q7_GAME_NAME.
std::string What(const EnteredGame &game) {
    return std::string(game.create ? "the create of " : "the join of ") + "\"" +
           q7proto::PrintableText(game.gameName) + "\"";
}

// Before its thread can say how it ended.
void Started(long process, const EnteredGame &game) {
    q7cli::Log(q7cli::LogLevel::Info, "q7frontend: the --on-enter command runs as process " + std::to_string(process) +
                                          " for " + What(game) + " on " + q7proto::PrintableText(Describe(game.server)));
}

// What the waiting threads share with the runner, which may be gone before they end.
struct Shared {
    // Set by ~OnEnter and read on the waiting threads, hence atomic.
    std::atomic<bool> quiet{false};
    // Set in OnEnter's constructor, before a waiting thread exists, and only read afterwards, so
    // it needs no lock. It may be empty.
    std::function<void(const CommandEnded &)> ended;
};

// Runs on the thread that waited for the command, and so does the ended callback: whatever that
// callback touches must allow for another thread.
void Report(const Shared &shared, const CommandEnded &how) {
    // A thread that gets here after the runner went neither logs nor calls back.
    if (shared.quiet) return;
    const std::string process = "q7frontend: the --on-enter command (process " + std::to_string(how.process) + ")";
    if (how.exited)
        q7cli::Log(how.status == 0 ? q7cli::LogLevel::Info : q7cli::LogLevel::Warn,
                   process + " ended with exit status " + std::to_string(how.status));
    else
        q7cli::Log(q7cli::LogLevel::Warn, process + " was ended by signal " + std::to_string(how.signal));
    if (shared.ended) shared.ended(how);
}

#if defined(_WIN32)

std::wstring Wide(const std::string &utf8) {
    // The conversion treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    // The first call only measures, the second fills. As the length is given, no terminator is
    // counted: the two bytes of "é" make one wide character.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(const std::wstring &wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string Reason(DWORD code) {
    // IGNORE_INSERTS leaves placeholders such as %1 as they are; there are no arguments to fill
    // them with. The line end and full stop are trimmed below so that the text fits inside a log
    // line.
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    std::string reason = text;
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
    // A code the system has no text for leaves the buffer empty and is shown by number, as in
    // "error 12345".
    return reason.empty() ? "error " + std::to_string(code) : reason;
}

// The front end's environment without our names, ours added, sorted by name
// as Windows keeps a block; each entry ends with a zero, the block with another.
std::wstring EnvironmentBlock(const Environment &ours) {
    std::vector<std::wstring> entries;
    if (LPWCH block = GetEnvironmentStringsW()) {
        // Entries stand one after another, each with its own zero, so a step is the length plus
        // one; an empty entry marks the end.
        for (LPWCH p = block; *p; p += wcslen(p) + 1) {
            std::wstring entry(p);
            // A name may start with '=' (the drives' current folders).
            size_t equals = entry.find(L'=', 1);
            // With the search starting at 1, "=C:=C:\games" has the name "=C:" instead of an empty
            // one. Entries with our names are dropped here, so that the values added below are the
            // only ones.
            if (!Ours(Narrow(entry.substr(0, equals)))) entries.push_back(std::move(entry));
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto &[name, value] : ours) entries.push_back(Wide(name + "=" + value));
    // Cuts the name off as the loop above does, so that sorting looks at names and not at values.
    auto nameOf = [](const std::wstring &e) { return e.substr(0, e.find(L'=', 1)); };
    std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring &a, const std::wstring &b) {
        return _wcsicmp(nameOf(a).c_str(), nameOf(b).c_str()) < 0;
    });
    std::wstring out;
    // The zero is appended as a character of its own; "A=1" and "B=2" become A=1, zero, B=2, zero,
    // and the zero added below closes the block.
    for (const std::wstring &e : entries) out += e + L'\0';
    return out + L'\0';
}

// Through cmd: /d skips its AutoRun, /v:on expands !NAME! after the line is
// read, /s /c runs what stands between the outer quotes as it is.
bool Spawn(const std::string &command, const Environment &ours, HANDLE *process, long *id, std::string *why) {
    wchar_t system[MAX_PATH] = {};
    // A result of MAX_PATH or more means the buffer was too small, so it counts as a failure like
    // zero. The full path makes CreateProcessW run the system's cmd.exe without searching for one.
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        *why = "cannot find cmd.exe: " + Reason(GetLastError());
        return false;
    }
    const std::wstring shell = std::wstring(system) + L"\\cmd.exe";
    // The command's own quotes need no escaping: for echo "a b" the line ends in /c "echo "a b"",
    // and /s takes off only the first and the last quote.
    std::wstring line = L"cmd.exe /d /v:on /s /c \"" + Wide(command) + L"\"";
    std::wstring block = EnvironmentBlock(ours);

    // The command inherits only its stdin (empty) and stdout and stderr (the
    // front end's stderr), never the front end's sockets.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    // The handle may be null in a program without a console. The copy is made inheritable, which
    // leaves the front end's own handle as it was.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE), out = nullptr;
    if (err && err != INVALID_HANDLE_VALUE &&
        !DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), &out, 0, TRUE, DUPLICATE_SAME_ACCESS))
        out = nullptr;
    // The attribute list keeps a pointer to this array, not a copy, so the array must stay
    // unchanged until the process is created and the list is deleted.
    std::vector<HANDLE> handles;
    if (in != INVALID_HANDLE_VALUE) handles.push_back(in);
    if (out) handles.push_back(out);

    STARTUPINFOEXW start{};
    start.StartupInfo.cb = sizeof start;
    std::vector<char> attributes;
    if (!handles.empty()) {
        SIZE_T size = 0;
        // This call is expected to fail: with no list given, it only reports the size needed.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.resize(size);
        start.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (!InitializeProcThreadAttributeList(start.lpAttributeList, 1, 0, &size) ||
            !UpdateProcThreadAttribute(start.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            *why = "cannot limit what it inherits: " + Reason(GetLastError());
            for (HANDLE h : handles) CloseHandle(h);
            return false;
        }
        // Once this flag is set all three handles are taken from here; stdout and stderr share one
        // handle, which is listed once.
        start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        start.StartupInfo.hStdInput = in != INVALID_HANDLE_VALUE ? in : nullptr;
        start.StartupInfo.hStdOutput = out;
        start.StartupInfo.hStdError = out;
    }
    PROCESS_INFORMATION info{};
    // The command line is passed as a writable buffer because CreateProcessW may change it.
    // Inheritance has to be on for the handle list to work; with an empty list it is off and
    // nothing is inherited.
    const BOOL started = CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, !handles.empty(),
                                        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, block.data(),
                                        nullptr, &start.StartupInfo, &info);
    // Read at once, since the clean-up calls below may overwrite the last error.
    const DWORD code = GetLastError();
    if (start.lpAttributeList) DeleteProcThreadAttributeList(start.lpAttributeList);
    for (HANDLE h : handles) CloseHandle(h);
    if (!started) {
        *why = Reason(code);
        return false;
    }
    // Only the process handle is needed further on; it passes to the caller, and Wait closes it.
    CloseHandle(info.hThread);
    *process = info.hProcess;
    *id = static_cast<long>(info.dwProcessId);
    return true;
}

// Takes over the process handle and closes it. Windows reports no ending signal, so each end
// counts as an exit with a status.
void Wait(HANDLE process, long id, const std::shared_ptr<Shared> &shared) {
    WaitForSingleObject(process, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    CommandEnded how;
    how.process = id;
    how.exited = true;
    how.status = static_cast<int>(status);
    Report(*shared, how);
}

#else

// Through /bin/sh -c, the command its only argument besides the shell's name.
bool Spawn(const std::string &command, const Environment &ours, pid_t *pid, std::string *why) {
    std::vector<std::string> entries;
    for (char **e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // An entry without '=' is compared whole, as find then gives npos and substr takes
        // everything.
        if (!Ours(entry.substr(0, entry.find('=')))) entries.emplace_back(entry);
    }
    for (const auto &[name, value] : ours) entries.push_back(name + "=" + value);
    // The pointers are taken only once entries is complete: another push_back could move the
    // strings and leave the pointers dangling.
    std::vector<char *> envp;
    for (std::string &e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin empty, stdout to the front end's stderr, and nothing else the
    // front end has open: its sockets (a hosted lobby's port among them) stay
    // its own, whatever the command leaves running.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the order they were added. Descriptor 2 is passed on as it is, and this
    // makes 1 a copy of it, which keeps the command's output out of the front end's results on
    // stdout.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Closes everything from 3 up, after 0 and 1 are in place. glibc has this call from 2.34 on,
    // hence the test above.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The front end blocks SIGINT and SIGTERM for its signal watch; the command starts as a shell would start it.
    sigset_t none, reset;
    // A new process inherits the signal mask; without this empty one the command could not be
    // stopped by SIGINT or SIGTERM.
    sigemptyset(&none);
    sigemptyset(&reset);
    sigaddset(&reset, SIGINT);
    sigaddset(&reset, SIGTERM);
    sigaddset(&reset, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A signal that is ignored stays ignored across exec, so these three are put back to their
    // default action.
    posix_spawnattr_setsigdefault(&attributes, &reset);
    // Without these flags posix_spawn would disregard both the mask and the defaults set above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv wants writable char pointers, so the texts are held in local strings that last until
    // the spawn returns.
    std::string shellName = "sh", dashC = "-c", text = command;
    char *argv[] = {shellName.data(), dashC.data(), text.data(), nullptr};
    // The error number is the return value, not errno. It tells only whether the shell started: a
    // command the shell cannot find counts as started here and shows up later as exit status 127.
    const int error = posix_spawn(pid, "/bin/sh", &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        *why = std::strerror(error);
        return false;
    }
    return true;
}

// Collecting the status also lets the system forget the ended process, which would otherwise stay
// as a zombie while the front end runs.
void Wait(pid_t pid, const std::shared_ptr<Shared> &shared) {
    int status = 0;
    pid_t got;
    do {
        // A signal handled on this thread can interrupt the wait before the command ends; then it
        // simply waits again.
        got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    CommandEnded how;
    how.process = pid;
    // Without a status there is nothing to report: this is logged, and the ended callback is not
    // called.
    if (got < 0) {
        if (!shared->quiet)
            q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: cannot learn how the --on-enter command (process " +
                                                  std::to_string(pid) + ") ended: " + std::strerror(errno));
        return;
    }
    // The status word is taken apart so that one of the two numbers applies: exit 3 gives status 3
    // and signal 0, while a kill by SIGKILL gives exited false and signal 9.
    how.exited = WIFEXITED(status);
    how.status = how.exited ? WEXITSTATUS(status) : 0;
    how.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    Report(*shared, how);
}

#endif

}  // namespace

std::optional<EnteredGame> EnteredBy(const ScreenReport &report, const Destination &here, const std::string &player) {
    // params is dereferenced before any test, so it must be set even in a report that yields no
    // game.
    const INIT_PARAMS &p = *report.params;
    const Outcome &o = report.outcome;
    // All of these must hold: the screen ended by entering a game, the request was carried out,
    // and its outcome is done with LAN_OK. Otherwise there is no game to start a command for.
    if (report.result != MODSTATE_ENTER_GAME || !report.carriedOut || !o.done || o.status != q7proto::LAN_OK)
        return std::nullopt;
    EnteredGame game;
    game.create = p.dwRequest == REQUEST_CREATE_GAME;
    // The length is bounded by the array, so a name that fills it without a closing zero is not
    // read past its end.
    game.gameName.assign(p.szGameName, strnlen(p.szGameName, sizeof p.szGameName));
    game.gameId = o.gameId;
    game.server = here;
    game.player = player;
    // For a create the address stays empty, and EnterEnvironment then leaves its variable out.
    if (!game.create) game.creatorAddress = o.creatorAddress;
    return game;
}

// Values go in as they are, with no quoting: they travel as environment variables and are never
// pasted into the command's text.
Environment EnterEnvironment(const EnteredGame &game) {
    Environment env = {
        {"Q7_REQUEST", game.create ? "create" : "join"},
        {"Q7_GAME_NAME", game.gameName},
        {"Q7_GAME_ID", std::to_string(game.gameId)},
        {"Q7_SERVER_HOST", game.server.host},
        {"Q7_SERVER_PORT", std::to_string(game.server.port)},
        {"Q7_SERVER_NAME", game.server.name},
        {"Q7_PLAYER_NAME", game.player},
    };
    if (!game.create) env.emplace_back("Q7_CREATOR_ADDRESS", game.creatorAddress);
    return env;
}

std::optional<std::string> OnEnterProblem(const std::string &command) {
#if defined(_WIN32)
    std::string lower = command;
    // Lowered first, because cmd takes variable names in either case: %Q7_GAME_NAME% and
    // %q7_game_name% are both refused, while !Q7_GAME_NAME! passes.
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    if (lower.find("%q7_") != std::string::npos)
        return "the --on-enter command writes %Q7_...%, which cmd puts into the command's text before it reads it, "
               "so a game's name could run commands of its own: write !Q7_GAME_NAME! (and the like) instead, which "
               "cmd expands once it has read the command";
#else
    (void)command;
#endif
    return std::nullopt;
}

struct OnEnter::Impl {
    struct Waiter {
        std::thread thread;
        // Set by the thread as its last step, so a join after it returns almost at once. Shared
        // ownership keeps the flag alive for a detached thread that outlives the runner.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::string command;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::vector<Waiter> waiters;

    // The threads of commands that ended are joined as new ones start, so a long evening keeps none.
    void JoinEnded() {
        // erase already gives the next element, so the iterator advances by itself only when the
        // waiter is kept.
        for (auto it = waiters.begin(); it != waiters.end();) {
            if (*it->done) {
                // A std::thread destroyed while still joinable ends the program, so the join has
                // to come before the erase.
                it->thread.join();
                it = waiters.erase(it);
            } else {
                ++it;
            }
        }
    }
};

OnEnter::OnEnter(std::string command, std::function<void(const CommandEnded &)> ended)
    : impl_(std::make_unique<Impl>()) {
    impl_->command = std::move(command);
    impl_->shared->ended = std::move(ended);
}

OnEnter::~OnEnter() {
    // Set before the threads are let go, so that one whose command ends later keeps quiet.
    impl_->shared->quiet = true;
    // No running command is waited for: ended threads are joined, the others detached, because
    // every joinable thread must be one or the other before the vector is destroyed.
    for (Impl::Waiter &w : impl_->waiters) {
        // A game started from the screen outlives the front end.
        if (*w.done) w.thread.join();
        else w.thread.detach();
    }
}

// True means the shell was started, not that the command did well; its end comes later through the
// log and the ended callback. False is also the plain answer when no command is set.
bool OnEnter::Start(const EnteredGame &game) {
    if (impl_->command.empty()) return false;
    impl_->JoinEnded();
    // Checked at each start, before anything is spawned, so a refused command is logged and never
    // run.
    if (std::optional<std::string> problem = OnEnterProblem(impl_->command)) {
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + *problem);
        return false;
    }
    const Environment env = EnterEnvironment(game);
    std::string why;
    auto done = std::make_shared<std::atomic<bool>>(false);
#if defined(_WIN32)
    HANDLE process = nullptr;
    long id = 0;
    if (!Spawn(impl_->command, env, &process, &id, &why)) {
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: cannot run the --on-enter command for " + What(game) + ": " + why);
        return false;
    }
    Started(id, game);
    // The thread holds its own shares of shared and done and no pointer to the runner, so it can
    // go on after OnEnter is destroyed.
    std::thread waiter([process, id, shared = impl_->shared, done] {
        Wait(process, id, shared);
        *done = true;
    });
#else
    pid_t pid = 0;
    if (!Spawn(impl_->command, env, &pid, &why)) {
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: cannot run the --on-enter command for " + What(game) + ": " + why);
        return false;
    }
    Started(pid, game);
    // As the runner may be gone by the time the command ends, the thread captures shares and a
    // plain pid, not this.
    std::thread waiter([pid, shared = impl_->shared, done] {
        Wait(pid, shared);
        *done = true;
    });
#endif
    // The thread has its own copy of done, so moving this one into the list takes nothing from it.
    impl_->waiters.push_back({std::move(waiter), std::move(done)});
    return true;
}

}  // namespace q7fe
