// The LAN servers the player has played on, by name, with the identity each
// proved (SecureChannel::ServerIdentity): trust on first use. The first time
// a name is met its identity is kept; later, the same name with another
// identity is refused until the player accepts the new one.
//
// The file is known_servers in the player's settings folder, one server a
// line, # for comments:
//
//   # IDENTITY NAME
//   5d1c...(64 hex digits: the Ed25519 public key) Upstairs
//
// The name runs from the one space after the identity to the line's end and
// keeps the text rule (protocol/text_rule.h). The file is read without
// following a link and written as the settings are: a new file beside it,
// its owner's alone, renamed over it.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "protocol/identity_key.h"
#include "protocol/server_answer.h"

namespace q7fe {

// How the player accepts a server's new identity; the messages name them.
inline constexpr const char *kAcceptIdentityOption = "--accept-server-identity";
inline constexpr const char *kAcceptIdentityButton = q7proto::kTrustNewIdentityCaption;

class KnownServers {
public:
    enum class Verdict {
        kNew,      // no server of that name was played on
        kKnown,    // the identity this name proved before
        kChanged,  // another identity than the one kept for the name: refuse unless the player accepts it
    };
    static constexpr const char *kFileName = "known_servers";
    static constexpr size_t kMaxFileBytes = 1024 * 1024;
    static constexpr size_t kMaxNameBytes = 255;

    // The file in folder (the player's settings folder; empty: none, and
    // nothing is saved). A missing file is an empty one. Each bad line adds
    // "FILE:LINE: what is wrong" to *warnings, counts for nothing and stays
    // in the file when it is saved; so do later lines for a name already
    // read. A file that is refused whole (too large, unreadable) adds its
    // reason and is never written over; a link is not followed (one warning)
    // and is replaced by a file of its own when a server is remembered.
    static KnownServers Load(const std::string &folder, std::vector<std::string> *warnings);

    Verdict Check(const std::string &name, const q7proto::Identity &identity) const;
    // Whether a server of that name was played on: the browser marks the
    // others as new before it knows what they would prove.
    bool Knows(const std::string &name) const;
    std::optional<q7proto::Identity> IdentityOf(const std::string &name) const;

    // Keeps identity for name, in place of any other (a first use, or the
    // player accepting a changed one), and saves the file, merged with what
    // another front end saved in it meanwhile. False with *error when the
    // name breaks the rules above (then nothing is kept) or the file cannot
    // be written (then it is kept for this run only).
    bool Remember(const std::string &name, const q7proto::Identity &identity, std::string *error);

    const std::string &Path() const { return path_; }

private:
    struct Line {
        std::string text;  // as read, or as Remember wrote it
        std::string name;  // empty for comments, blank and bad lines
        q7proto::Identity identity{};
    };
    // The lines of text; a later line for a name already read counts as bad.
    static std::vector<Line> Parse(const std::string &path, const std::string &text, std::vector<std::string> *warnings);
    const Line *Find(const std::string &name) const;

    std::string path_;
    std::vector<Line> lines_;
    bool writable_ = true;  // false: the file exists but was not read whole
};

// What the player reads when name proved another identity than the one the
// front end knows it by: both identities, why that may be, and how to accept
// the new one.
std::string ChangedIdentityMessage(const std::string &name, const q7proto::Identity &known,
                                   const q7proto::Identity &presented);

// The browser's word beside a server's name: "new" for one never played
// on, "identity changed" for one that proved another identity, empty for a
// known one.
const char *IdentityMark(KnownServers::Verdict verdict);

}  // namespace q7fe
