// Files that belong to one user: read without following a link, written
// beside themselves and renamed into place, never opened for writing where
// they stand, and made readable and writable by their owner alone.
#pragma once
#include <cstddef>
#include <string>

namespace q7proto {

struct FileRead {
    enum Status { kRead, kMissing, kLink, kRefused };
    Status status = kMissing;
    std::string text;   // kRead: the whole file
    std::string error;  // kLink, kRefused: what is wrong, naming the file
};

// Reads path whole. A symbolic link is not followed (kLink: the link itself
// is the path's entry, whatever it points at), and anything but a regular
// file or a file larger than maxBytes. With ownerOnly, a file of another
// user, or one that others may read or write, is refused too (POSIX mode
// bits; on Windows, an access list that lets anyone but its user, the
// system and the administrators at its data).
FileRead ReadPrivateFile(const std::string &path, size_t maxBytes, bool ownerOnly);

// Writes text to a new file beside path (owner-only) and renames it over
// path in one step: a crash leaves the old file or the new one, and a link
// planted at path is replaced, never followed.
bool ReplacePrivateFile(const std::string &path, const std::string &text, std::string *error);

// The same, but only where path does not exist yet: false with
// *existed set when another process made it first.
bool CreatePrivateFile(const std::string &path, const std::string &text, bool *existed, std::string *error);

// Makes folder and the folders above it that are missing; the ones made
// here are their owner's alone.
bool MakePrivateFolder(const std::string &folder, std::string *error);

// The folder a path is in ("." for a bare name).
std::string FolderOf(const std::string &path);
// folder and name joined with the system's separator.
std::string InFolder(const std::string &folder, const std::string &name);

}  // namespace q7proto
