// What the server keeps of a game's password: a salt, the Argon2id parameters
// and the game key Argon2id(password, salt), never the password. A join is
// checked against it.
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
    // For a games file's game, whose password the server reads itself.
    static PasswordVerifier FromPassword(const std::string &password,
                                         const q7proto::HashParams &params = q7proto::kSeedHashParams);
    // For a created game: the creating front end derived the key. Nothing
    // is derived here; the caller checks the parameters.
    static PasswordVerifier FromKey(const q7proto::Salt &salt, const q7proto::HashParams &params,
                                    const q7proto::GameKey &key);

    bool Protected() const { return protected_; }
    // What dumps may show of the password: its length, when the server read
    // it from its games file; 0 for an open game or one a front end created.
    size_t PasswordLength() const { return length_; }
    const q7proto::Salt &Salt() const { return salt_; }
    const q7proto::HashParams &Params() const { return params_; }
    // False when the derivation itself failed (out of memory): no join can pass.
    bool Usable() const { return usable_; }

    // Whether password is the one this verifier was made from (one derivation,
    // none for an open game or an empty password):
    // a games file read again keeps the verifier, and its salt, of a game whose
    // password did not change.
    bool Matches(const std::string &password) const;

    // The join check: the proof (if any) against this game's key, for the
    // connection's binding. Constant time in the proof's bytes.
    bool Accepts(const q7proto::LanJoin &join, const q7proto::ChannelBinding &binding) const;

    // How many keys FromPassword and Matches have derived in this process.
    // Only the games file's games are derived, at start and on a reload,
    // never for a client's request: the tests hold the server to that.
    static size_t Derivations();

private:
    bool protected_ = false;
    bool usable_ = true;
    size_t length_ = 0;
    q7proto::Salt salt_{};
    q7proto::HashParams params_{};
    q7proto::GameKey key_{};
};

}  // namespace q7lan
