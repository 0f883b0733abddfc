// Reading, checking and saving the servers the player knows by name.
#include "known_servers.h"

#include <sodium.h>

#include <algorithm>

#include "lanserver/log.h"
#include "protocol/private_file.h"
#include "protocol/text_rule.h"

namespace q7fe {
namespace {

// Two digits a byte, so 64 for a 32 byte key. The longest line below is then 64 + 1 + 255 + 2 =
// 322 bytes.
constexpr size_t kHexDigits = 2 * sizeof(q7proto::Identity);
// An identity, its space and the longest name, with room for a line end.
constexpr size_t kMaxLineBytes = kHexDigits + 1 + KnownServers::kMaxNameBytes + 2;

// Each line must start with #: Parse then keeps it as a comment, and Remember sees from the first
// one that the header is already there.
constexpr const char *kHeader =
    "# The LAN servers this front end has played on, one a line: the identity\n"
    "# each proved (its Ed25519 public key, 64 hex digits), a space, its name.\n"
    "# A server of a name here that proves another identity is refused until\n"
    "# the player accepts it.\n";

// sodium_bin2hex also writes a terminating zero, hence the extra byte in the buffer, which the
// returned string leaves out.
std::string Hex(const q7proto::Identity &identity) {
    char hex[kHexDigits + 1];
    sodium_bin2hex(hex, sizeof hex, identity.data(), identity.size());
    return std::string(hex, kHexDigits);
}

// What is wrong with a name for the file, or empty.
std::string NameProblem(const std::string &name) {
    // Length is counted in bytes, not characters, so a name in UTF-8 may reach the limit with
    // fewer than 255 letters.
    if (name.empty() || name.size() > KnownServers::kMaxNameBytes)
        return "a server's name is 1 to " + std::to_string(KnownServers::kMaxNameBytes) + " bytes, not " +
               std::to_string(name.size());
    if (auto fault = q7proto::FirstTextFault(name)) return std::string("the server's name ") + fault->what;
    return {};
}

std::string LineOf(const std::string &name, const q7proto::Identity &identity) { return Hex(identity) + " " + name; }

}  // namespace

// Returns one Line for each line of the text, bad ones included, so that saving can write them all
// back. Only a line that passes every check gets a name, and an empty name is what makes Find pass
// over the rest.
std::vector<KnownServers::Line> KnownServers::Parse(const std::string &path, const std::string &text,
                                                    std::vector<std::string> *warnings) {
    std::vector<Line> lines;
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        // The last line may lack its line end; start then goes past the text and the loop stops.
        if (end == std::string::npos) end = text.size();
        Line line{text.substr(start, end - start), {}, {}};
        start = end + 1;
        ++number;
        // A file with CRLF line ends is read the same way; since the text is kept without the CR,
        // the next save writes plain line ends.
        if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
        std::string &t = line.text;
        // Leading blanks are allowed before a # only. An identity has to start at the first byte
        // of its line.
        size_t first = t.find_first_not_of(" \t");
        if (first == std::string::npos || t[first] == '#') {
            lines.push_back(std::move(line));
            continue;
        }
        auto bad = [&](const std::string &why) {
            if (warnings) warnings->push_back(path + ":" + std::to_string(number) + ": " + why);
        };
        size_t decoded = 0;
        // The size test guards substr, which throws when its start lies past the end of a short
        // line.
        std::string name = t.size() > kHexDigits + 1 ? t.substr(kHexDigits + 1) : std::string();
        if (t.size() > kMaxLineBytes) {
            bad("a line longer than " + std::to_string(kMaxLineBytes) + " bytes; it is kept as it is and not read");
        } else if (t.size() < kHexDigits + 2 || t[kHexDigits] != ' ' ||
                   sodium_hex2bin(line.identity.data(), line.identity.size(), t.data(), kHexDigits, nullptr, &decoded,
                                  nullptr) != 0 ||
                   decoded != line.identity.size()) {
            bad("expected an identity of 64 hex digits, a space and a server's name; the line is kept as it is and "
                "not read");
        } else if (std::string problem = NameProblem(name); !problem.empty()) {
            bad(problem + "; the line is kept as it is and not read");
        } else if (std::any_of(lines.begin(), lines.end(), [&](const Line &l) { return l.name == name; })) {
            bad("a second line for " + q7lan::Quoted(name) + "; the first counts");
        } else {
            line.name = std::move(name);
        }
        // Reached by good and bad lines alike; skipping the bad ones would drop them from the file
        // at the next save.
        lines.push_back(std::move(line));
    }
    return lines;
}

KnownServers KnownServers::Load(const std::string &folder, std::vector<std::string> *warnings) {
    KnownServers known;
    // path_ stays empty, which Remember takes to mean that there is nowhere to save.
    if (folder.empty()) return known;
    known.path_ = q7proto::InFolder(folder, kFileName);
    q7proto::FileRead read = q7proto::ReadPrivateFile(known.path_, kMaxFileBytes, false);
    if (read.status == q7proto::FileRead::kRead) {
        known.lines_ = Parse(known.path_, read.text, warnings);
    } else if (read.status != q7proto::FileRead::kMissing) {
        if (warnings)
            warnings->push_back(read.error + (read.status == q7proto::FileRead::kLink
                                                  ? "; a file of its own takes its place when a server is remembered"
                                                  : "; the servers in it count as new, and it is not written over"));
        // Replacing a link puts a new file in its place, so saving may go on; after any other
        // failed read a save would wipe out lines that were never taken in. A missing file does
        // not come here and leaves writable_ true, so the first Remember can create it.
        known.writable_ = read.status == q7proto::FileRead::kLink;
    }
    return known;
}

