// The games this player created, kept for as long as the program runs (as
// the keys their owner answers joins with, never their passwords) and
// registered again on every new connection: on a server the front end moved
// to, or on the same one after the connection was lost, since a server
// removes a connection's games with it. A game registered again is the same
// game: its name and its password flag, and the same secret under the new id
// (the link gives it to that connection's owner). Rules without sockets: the
// keeper says which create to send next and is told its answer.
//
// A name taken on the new server may be this player's own game on its way
// out (the connection before, not yet closed by the server): such a game is
// tried again a few times over about a second, the others going first, then renamed
// from the name the player chose ("Attic 2", "Attic 3", never "Attic 2 3").
// Only a final refusal forgets a game; a create that got no answer (its
// connection ended first) is kept and tried on the next connection.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "own_game.h"
#include "session_rules.h"

namespace q7fe {

class GameKeeper {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kTakenRetries = 4;
    static constexpr std::chrono::milliseconds kTakenPause{250};
    static constexpr int kMostRenames = 9;  // "NAME 2" to "NAME 9"

    // A game created for this player on connection `on` (the link numbers
    // its connections from 1); 0: one whose create got no answer, still to register.
    void Keep(OwnGame game, uint64_t on);

    // The link's connection is now number `connection`: every game not
    // registered there is due.
    void Arrived(uint64_t connection, Clock::time_point now);
    // The create to send now, if any: one at a time, none while an answer is
    // owed or during the pause before a retry.
    std::optional<q7proto::LanCreateGame> Next(const Player &player, Clock::time_point now);
    // The answer to the create Next gave; the game it registered, under the
    // name it has there, or null. Valid until the keeper next changes.
    const OwnGame *Answered(uint8_t status, Clock::time_point now);
    // Its connection ended before the answer: the game waits for the next one.
    void Unanswered();

    // Every game is registered on the current connection, or was given up.
    bool Settled() const;
    // What the player should hear of the registrations since Arrived ("your
    // game "Attic" is open there again"); empty when there was nothing to do.
    // Taken once.
    std::string TakeNews();
    Clock::time_point NextWake() const;
    size_t Count() const { return games_.size(); }

private:
    struct Kept {
        OwnGame game;           // game.name: the name it has on its server
        std::string chosen;     // the name the player gave it
        uint64_t on = 0;        // the connection it is registered on
        int takenTries = 0;     // this arrival's tries of a name found taken
        int rename = 1;         // the last number tried after the name
        bool due = false;
        Clock::time_point retryAt{};
    };

    std::vector<Kept> games_;
    uint64_t connection_ = 0;
    std::optional<size_t> asked_;  // the game whose create is owed an answer
    std::vector<std::string> again_, renamed_, failed_;
};

}  // namespace q7fe
