// Deriving a game's verifier and checking a join's proof against it.
#include "password_verifier.h"

#include <sodium.h>

#include <atomic>
#include <cstring>

namespace q7lan {
namespace {

std::atomic<size_t> derivations{0};

bool Derive(const std::string &password, const q7proto::Salt &salt, const q7proto::HashParams &params,
            q7proto::GameKey *key) {
    derivations.fetch_add(1, std::memory_order_relaxed);
    return q7proto::DeriveGameKey(password, salt, params, key);
}

}  // namespace

size_t PasswordVerifier::Derivations() { return derivations.load(std::memory_order_relaxed); }

PasswordVerifier PasswordVerifier::FromPassword(const std::string &password, const q7proto::HashParams &params) {
    PasswordVerifier verifier;
    if (password.empty()) return verifier;
    verifier.protected_ = true;
    verifier.length_ = password.size();
    verifier.params_ = params;
    if (!q7proto::SodiumReady(nullptr)) {
        verifier.usable_ = false;
        return verifier;
    }
    verifier.salt_ = q7proto::NewSalt();
    verifier.usable_ = Derive(password, verifier.salt_, params, &verifier.key_);
    return verifier;
}

PasswordVerifier PasswordVerifier::FromKey(const q7proto::Salt &salt, const q7proto::HashParams &params,
                                           const q7proto::GameKey &key) {
    PasswordVerifier verifier;
    verifier.protected_ = true;
    verifier.salt_ = salt;
    verifier.params_ = params;
    verifier.key_ = key;
    return verifier;
}

bool PasswordVerifier::Matches(const std::string &password) const {
    if (!protected_ || password.empty()) return !protected_ && password.empty();
    if (!usable_ || password.size() != length_) return false;
    q7proto::GameKey key{};
    if (!Derive(password, salt_, params_, &key)) return false;
    bool same = sodium_memcmp(key.data(), key_.data(), key.size()) == 0;
    sodium_memzero(key.data(), key.size());
    return same;
}

bool PasswordVerifier::Accepts(const q7proto::LanJoin &join, const q7proto::ChannelBinding &binding) const {
    if (!protected_) return join.bWithPassword == 0;
    if (join.bWithPassword != 1 || !usable_) return false;
    q7proto::JoinProof given;
    std::memcpy(given.data(), join.abProof, given.size());
    return q7proto::ProofsEqual(q7proto::MakeJoinProof(key_, binding, join.wGameId, join.szName), given);
}

}  // namespace q7lan
