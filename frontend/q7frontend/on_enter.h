// Carrying out the player's choice for real: after a create or an accepted
// join, the command the player (or the package) configured runs with the
// choice in its environment, so a game can start from the screen.
//
// The command is the player's own line, run as it stands by /bin/sh -c (by
// cmd /d /v:on /s /c on Windows). Nothing from outside goes into its text: a
// game's name comes from whichever server is on the LAN, so it and the rest
// of the choice reach the command in environment variables only, which the
// shell expands after it has read the command (quote them: "$Q7_GAME_NAME";
// on Windows !Q7_GAME_NAME!). No password goes anywhere.
//
// The command is started, never waited for: a thread of its own waits for it
// and logs how it ended. Its stdout goes to the front end's stderr (stdout
// holds only the results), its stdin is empty, and it inherits nothing else
// the front end has open.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "destination.h"
#include "result_line.h"

namespace q7fe {

struct EnteredGame {
    bool create = false;         // created here; otherwise a join the server accepted
    std::string gameName;        // as the server has it: any bytes but a zero
    uint16_t gameId = 0;         // the server's id for it
    Destination server;          // where it was created or joined
    std::string player;
    std::string creatorAddress;  // a join's: where the game's creator plays, as the server tells an admitted player
};

// The game a screen's choice entered: a create the server registered or a
// join it accepted, on here; nothing for any other end of a screen.
std::optional<EnteredGame> EnteredBy(const ScreenReport &report, const Destination &here, const std::string &player);

// The variables the command gets, in this order: Q7_REQUEST (create or join),
// Q7_GAME_NAME, Q7_GAME_ID, Q7_SERVER_HOST, Q7_SERVER_PORT, Q7_SERVER_NAME
// (empty for a server given by address), Q7_PLAYER_NAME and, for a join only,
// Q7_CREATOR_ADDRESS. Inherited variables of these names are replaced, and a
// create's command has no Q7_CREATOR_ADDRESS.
std::vector<std::pair<std::string, std::string>> EnterEnvironment(const EnteredGame &game);

// What makes a command unsafe to run, or nothing. On Windows, cmd puts
// %NAME% into the command's text before it reads it, so %Q7_GAME_NAME% would
// let a game's name run commands of its own; !Q7_GAME_NAME! is expanded after.
std::optional<std::string> OnEnterProblem(const std::string &command);

// How a command ended, for whoever wants to know besides the log.
struct CommandEnded {
    long process = 0;
    bool exited = false;  // with status; otherwise a signal (Linux) ended it
    int status = 0;
    int signal = 0;
};

class OnEnter {
public:
    // An empty command runs nothing.
    explicit OnEnter(std::string command, std::function<void(const CommandEnded &)> ended = {});
    // Commands still running are left to run; nothing is logged about them after.
    ~OnEnter();
    OnEnter(const OnEnter &) = delete;
    OnEnter &operator=(const OnEnter &) = delete;

    // Starts the command for the game and returns at once; false, with the
    // reason on the log, when it could not start (or there is none).
    bool Start(const EnteredGame &game);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace q7fe
