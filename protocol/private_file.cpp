// Reading and writing a user's own files without following links, POSIX and Windows.
#include "private_file.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace q7proto {
namespace fs = std::filesystem;
namespace {

// Paths are UTF-8 text here; Windows wants them wide.
fs::path FsPath(const std::string &text) {
#if defined(_WIN32)
    // A plain std::string would be read in the process's ANSI code page here. Going through
    // u8string makes the path constructor decode the bytes as UTF-8, so names outside that code
    // page survive.
    return fs::path(std::u8string(text.begin(), text.end()));
#else
    return fs::path(text);
#endif
}

// The way back from FsPath: u8string() yields UTF-8 on both platforms, so messages and returned
// paths keep the encoding callers pass in.
std::string Text(const fs::path &path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}


// A name beside path that nobody else will choose.
std::string TemporaryBeside(const std::string &path) {
    // Eight random bytes become 16 hex digits, and the buffer of 17 leaves room for the
    // terminator. For "notes.txt" the result is "notes.txt.new-" and those 16 digits.
    uint8_t random[8];
    randombytes_buf(random, sizeof random);
    char hex[2 * sizeof random + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    // Staying in the same folder keeps both names on one file system, which rename and link on
    // POSIX need.
    return path + ".new-" + hex;
}

#if defined(_WIN32)

// Turns a system error code into text that fits in the middle of a message. The caller has to take
// the code before any other system call can change it.
std::string WindowsReason(DWORD error) {
    // Zeroed, so a failed FormatMessageA leaves an empty string and the number is reported
    // instead.
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                   nullptr);
    std::string reason = text;
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == '.' ||
                               reason.back() == ' '))
        reason.pop_back();
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

// The account this process runs as.
struct ProcessUser {
    // Owns the memory that sid points into, so the two must live and move together. Moving the
    // unique_ptr leaves the memory where it is and sid stays valid.
    std::unique_ptr<uint8_t[]> buffer;
    PSID sid = nullptr;
};

// A null sid in the result means the account could not be found out; callers must test it before
// use.
ProcessUser CurrentUser() {
    ProcessUser user;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
    DWORD size = 0;
    // This first call is expected to fail; it only reports how many bytes the account's entry
    // takes.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size > 0) {
        user.buffer = std::make_unique<uint8_t[]>(size);
        if (GetTokenInformation(token, TokenUser, user.buffer.get(), size, &size))
            user.sid = reinterpret_cast<TOKEN_USER *>(user.buffer.get())->User.Sid;
    }
    CloseHandle(token);
    return user;
}

// A security descriptor whose access list lets this process's user alone in,
// and does not take what the folder would pass on.
struct OwnerOnly {
    // The members point at one another: attributes at descriptor, descriptor at acl. After Make()
    // the object must stay where it is until the file has been created.
    ProcessUser user;
    std::unique_ptr<uint8_t[]> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};

    bool Make() {
        user = CurrentUser();
        if (!user.sid) return false;
        // A little more than needed, because ACCESS_ALLOWED_ACE already counts the first four
        // bytes of the SID. For a 28-byte SID this gives 8 + 12 + 28 = 48, where 44 would do.
        DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user.sid);
        acl = std::make_unique<uint8_t[]>(size);
        auto *list = reinterpret_cast<PACL>(acl.get());
        // The order matters: the list must be initialized before an entry goes in, and the
        // descriptor before the list is attached. SE_DACL_PROTECTED is what keeps the folder's
        // inheritable entries out.
        if (!InitializeAcl(list, size, ACL_REVISION) ||
            !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, user.sid) ||
            !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return false;
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = &descriptor;
        // Child processes do not get the handle of the file being written.
        attributes.bInheritHandle = FALSE;
        return true;
    }
};

// If the well-known SID cannot be built the answer is false, so OthersLetIn then counts the entry
// as somebody else's.
bool WellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    uint8_t buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

// Names the account as DOMAIN\name, or as the bare name without a domain. When the lookup fails,
// for a deleted account for instance, the S-1-... form stands in.
std::string SidText(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        std::wstring account = domainSize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
        return Text(fs::path(account));
    }
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "an unknown account";
    std::string out = text;
    // ConvertSidToStringSidA allocates its result with LocalAlloc, so it is copied into out first
    // and then given back here.
    LocalFree(text);
    return out;
}

