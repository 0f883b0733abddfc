// The games this player created, kept (as their keys, never their
// passwords) for as long as the program runs, and registered again on every
// new connection: on a server the front end moved to, or on the same one
// after the connection was lost, since a server removes a connection's games
// with it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lan_session.h"
#include "own_game.h"

namespace q7fe {

class GameKeeper {
public:
    // A game the server created for this player on the session's connection
    // number `on` (LanSession::Connections()); 0: one still to register,
    // whose create got no answer.
    void Keep(OwnGame game, uint64_t on) { games_.push_back({std::move(game), on}); }

    // Registers every game that is not registered on the session's
    // connection as it is now, and returns what the player should hear of it
    // ("your game "Attic" is open there again"); empty when nothing had to be
    // done. A name taken may be the last connection's own game on its way
    // out: it is tried again for a while, then the game is renamed ("Attic 2").
    std::string RegisterAgain(LanSession &session);

private:
    struct Kept {
        OwnGame game;
        uint64_t on = 0;  // the connection it is registered on
    };
    std::vector<Kept> games_;
};

}  // namespace q7fe
