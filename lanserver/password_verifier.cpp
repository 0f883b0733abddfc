// Deriving a games file game's key, and telling whether its password changed.
#include "password_verifier.h"

#include <sodium.h>

#include <atomic>

namespace q7lan {
namespace {

// Makes verifiers by deriving a key from a password, and later tests a candidate by deriving again
// with the stored salt and parameters. Both paths bump this process-wide counter, which is relaxed
// because no other data depends on its order.
std::atomic<size_t> derivations{0};

}  // namespace

size_t PasswordVerifier::Derivations() { return derivations.load(std::memory_order_relaxed); }

PasswordVerifier PasswordVerifier::FromPassword(const std::string &password, const q7proto::HashParams &params) {
    PasswordVerifier verifier;
    if (password.empty()) return verifier;
    verifier.protected_ = true;
    verifier.derived_ = true;
    verifier.length_ = password.size();
    derivations.fetch_add(1, std::memory_order_relaxed);
    verifier.secret_ = q7proto::OwnerSecret::FromPassword(password, params);
    return verifier;
}

PasswordVerifier PasswordVerifier::HeldByCreator() {
    PasswordVerifier verifier;
    verifier.protected_ = true;
    return verifier;
}

bool PasswordVerifier::Matches(const std::string &password) const {
    if (!protected_ || password.empty()) return !protected_ && password.empty();
    // Without a secret, because a creator holds the password or the derivation failed, nothing
    // matches. A different length is refused before the cost of a derivation.
    if (!secret_ || password.size() != length_) return false;
    derivations.fetch_add(1, std::memory_order_relaxed);
    q7proto::PasswordKey key{};
    if (!q7proto::DerivePasswordKey(password, secret_->salt(), secret_->params(), &key)) return false;
    bool same = sodium_memcmp(key.data(), secret_->key().data(), key.size()) == 0;
    sodium_memzero(key.data(), key.size());
    return same;
}

}  // namespace q7lan