// Whom besides its user, the system and the administrators the file's
// access list lets read or change it; empty when nobody.
std::string OthersLetIn(const fs::path &path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A list that cannot be read gives a non-empty answer, which makes ReadPrivateFile refuse the
    // file rather than guess.
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return "an access list that cannot be read";
    std::string others;
    // No list at all grants everybody full access. That differs from a list with no entries, which
    // grants nobody anything: there the loop below finds nothing and the result stays empty.
    if (!dacl) others = "everyone (it has no access list)";
    ProcessUser user = CurrentUser();
    // WRITE_DAC and WRITE_OWNER count as well, since whoever holds one of them can go on to grant
    // himself the data rights.
    constexpr ACCESS_MASK kReadOrWrite = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_READ |
                                         GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;
    // Stops at the first outsider found, as one name is enough for the message.
    for (DWORD i = 0; dacl && others.empty() && i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry)) continue;
        auto *header = static_cast<ACE_HEADER *>(entry);
        // Inherit-only entries apply to what is created below a folder, not to this object, and a
        // deny entry lets nobody in.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        if (!(allowed->Mask & kReadOrWrite)) continue;
        // The SID is stored inside the entry and runs on past the struct's end; SidStart is only
        // its first four bytes.
        PSID sid = &allowed->SidStart;
        // When the current user is unknown, even his own entry is taken for an outsider's, so the
        // doubt ends in a refusal.
        if ((user.sid && EqualSid(sid, user.sid)) || WellKnown(sid, WinLocalSystemSid) ||
            WellKnown(sid, WinBuiltinAdministratorsSid) || WellKnown(sid, WinCreatorOwnerSid))
            continue;
        others = SidText(sid);
    }
    // The list and its SIDs lie inside this one block, so it can go only after the loop has
    // finished with them.
    LocalFree(descriptor);
    return others;
}

// Writes text to a new owner-only file at temporary; false with *error.
bool WriteNew(const std::string &temporary, const std::string &text, std::string *error) {
    OwnerOnly security;
    if (!security.Make()) {
        *error = "cannot make an owner-only access list for " + temporary + ": " + WindowsReason(GetLastError());
        return false;
    }
    // CREATE_NEW fails if the name is taken, so nothing existing is overwritten. Share mode 0
    // keeps other opens out while the text is being written, and the access list is in force from
    // the moment the file exists.
    HANDLE file = CreateFileW(FsPath(temporary).c_str(), GENERIC_WRITE, 0, &security.attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot write " + temporary + ": " + WindowsReason(GetLastError());
        return false;
    }
    DWORD written = 0;
    bool whole = text.empty() ||
                 (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size());
    DWORD code = GetLastError();
    // The flush stands first so that it runs even after a failed write; its own failure also makes
    // the file count as not whole.
    whole = FlushFileBuffers(file) && whole;
    // Closed before the deletion below, which the unshared open handle would otherwise block.
    CloseHandle(file);
    if (!whole) {
        DeleteFileW(FsPath(temporary).c_str());
        *error = "cannot write " + temporary + ": " + WindowsReason(code);
        return false;
    }
    return true;
}

// Moves temporary to path; replace says whether an existing path may go.
bool MoveInto(const std::string &temporary, const std::string &path, bool replace, bool *existed, std::string *error) {
    // WRITE_THROUGH makes the call return only once the move has reached the disk.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(FsPath(temporary).c_str(), FsPath(path).c_str(), flags)) return true;
    // Taken before DeleteFileW, which may set an error code of its own.
    DWORD code = GetLastError();
    DeleteFileW(FsPath(temporary).c_str());
    // Finding the name taken is an outcome, not an error: *existed tells the caller, and *error is
    // left as it was.
    if (!replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
        if (existed) *existed = true;
        return false;
    }
    *error = "cannot put " + path + " in place: " + WindowsReason(code);
    return false;
}

#else

// strerror(0) would read like success in the middle of a message about a failure.
std::string Reason(int error) { return error ? std::strerror(error) : "unknown error"; }

