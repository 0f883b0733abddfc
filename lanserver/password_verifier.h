// What the server knows of a game's password. For a game of its games file
// the server is the owner that checks joins, and keeps what an owner keeps: a
// salt, the Argon2id parameters and the key Argon2id(password, salt), never
// the password. For a game a front end created it knows only that the game
// has a password: its creator checks joins.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "protocol/join_pake.h"

namespace q7lan {

class PasswordVerifier {
public:
    // An open game.
    PasswordVerifier() = default;
    // For a games file's game, whose password the server reads itself:
    // derives the key with a fresh salt; the caller wipes its copy of the
    // password. An empty password makes an open game.
    static PasswordVerifier FromPassword(const std::string &password,
                                         const q7proto::HashParams &params = q7proto::kSeedHashParams);
    // For a created game with a password: nothing is derived or kept here.
    static PasswordVerifier HeldByCreator();

    bool Protected() const { return protected_; }
    // The server checks this game's joins itself.
    bool OwnedHere() const { return secret_.has_value(); }
    const q7proto::OwnerSecret &Secret() const { return *secret_; }
    // What dumps may show of the password: its length, when the server read
    // it from its games file; 0 for an open game or one a front end created.
    size_t PasswordLength() const { return length_; }
    // False when the derivation itself failed (out of memory): no join can pass.
    bool Usable() const { return !protected_ || !derived_ || secret_.has_value(); }

    // Whether password is the one this verifier was made from (one derivation,
    // none for an open game or an empty password): a games file read again
    // keeps the verifier, and its salt, of a game whose password did not change.
    bool Matches(const std::string &password) const;

    // How many keys FromPassword and Matches have derived in this process.
    // Only the games file's games are derived, at start and on a reload,
    // never for a client's request: the tests hold the server to that.
    static size_t Derivations();

private:
    bool protected_ = false;
    bool derived_ = false;
    size_t length_ = 0;
    std::optional<q7proto::OwnerSecret> secret_;
};

}  // namespace q7lan
