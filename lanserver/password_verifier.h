// What the server keeps of a game's password: a random salt and the game key
// Argon2id(password, salt), never the password. A join is checked against it.
#pragma once
#include <cstddef>
#include <string>

#include "protocol/join_proof.h"

namespace q7lan {

class PasswordVerifier {
public:
    // An open game: it takes only joins that give no password.
    PasswordVerifier() = default;
    // Derives the key with a fresh salt; the caller wipes its copy of the
    // password. An empty password makes an open game.
    static PasswordVerifier FromPassword(const std::string &password,
                                         const q7proto::HashParams &params = q7proto::kDefaultHashParams);

    bool Protected() const { return protected_; }
    // What dumps may show of the password.
    size_t PasswordLength() const { return length_; }
    const q7proto::Salt &Salt() const { return salt_; }
    const q7proto::HashParams &Params() const { return params_; }
    // False when the derivation itself failed (out of memory): no join can pass.
    bool Usable() const { return usable_; }

    // Whether password is the one this verifier was made from (one derivation):
    // a games file read again keeps the verifier, and its salt, of a game whose
    // password did not change.
    bool Matches(const std::string &password) const;

    // The join check: the proof (if any) against this game's key, for the
    // connection's binding. Constant time in the proof's bytes.
    bool Accepts(const q7proto::LanJoin &join, const q7proto::ChannelBinding &binding) const;

private:
    bool protected_ = false;
    bool usable_ = true;
    size_t length_ = 0;
    q7proto::Salt salt_{};
    q7proto::HashParams params_{};
    q7proto::GameKey key_{};
};

}  // namespace q7lan
