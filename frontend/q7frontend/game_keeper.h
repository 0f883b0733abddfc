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
    // A game the server just created for this player.
    void Keep(OwnGame game) { games_.push_back(std::move(game)); }
    const std::vector<OwnGame> &Games() const { return games_; }

    // When the session's connection is not the one the games were last
    // registered on, registers them all again and returns what the player
    // should hear of it ("your game "Attic" is open there again"); empty
    // when nothing had to be done. A name taken may be the last connection's
    // own game on its way out: it is tried again for a while, then the game
    // is renamed ("Attic 2").
    std::string RegisterAgain(LanSession &session);

private:
    std::vector<OwnGame> games_;
    uint64_t registeredOn_ = 0;  // LanSession::Connections() when last registered
};

}  // namespace q7fe