bool WriteNew(const std::string &temporary, const std::string &text, std::string *error) {
    // O_EXCL fails if anything has this name, a dangling link included. Giving 0600 at creation
    // means there is no moment at which others could open the file.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot write " + temporary + ": " + Reason(errno);
        return false;
    }
    // The mode asked for above is narrowed by the umask, never widened; this
    // makes it exactly the owner's.
    bool whole = fchmod(fd, 0600) == 0;
    // write may take only part of the text. If it takes 4096 of 10000 bytes, the next turn starts
    // at 4096 with 5904 left.
    for (size_t done = 0; whole && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a failure too; otherwise the loop could go round
        // for ever.
        if (n <= 0) whole = false;
        else done += static_cast<size_t>(n);
    }
    // On the disk before the rename makes it the file.
    if (whole && fsync(fd) != 0) whole = false;
    // Kept now because close and unlink below may overwrite errno.
    int code = errno;
    // Some file systems report a write error only at close. The code is replaced only if nothing
    // failed before, so the first cause is the one reported.
    if (close(fd) != 0 && whole) whole = false, code = errno;
    if (!whole) {
        unlink(temporary.c_str());
        *error = "cannot write " + temporary + ": " + Reason(code);
        return false;
    }
    return true;
}

bool MoveInto(const std::string &temporary, const std::string &path, bool replace, bool *existed, std::string *error) {
    if (replace) {
        // rename swaps the name in one step: other processes see either the old file or the whole
        // new one. A link at path is itself replaced.
        if (rename(temporary.c_str(), path.c_str()) == 0) return true;
        int code = errno;
        unlink(temporary.c_str());
        *error = "cannot put " + path + " in place: " + Reason(code);
        return false;
    }
    // A hard link fails where path exists, even as a dangling link.
    int linked = link(temporary.c_str(), path.c_str());
    int code = errno;
    // Needed in both cases. After a successful link the file has two names and this drops the
    // temporary one; after a failure it removes the leftover.
    unlink(temporary.c_str());
    if (linked == 0) return true;
    if (code == EEXIST) {
        if (existed) *existed = true;
        return false;
    }
    *error = "cannot put " + path + " in place: " + Reason(code);
    return false;
}

#endif

// Refusals carry only a status and a message; text stays empty, so nothing read so far reaches the
// caller.
FileRead Refused(std::string error, FileRead::Status status = FileRead::kRefused) {
    FileRead read;
    read.status = status;
    read.error = std::move(error);
    return read;
}

}  // namespace

// read starts as kMissing, so the early returns of it below mean that there is no such file. Other
// failures go through Refused().
FileRead ReadPrivateFile(const std::string &path, size_t maxBytes, bool ownerOnly) {
    FileRead read;
#if defined(_WIN32)
    const fs::path wide = FsPath(path);
    // These are the attributes of the entry itself, not of what a link points at, which is why a
    // link can be recognized here.
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return read;
        return Refused("cannot read " + path + ": " + WindowsReason(code));
    }
    // Junctions and other reparse points are turned away here along with symbolic links.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Refused(path + " is a link: not read", FileRead::kLink);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Refused(path + " is not a regular file");
    if (ownerOnly)
        if (std::string others = OthersLetIn(wide); !others.empty())
            return Refused(path + " may be read or changed by " + others +
                           ": let its owner alone at it (its Properties, Security tab), or remove it to have a new one made");
    // OPEN_REPARSE_POINT opens the entry itself, so a link is not followed at this step either.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Refused("cannot read " + path + ": " + WindowsReason(GetLastError()));
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    bool failed = false;
    // Reads on until the size goes past maxBytes, to tell a file that just fits from one too
    // large. With maxBytes 10000 the sizes run 4096, 8192, 12288, and the loop ends without
    // reading the rest.
    while (text.size() <= maxBytes) {
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            failed = true;
            break;
        }
        if (got == 0) break;
        text.append(buffer, got);
    }
    // Saved before CloseHandle can change it; it is used only if a read failed.
    DWORD code = GetLastError();
    CloseHandle(file);
    if (failed) return Refused("cannot read " + path + ": " + WindowsReason(code));
