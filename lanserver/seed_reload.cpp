// Reading the games file again while the server runs.
#include <map>
#include <set>

#include "log.h"
#include "request_handler.h"

namespace q7lan {

RequestHandler::SeedChanges RequestHandler::ReplaceSeeds(const std::vector<GameSeed> &seeds) {
    // The Argon2id work runs outside the lock, as a create's does, so that
    // connections are served meanwhile. Only a reload changes seeded games,
    // and reloads come one at a time, so what is looked at here still holds
    // when the lock is taken again.
    std::map<std::string, PasswordVerifier> before;
    {
        std::lock_guard guard(lock_);
        for (const Game &game : registry_.Games())
            if (game.creator == kNoConnection) before.emplace(game.name, game.verifier);
    }
    struct Prepared {
        const GameSeed *seed;
        PasswordVerifier verifier;
        bool samePassword = false;
    };
    std::vector<Prepared> prepared;
    prepared.reserve(seeds.size());
    for (const GameSeed &seed : seeds) {
        auto old = before.find(seed.name);
        if (old != before.end() && old->second.Matches(seed.password))
            prepared.push_back({&seed, old->second, true});
        else
            prepared.push_back({&seed, PasswordVerifier::FromPassword(seed.password, limits_.hashParams), false});
    }

    SeedChanges changes;
    std::set<std::string> named;
    for (const GameSeed &seed : seeds) named.insert(seed.name);
    std::lock_guard guard(lock_);
    std::vector<uint16_t> gone;
    for (const Game &game : registry_.Games())
        if (game.creator == kNoConnection && !named.count(game.name)) gone.push_back(game.id);
    for (uint16_t id : gone) changes.removed += registry_.Remove(id) ? 1 : 0;
    for (Prepared &p : prepared) {
        const GameSeed &seed = *p.seed;
        const Game *existing = registry_.FindByName(seed.name);
        if (existing && existing->creator != kNoConnection) {
            changes.skipped.push_back(Quoted(seed.name) + ": a game a player created has that name");
            continue;
        }
        if (existing) {
            std::vector<Player> seededBefore;
            for (size_t i = 0; i < existing->players.size(); ++i)
                if (existing->playerOwners[i] == kNoConnection) seededBefore.push_back(existing->players[i]);
            bool changed = !p.samePassword || existing->description != seed.description || seededBefore != seed.players;
            if (changed) registry_.Reseed(seed.name, std::move(p.verifier), seed.description, seed.players);
            ++changes.kept;
            changes.changed += changed ? 1 : 0;
            continue;
        }
        auto result = registry_.Create(seed.name, std::move(p.verifier), seed.description, kNoConnection, seed.players);
        if (result.status == q7proto::LAN_OK) ++changes.added;
        else changes.skipped.push_back(Quoted(seed.name) + ": " + q7proto::StatusText(result.status));
    }
    return changes;
}

}  // namespace q7lan
