// What the secure channel and a join's exchange cost: a key exchange, the
// Argon2id of a games file's game (the server's, at load) and of a created
// game (its creator's), the joining front end's derivation and half of the
// exchange, and the server's joins per second as the owner of a games file's
// game (its side never runs Argon2id). Figures, not a test.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "lanserver/request_handler.h"
#include "protocol/join_pake.h"
#include "protocol/secure_channel.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One join of the games file's game "Bench" on connection c, its key
// derived by derive (or taken as given); the time the front end's side took.
struct Joined {
    bool ok = false;
    double kxMs = 0, frontMs = 0;
};

Joined JoinOnce(q7lan::RequestHandler &handler, q7lan::ConnectionId c, uint16_t id, std::optional<q7proto::PasswordKey> &key) {
    Joined joined;
    auto start = Clock::now();
    auto channel = q7proto::SecureChannel::Client();
    auto welcome = handler.Handle(c, channel.Hello());
    std::string error;
    channel.Accept(welcome.messages[0].data(), welcome.messages[0].size(), &error);
    joined.kxMs = Ms(Clock::now() - start);
    q7proto::JoinAttempt attempt({id, "Bench", true, "Bench", 1, 1}, channel.Binding(), channel.ServerIdentity(),
                                 Clock::now());
    auto offered = handler.Handle(c, channel.Seal(attempt.Start()));
    if (offered.messages.size() != 1) return joined;
    auto offer = channel.Unseal(offered.messages[0].data(), offered.messages[0].size());
    start = Clock::now();
    if (attempt.Take(offer->data(), offer->size(), Clock::now()) != q7proto::JoinAttempt::Step::kDeriveKey) return joined;
    if (!key) {
        key.emplace();
        q7proto::DerivePasswordKey("HarbourKey77", attempt.OfferedSalt(), attempt.OfferedParams(), &*key);
    }
    q7proto::Bytes proof = attempt.Prove(*key);
    joined.frontMs = Ms(Clock::now() - start);
    auto outcome = handler.Handle(c, channel.Seal(proof));
    if (outcome.messages.size() != 1) return joined;
    auto told = channel.Unseal(outcome.messages[0].data(), outcome.messages[0].size());
    start = Clock::now();
    attempt.Take(told->data(), told->size(), Clock::now());
    joined.frontMs += Ms(Clock::now() - start);
    joined.ok = attempt.Result().status == q7proto::LAN_OK;
    handler.Disconnect(c, "bench");
    return joined;
}

}  // namespace

int main() {
    const int rounds = 20;
    // A clock a second on per join: the game's turns, two a second, are not what is measured.
    Clock::time_point now = Clock::now();
    q7lan::RequestHandler handler({}, [&now] { return now; });
    q7lan::GameSeed seed{"Bench", "HarbourKey77", "", {}};
    auto t0 = Clock::now();
    handler.Seed(seed);
    double seedMs = Ms(Clock::now() - t0);
    uint16_t id = handler.Games()[0].id;
    t0 = Clock::now();
    auto created = q7proto::OwnerSecret::FromPassword("HarbourKey77", q7proto::kCreatorHashParams);
    double createMs = Ms(Clock::now() - t0);

    double kxMs = 0, joinMs = 0;
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
        now += std::chrono::seconds(1);
        std::optional<q7proto::PasswordKey> fresh;
        Joined joined = JoinOnce(handler, 100 + i, id, fresh);
        kxMs += joined.kxMs;
        joinMs += joined.frontMs;
        failed += !joined.ok;
    }

    // The server's whole side of a join: hello, start, its owner's offer and
    // verdict, on one core; the front end's key derived once.
    std::optional<q7proto::PasswordKey> key;
    int joins = 0;
    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(2)) {
        now += std::chrono::seconds(1);
        failed += !JoinOnce(handler, 10000 + joins, id, key).ok;
        ++joins;
    }
    double seconds = Ms(Clock::now() - start) / 1000;
    std::printf("a games file's key, on the server at load (Argon2id %u passes, %u KiB): %.1f ms\n",
                q7proto::kSeedHashParams.opsLimit, q7proto::kSeedHashParams.memKiB, seedMs);
    std::printf("a created game's key, on its creator (Argon2id %u passes, %u KiB): %.1f ms%s\n",
                q7proto::kCreatorHashParams.opsLimit, q7proto::kCreatorHashParams.memKiB, createMs,
                created ? "" : " (failed)");
    std::printf("key exchange, both sides: %.3f ms\n", kxMs / rounds);
    std::printf("join on the front end (derivation and its half of the exchange): %.1f ms\n", joinMs / rounds);
    std::printf("server joins per second as the game's owner, key exchange included, client work included: %.0f\n",
                joins / seconds);
    if (failed) std::printf("joins refused: %d (they should all get in)\n", failed);
    return failed ? 1 : 0;
}