#else
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer, and O_NOCTTY
    // keeps a terminal from becoming the process's own. Both would otherwise take effect before
    // the file type can be checked.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int code = errno;
        if (code == ENOENT) return read;
        if (code == ELOOP) return Refused(path + " is a symbolic link: not read", FileRead::kLink);
        return Refused("cannot read " + path + ": " + Reason(code));
    }
    struct stat info {};
    std::string problem;
    // Asks about the open descriptor, not the path, so the checks hold for the very file that is
    // read even if the name is given to another one meanwhile.
    if (fstat(fd, &info) != 0) {
        problem = "cannot read " + path + ": " + Reason(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = path + " is not a regular file";
    } else if (ownerOnly && info.st_uid != geteuid()) {
        problem = path + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    } else if (ownerOnly && (info.st_mode & 077)) {
        // Room for four octal digits and the terminator. Mode 0644 has 044 left under the mask 077
        // and is refused as "0644"; 0600 leaves 0 and passes.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        problem = path + " may be read or written by others (mode " + mode + "): make it its owner's alone with chmod 600 " + path;
    }
    std::string text;
    char buffer[4096];
    // Skipped when a check above found a problem, so all paths meet at the one close below.
    while (problem.empty() && text.size() <= maxBytes) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) problem = "cannot read " + path + ": " + Reason(errno);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    if (!problem.empty()) return Refused(problem);
#endif
    // The text can be up to 4096 bytes over the limit here, as the last block is added whole; it
    // is then dropped, not cut to size.
    if (text.size() > maxBytes) return Refused(path + " is larger than " + std::to_string(maxBytes) + " bytes: not read");
    read.status = FileRead::kRead;
    read.text = std::move(text);
    return read;
}

bool ReplacePrivateFile(const std::string &path, const std::string &text, std::string *error) {
    std::string temporary = TemporaryBeside(path);
    // The move is tried only after a complete write. Each step removes the temporary file when it
    // fails, so there is nothing to clean up here.
    return WriteNew(temporary, text, error) && MoveInto(temporary, path, true, nullptr, error);
}

bool CreatePrivateFile(const std::string &path, const std::string &text, bool *existed, std::string *error) {
    *existed = false;
    std::string temporary = TemporaryBeside(path);
    // A false result has two meanings: with *existed set the name was taken and *error says
    // nothing; otherwise *error holds the reason.
    return WriteNew(temporary, text, error) && MoveInto(temporary, path, false, existed, error);
}

bool MakePrivateFolder(const std::string &folder, std::string *error) {
    std::error_code ec;
    fs::path target = FsPath(folder);
    // A folder that is already there is left as it is, its permissions included.
    if (fs::is_directory(target, ec)) return true;
    // From the root down; the root itself (a drive, "/") is taken as there.
    fs::path made = target.root_path();
    // For "/home/u/a/b" this tries /home, /home/u, /home/u/a and /home/u/a/b in turn, since mkdir
    // makes only one level at a time.
    for (const fs::path &part : target.relative_path()) {
        made /= part;
        if (fs::is_directory(made, ec)) continue;
#if defined(_WIN32)
        // A folder made here takes what its parent passes on: under the
        // user's profile, that is the user alone.
        bool ok = fs::create_directory(made, ec) || fs::is_directory(made);
#else
        // EEXIST is accepted because another process may have made the folder since the test
        // above. Whether it really is a folder is settled below.
        bool ok = mkdir(made.c_str(), 0700) == 0 || errno == EEXIST;
        // errno is taken at once, before another call changes it. The value means something only
        // when ok is false, and only then is it read.
        ec = std::error_code(errno, std::generic_category());
#endif
        if (!ok || !fs::is_directory(made)) {
            *error = "cannot make the folder " + Text(made) + ": " + (ok ? "something else has its name" : ec.message());
            return false;
        }
    }
    return true;
}

// "data/a.txt" gives "data" and "a.txt" gives ".", so the result can be used as a folder without a
// test for empty.
std::string FolderOf(const std::string &path) {
    fs::path parent = FsPath(path).parent_path();
    return parent.empty() ? "." : Text(parent);
}

// An absolute name replaces folder altogether, as path's / operator does; pass a relative name to
// stay inside it.
std::string InFolder(const std::string &folder, const std::string &name) { return Text(FsPath(folder) / FsPath(name)); }

}  // namespace q7proto
