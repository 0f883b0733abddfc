// Q7Host: what the four host libraries and the window library share: the
// journal of calls, the clock, the archive folder, warnings, and resets between
// test cases.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#  if defined(Q7HOST_BUILD)
#    define Q7HOST_API __declspec(dllexport)
#  else
#    define Q7HOST_API __declspec(dllimport)
#  endif
#else
#  define Q7HOST_API __attribute__((visibility("default")))
#endif

namespace q7host {

// The journal: one line per call that the host libraries receive from the
// module, in order, e.g. "Q7WinSetBackground 0" or "Q7NetSendToServer 07".
// Recording is off until enabled; Q7_JOURNAL=1 in the environment also prints
// every line to stderr as it is recorded.
Q7HOST_API void JournalEnable(bool fOn);
Q7HOST_API bool JournalEnabled();
Q7HOST_API void Journal(const std::string &line);
Q7HOST_API std::vector<std::string> JournalLines();
Q7HOST_API void JournalClear();

// The clock behind GetTickCount and the toolkit's loop. Real by default; a test
// clock stays where it is set until a test moves it.
Q7HOST_API uint32_t Ticks();
Q7HOST_API void UseTestClock(uint32_t dwStart);
Q7HOST_API void UseRealClock();
Q7HOST_API bool TestClockActive();
Q7HOST_API void SetTicks(uint32_t dwTicks);
Q7HOST_API void AdvanceTicks(uint32_t dwMs);

// Routes a loaded module's own tick reads through Ticks(). On Windows the
// module reads kernel32's GetTickCount directly, so its import entry is
// redirected; elsewhere the toolkit's GetTickCount already reads Ticks().
// Returns false when the module's import could not be found.
Q7HOST_API bool RouteModuleTicks(void *hModule);

// The archive: a folder that stands for the game's DATA folder. Paths come
// with backslashes and without extension ("DATA\GLOBAL\UI\CURSOR\ohand");
// each part is matched without regard to case and the last part with any
// extension. Paths that leave the folder are refused, and so are files whose
// real path (symbolic links followed) lies outside it.
//
// What a path resolves to, and what each folder held when first looked in,
// is remembered until the next ArchiveSetFolder (a file that has gone is
// looked up again, in folders listed anew): the archive is taken as it stood
// when named, and a folder changed since is named again to be looked at anew.
// ArchiveSetFolder counts up ArchiveGeneration, which tells the libraries that
// keep what they read from the archive to read it again.
Q7HOST_API void ArchiveSetFolder(const std::string &folder);
Q7HOST_API std::string ArchiveFolder();
Q7HOST_API uint64_t ArchiveGeneration();
Q7HOST_API std::optional<std::string> ArchiveResolve(const std::string &path);
// The whole file, when it has at most maxBytes; *tooLarge says why not.
Q7HOST_API std::optional<std::string> ArchiveRead(const std::string &path, size_t maxBytes, bool *tooLarge = nullptr);
// The same for a file ArchiveResolve gave: its real path is checked again as it is read.
Q7HOST_API std::optional<std::string> ArchiveReadFile(const std::string &file, size_t maxBytes, bool *tooLarge = nullptr);

// Each library registers how to return to its state at load; tests call
// ResetAll between cases.
Q7HOST_API void OnReset(std::function<void()> reset);
Q7HOST_API void ResetAll();

// The loop's wake-up. The network side signals when a server message arrives
// and tells how many wait; the toolkit's loop sleeps on it between idle ticks.
Q7HOST_API void SignalWake();
Q7HOST_API bool WaitWake(uint32_t dwTimeoutMs);  // true when signalled
Q7HOST_API void SetMessagesWaitingProbe(std::function<size_t()> probe);
Q7HOST_API size_t MessagesWaiting();
// The queue went from empty to holding a message. A loop that sleeps in a
// wait of its own (the window's event wait) listens here to be woken; the
// listener runs on the thread that delivered the message.
Q7HOST_API void SetQueueFilledListener(std::function<void()> listener);
Q7HOST_API void SignalQueueFilled();

// The folder of the running program, without a trailing separator.
Q7HOST_API std::string ProgramFolder();
// Joins a folder and a name with this system's separator.
Q7HOST_API std::string JoinPath(const std::string &folder, const std::string &name);

// Dynamic libraries by file name. LoadLibraryFile returns null and sets *error on failure.
Q7HOST_API void *LoadLibraryFile(const std::string &path, std::string *error);
Q7HOST_API void *FindSymbol(void *library, const char *name);
Q7HOST_API void FreeLibraryFile(void *library);
// The module's file name on this system: Q7MultiLAN.dll or Q7MultiLAN.so.
Q7HOST_API std::string ModuleFileName();

// A JSON string literal, quotes included, for UTF-8 text.
Q7HOST_API std::string JsonString(const std::string &utf8);

// Reads a whole file; nullopt when it cannot be read.
Q7HOST_API std::optional<std::string> ReadFile(const std::string &path);
// A file's size and last change, to tell whether it changed since it was read;
// nullopt when it cannot be looked at.
struct FileStamp {
    uintmax_t size = 0;
    int64_t modified = 0;  // in the file system's own clock's ticks
    bool operator==(const FileStamp &) const = default;
};
Q7HOST_API std::optional<FileStamp> StampOf(const std::string &path);

// Warnings of the host libraries (a bad string table line, an image that cannot
// be drawn). They go to the program's own log once it names one; before that,
// or in a program that names none, each is a plain line on stderr.
using WarningSink = void (*)(const std::string &text);
Q7HOST_API void SetWarningSink(WarningSink sink);
Q7HOST_API void Warn(const std::string &text);

}  // namespace q7host
