// What the secure channel costs: a key exchange, the Argon2id of a games
// file's game (the server's, at load) and of a create (the creating front
// end's), a join's derivation and proof on the front end, and the server's
// joins per second (its side of a join never runs Argon2id). Figures, not a test.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "lanserver/request_handler.h"
#include "protocol/join_proof.h"
#include "protocol/secure_channel.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class Record>
q7proto::Bytes Of(const Record &r) {
    const auto *b = reinterpret_cast<const uint8_t *>(&r);
    return q7proto::Bytes(b, b + sizeof r);
}

}  // namespace

int main() {
    const int rounds = 20;
    q7lan::RequestHandler handler;
    q7lan::GameSeed seed{"Bench", "HarbourKey77", "", {}};
    auto t0 = Clock::now();
    handler.Seed(seed);
    double seedMs = Ms(Clock::now() - t0);
    uint16_t id = handler.Games()[0].id;
    q7proto::GameKey created{};
    t0 = Clock::now();
    q7proto::DeriveGameKey("HarbourKey77", q7proto::NewSalt(), q7proto::kCreatorHashParams, &created);
    double createMs = Ms(Clock::now() - t0);

    double kxMs = 0, deriveMs = 0;
    q7proto::LanJoin join{};
    q7proto::GameKey key{};
    q7proto::LanJoinChallenge challenge{};
    for (int i = 0; i < rounds; ++i) {
        q7lan::ConnectionId c = 100 + i;
        auto start = Clock::now();
        auto channel = q7proto::SecureChannel::Client();
        auto welcome = handler.Handle(c, channel.Hello());
        std::string error;
        channel.Accept(welcome.messages[0].data(), welcome.messages[0].size(), &error);
        kxMs += Ms(Clock::now() - start);
        q7proto::LanJoinBegin begin{q7proto::LAN_JOIN_BEGIN, id, "Bench"};
        auto asked = handler.Handle(c, channel.Seal(Of(begin)));
        auto inner = channel.Unseal(asked.messages[0].data(), asked.messages[0].size());
        std::memcpy(&challenge, inner->data(), sizeof challenge);
        start = Clock::now();
        q7proto::Salt salt;
        std::memcpy(salt.data(), challenge.abSalt, 16);
        q7proto::DeriveGameKey("HarbourKey77", salt, {challenge.dwOpsLimit, challenge.dwMemKiB}, &key);
        join = {};
        join.bType = q7proto::LAN_JOIN;
        join.wGameId = id;
        q7proto::CopyField(join.szName, "Bench");
        join.bWithPassword = 1;
        auto proof = q7proto::MakeJoinProof(key, channel.Binding(), id, join.szName);
        std::memcpy(join.abProof, proof.data(), 32);
        deriveMs += Ms(Clock::now() - start);
        auto result = handler.Handle(c, channel.Seal(Of(join)));
        handler.Disconnect(c, "bench");
    }

    // The server's whole side of a join: hello, begin and the proof check, on
    // one core. The proofs are right ones: wrong ones would be held by the
    // password throttle, and most of them not checked at all.
    int joins = 0;
    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(2)) {
        q7lan::ConnectionId c = 10000 + joins;
        auto channel = q7proto::SecureChannel::Client();
        auto welcome = handler.Handle(c, channel.Hello());
        std::string error;
        channel.Accept(welcome.messages[0].data(), welcome.messages[0].size(), &error);
        auto proof = q7proto::MakeJoinProof(key, channel.Binding(), id, join.szName);
        std::memcpy(join.abProof, proof.data(), 32);
        q7proto::LanJoinBegin begin{q7proto::LAN_JOIN_BEGIN, id, "Bench"};
        handler.Handle(c, channel.Seal(Of(begin)));
        handler.Handle(c, channel.Seal(Of(join)));
        handler.Disconnect(c, "bench");
        ++joins;
    }
    double seconds = Ms(Clock::now() - start) / 1000;
    std::printf("a games file's verifier, on the server at load (Argon2id %u passes, %u KiB): %.1f ms\n",
                q7proto::kSeedHashParams.opsLimit, q7proto::kSeedHashParams.memKiB, seedMs);
    std::printf("a create's key, on the creating front end (Argon2id %u passes, %u KiB): %.1f ms\n",
                q7proto::kCreatorHashParams.opsLimit, q7proto::kCreatorHashParams.memKiB, createMs);
    std::printf("key exchange, both sides: %.3f ms\n", kxMs / rounds);
    std::printf("join on the front end (derivation and proof): %.1f ms\n", deriveMs / rounds);
    std::printf("server joins per second, key exchange included, client work excluded: %.0f\n", joins / seconds);
}