// The pointer leads into lines_ and holds only until Remember changes or reads them again.
const KnownServers::Line *KnownServers::Find(const std::string &name) const {
    for (const Line &line : lines_)
        if (!line.name.empty() && line.name == name) return &line;
    return nullptr;
}

KnownServers::Verdict KnownServers::Check(const std::string &name, const q7proto::Identity &identity) const {
    const Line *line = Find(name);
    if (!line) return Verdict::kNew;
    // sodium_memcmp tells equal from unequal and gives no order: 0 means the same bytes.
    return sodium_memcmp(line->identity.data(), identity.data(), identity.size()) == 0 ? Verdict::kKnown
                                                                                       : Verdict::kChanged;
}

bool KnownServers::Knows(const std::string &name) const { return Find(name) != nullptr; }

std::optional<q7proto::Identity> KnownServers::IdentityOf(const std::string &name) const {
    const Line *line = Find(name);
    if (!line) return std::nullopt;
    return line->identity;
}

// Changes lines_ first and saves afterwards, so each failure after the name check returns false
// with the identity already in use for this run.
bool KnownServers::Remember(const std::string &name, const q7proto::Identity &identity, std::string *error) {
    if (std::string problem = NameProblem(name); !problem.empty()) {
        *error = "not remembered: " + problem;
        return false;
    }
    // Another front end of the player's may have saved servers since this
    // one read the file: the change goes onto the file as it is now.
    if (!path_.empty() && writable_) {
        q7proto::FileRead read = q7proto::ReadPrivateFile(path_, kMaxFileBytes, false);
        // Parse gets no list for warnings, so faults in the lines go unreported here. When the
        // file is missing or a link, lines_ stays as it is and is written out whole; when it is
        // refused, writable_ goes false and nothing in this class sets it back.
        if (read.status == q7proto::FileRead::kRead) lines_ = Parse(path_, read.text, nullptr);
        else if (read.status == q7proto::FileRead::kRefused) writable_ = false;
    }
    bool replaced = false;
    for (Line &line : lines_) {
        // NameProblem has ruled out an empty name, so a comment or a bad line is never overwritten
        // here.
        if (line.name != name) continue;
        line.identity = identity;
        // The file is written from text alone; without this the new identity would count for this
        // run but the old one would be saved again.
        line.text = LineOf(name, identity);
        replaced = true;
        break;
    }
    if (!replaced) lines_.push_back({LineOf(name, identity), name, identity});
    if (path_.empty()) {
        *error = "there is no settings folder to keep known servers in: remembered for this run only";
        return false;
    }
    if (!writable_) {
        *error = path_ + " could not be read whole, so it is not written over: remembered for this run only";
        return false;
    }
    std::string text;
    // rfind from position 0 tests only whether the line starts with #. A file that begins straight
    // with a server gets the header once; at the next save its first line is a comment and nothing
    // is added.
    if (lines_.empty() || lines_.front().text.rfind("#", 0) != 0) text = kHeader;
    for (const Line &line : lines_) text += line.text + "\n";
    std::string folderError;
    // The folder may not exist before the first save, and the new file is made inside it.
    if (!q7proto::MakePrivateFolder(q7proto::FolderOf(path_), &folderError)) {
        *error = folderError + ": remembered for this run only";
        return false;
    }
    if (!q7proto::ReplacePrivateFile(path_, text, error)) {
        *error += ": remembered for this run only";
        return false;
    }
    return true;
}

// Both identities have the same type, so swapped arguments would compile and tell the player to
// expect the wrong fingerprint: known is the one kept for the name, presented the one just proved.
std::string ChangedIdentityMessage(const std::string &name, const q7proto::Identity &known,
                                   const q7proto::Identity &presented) {
    const std::string quoted = q7lan::Quoted(name);
    return "The LAN server " + quoted + " is not the one you played on under that name: it proved the identity " +
           q7proto::Fingerprint(presented) + ", and the one you know proved " + q7proto::Fingerprint(known) +
           ". Either its owner gave it a new key (a new machine, or a reinstall without its key file), or another "
           "machine is posing as it, so the front end did not go on with it. Ask its owner which identity it has (the server's log "
           "says so when it starts). To trust the new one, start q7frontend with " +
           kAcceptIdentityOption + " " + quoted + ", or choose it in the server browser and press " +
           kAcceptIdentityButton + ".";
}

const char *IdentityMark(KnownServers::Verdict verdict) {
    switch (verdict) {
    case KnownServers::Verdict::kNew: return q7proto::kNewServerMark;
    case KnownServers::Verdict::kChanged: return q7proto::kChangedIdentityMark;
    case KnownServers::Verdict::kKnown: return "";
    }
    // Reached only by a value outside the enumeration; it gets no mark, like a known server.
    return "";
}

}  // namespace q7fe
