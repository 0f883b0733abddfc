// The --on-enter command: which ends of a screen start it, what its
// environment holds (a hostile game's name arriving as plain text, never as
// part of the command), that it inherits neither the front end's blocked
// signals nor its open files, and that how it ended is reported.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#endif

#include "frontend/q7frontend/on_enter.h"

namespace {

namespace fs = std::filesystem;

INIT_PARAMS Params(uint32_t request, const char *name) {
    INIT_PARAMS p{};
    p.dwRequest = request;
    std::strncpy(p.szGameName, name, sizeof p.szGameName - 1);
    std::strncpy(p.szGamePassword, "secret", sizeof p.szGamePassword - 1);
    return p;
}

q7fe::Outcome Answered(uint8_t status, uint16_t gameId) {
    q7fe::Outcome o;
    o.done = true;
    o.status = status;
    o.gameId = gameId;
    return o;
}

TEST(OnEnter, OnlyACreateTheServerRegisteredOrAJoinItAcceptedStartsIt) {
    const q7fe::Destination here{"198.18.0.21", 39217, "Ada's LAN", false};
    const INIT_PARAMS create = Params(REQUEST_CREATE_GAME, "Attic");
    const INIT_PARAMS join = Params(REQUEST_JOIN_GAME, "Cellar");
    q7fe::Outcome accepted = Answered(q7proto::LAN_OK, 7);
    accepted.creatorAddress = "198.18.0.30:41000";
    q7fe::Outcome kept;
    kept.kept = true;
    kept.error = "the LAN game was lost";
    q7fe::Outcome lost;
    lost.error = "the LAN server was lost";
    struct Case {
        const char *what;
        q7fe::ScreenReport report;
        bool starts;
    } cases[] = {
        {"a created game", {1, MODSTATE_ENTER_GAME, &create, true, Answered(q7proto::LAN_OK, 3)}, true},
        {"an accepted join", {1, MODSTATE_ENTER_GAME, &join, true, accepted}, true},
        {"a refused join", {1, MODSTATE_ENTER_GAME, &join, true, Answered(q7proto::LAN_WRONG_PASSWORD, 0)}, false},
        {"a refused create", {1, MODSTATE_ENTER_GAME, &create, true, Answered(q7proto::LAN_NAME_TAKEN, 0)}, false},
        {"a create kept for the next LAN game", {1, MODSTATE_ENTER_GAME, &create, true, kept}, false},
        {"a join with no answer", {1, MODSTATE_ENTER_GAME, &join, true, lost}, false},
        {"a choice only reported (--report-only)", {1, MODSTATE_ENTER_GAME, &join, false, {}}, false},
        {"the exit button", {1, MODSTATE_CANCEL, &join, false, {}}, false},
    };
    for (const Case &c : cases) {
        std::optional<q7fe::EnteredGame> game = q7fe::EnteredBy(c.report, here, "Bea");
        EXPECT_EQ(game.has_value(), c.starts) << c.what;
    }
    std::optional<q7fe::EnteredGame> created = q7fe::EnteredBy(cases[0].report, here, "Bea");
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->create);
    EXPECT_EQ(created->gameName, "Attic");
    EXPECT_EQ(created->gameId, 3) << "the server's id for the game";
    EXPECT_EQ(created->server.host, "198.18.0.21");
    EXPECT_EQ(created->player, "Bea");
    std::optional<q7fe::EnteredGame> joined = q7fe::EnteredBy(cases[1].report, here, "Bea");
    ASSERT_TRUE(joined);
    EXPECT_FALSE(joined->create);
    EXPECT_EQ(joined->creatorAddress, "198.18.0.30:41000");
    for (const auto &[name, value] : q7fe::EnterEnvironment(*joined))
        EXPECT_EQ(value.find("secret"), std::string::npos) << name << " holds the password";
}

// A name made of what shells and cmd act on, as any server may announce it.
const std::string kHostileName = "$(touch X)`;&|<>^%!\"' *";

class OnEnterCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Random: the suites of other builds may run this test at the same time.
        folder_ = fs::temp_directory_path() / ("q7-on-enter-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs command for game and waits for it to end.
    q7fe::CommandEnded Run(const std::string &command, const q7fe::EnteredGame &game) {
        std::promise<q7fe::CommandEnded> ended;
        std::future<q7fe::CommandEnded> result = ended.get_future();
        q7fe::OnEnter runner(command, [&ended](const q7fe::CommandEnded &how) { ended.set_value(how); });
        EXPECT_TRUE(runner.Start(game));
        // Not a measure of speed: a command that never ends fails here instead of hanging the suite.
        EXPECT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return result.get();
    }
    std::string Read(const std::string &name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The variables a command wrote one NAME=VALUE a line, our own names only.
    std::map<std::string, std::string> Variables(const std::string &name) const {
        std::map<std::string, std::string> vars;
        std::string text = Read(name);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? text.size() : end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t equals = line.find('=');
            if (line.rfind("Q7_", 0) == 0 && equals != std::string::npos)
                vars[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return vars;
    }
    std::string File(const std::string &name) const { return (folder_ / name).string(); }
    fs::path folder_;
};

q7fe::EnteredGame HostileJoin() {
    q7fe::EnteredGame game;
    game.create = false;
    game.gameName = kHostileName;
    game.gameId = 12;
    game.server = {"127.0.0.1", 40001, "Up stairs", false};
    game.player = "Bea";
    return game;
}

#if defined(_WIN32)

TEST_F(OnEnterCommand, TheChoiceArrivesInTheEnvironmentAsPlainText) {
    // An inherited variable of the runner's names does not reach a create's command.
    SetEnvironmentVariableA("Q7_CREATOR_ADDRESS", "from the parent");
    q7fe::EnteredGame create = HostileJoin();
    create.create = true;
    q7fe::CommandEnded how = Run(">\"" + File("create.env") + "\" set Q7_& >\"" + File("name.txt") +
                                     "\" echo !Q7_GAME_NAME!",
                                 create);
    SetEnvironmentVariableA("Q7_CREATOR_ADDRESS", nullptr);
    EXPECT_TRUE(how.exited);
    EXPECT_EQ(how.status, 0);
    std::map<std::string, std::string> vars = Variables("create.env");
    EXPECT_EQ(vars["Q7_REQUEST"], "create");
    EXPECT_EQ(vars["Q7_GAME_NAME"], kHostileName);
    EXPECT_EQ(vars["Q7_GAME_ID"], "12");
    EXPECT_EQ(vars["Q7_SERVER_HOST"], "127.0.0.1");
    EXPECT_EQ(vars["Q7_SERVER_PORT"], "40001");
    EXPECT_EQ(vars["Q7_SERVER_NAME"], "Up stairs");
    EXPECT_EQ(vars["Q7_PLAYER_NAME"], "Bea");
    EXPECT_EQ(vars.count("Q7_CREATOR_ADDRESS"), 0u);
    EXPECT_EQ(Read("name.txt"), kHostileName + "\r\n") << "!NAME! is expanded after cmd read the command";
    EXPECT_FALSE(fs::exists(folder_ / "X"));
}

TEST_F(OnEnterCommand, ACommandThatPutsAVariableIntoItsTextIsRefused) {
    EXPECT_TRUE(q7fe::OnEnterProblem("game.exe --join %Q7_GAME_NAME%"));
    EXPECT_TRUE(q7fe::OnEnterProblem("game.exe --join %q7_game_name:~0,4%"));
    EXPECT_FALSE(q7fe::OnEnterProblem("game.exe --join !Q7_GAME_NAME! --home %USERPROFILE%"));
    q7fe::OnEnter runner("echo %Q7_GAME_NAME%");
    EXPECT_FALSE(runner.Start(HostileJoin()));
}

TEST_F(OnEnterCommand, ItsExitStatusIsReported) {
    q7fe::CommandEnded how = Run("exit 7", HostileJoin());
    EXPECT_TRUE(how.exited);
    EXPECT_EQ(how.status, 7);
    EXPECT_GT(how.process, 0);
}

#else

TEST_F(OnEnterCommand, TheChoiceArrivesInTheEnvironmentAsPlainText) {
    ASSERT_EQ(setenv("Q7_CREATOR_ADDRESS", "from the parent", 1), 0);
    q7fe::EnteredGame create = HostileJoin();
    create.create = true;
    // The command's own words arrive as the shell reads them, and nothing else.
    const std::string record = "cd '" + folder_.string() + "' && printf '%s\\n' \"$#\" \"$0\" > args.txt && env > ";
    q7fe::CommandEnded how = Run(record + "create.env", create);
    unsetenv("Q7_CREATOR_ADDRESS");
    EXPECT_TRUE(how.exited);
    EXPECT_EQ(how.status, 0);
    std::map<std::string, std::string> vars = Variables("create.env");
    EXPECT_EQ(vars["Q7_REQUEST"], "create");
    EXPECT_EQ(vars["Q7_GAME_NAME"], kHostileName);
    EXPECT_EQ(vars["Q7_GAME_ID"], "12");
    EXPECT_EQ(vars["Q7_SERVER_HOST"], "127.0.0.1");
    EXPECT_EQ(vars["Q7_SERVER_PORT"], "40001");
    EXPECT_EQ(vars["Q7_SERVER_NAME"], "Up stairs");
    EXPECT_EQ(vars["Q7_PLAYER_NAME"], "Bea");
    EXPECT_EQ(vars.count("Q7_CREATOR_ADDRESS"), 0u) << "the parent's variable reached a create's command";
    EXPECT_EQ(Read("args.txt"), "0\nsh\n");

    how = Run("cd '" + folder_.string() + "' && printf '%s' \"$Q7_GAME_NAME\" > name.txt && env > join.env",
              HostileJoin());
    EXPECT_EQ(how.status, 0);
    EXPECT_EQ(Read("name.txt"), kHostileName);
    vars = Variables("join.env");
    EXPECT_EQ(vars["Q7_REQUEST"], "join");
    EXPECT_EQ(vars.count("Q7_CREATOR_ADDRESS"), 1u);
    EXPECT_FALSE(fs::exists(folder_ / "X")) << "the name ran as a command";
}

// The front end holds sockets (a hosted lobby's port among them) that a
// game started from the screen must not keep, and its stdout holds only the
// results: the command's output goes to stderr.
TEST_F(OnEnterCommand, ItInheritsNoOpenFilesAndWritesToStderr) {
    int held = ::open(File("held").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC, as Asio's sockets
    ASSERT_GE(held, 0);
    ASSERT_GE(dup2(held, 57), 0);
    // Stderr to a file of its own while the command runs, so that it differs from stdout.
    std::fflush(stderr);
    const int savedStderr = dup(2);
    int err = ::open(File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(err, 0);
    dup2(err, 2);
    q7fe::CommandEnded how = Run("cd '" + folder_.string() + "' && "
                                 "if [ -e /proc/$$/fd/57 ]; then echo held; else echo free; fi > fd.txt && "
                                 "if [ /proc/$$/fd/0 -ef /dev/null ]; then echo empty; fi > in.txt && "
                                 "echo to-stdout && echo to-stderr >&2",
                                 HostileJoin());
    std::fflush(stderr);
    dup2(savedStderr, 2);
    for (int fd : {savedStderr, err, 57, held}) close(fd);
    EXPECT_EQ(how.status, 0);
    EXPECT_EQ(Read("fd.txt"), "free\n");
    EXPECT_EQ(Read("in.txt"), "empty\n");
    const std::string written = Read("stderr.txt");
    EXPECT_NE(written.find("to-stdout\nto-stderr\n"), std::string::npos) << written;
}

TEST_F(OnEnterCommand, HowItEndedIsReported) {
    q7fe::CommandEnded how = Run("exit 7", HostileJoin());
    EXPECT_TRUE(how.exited);
    EXPECT_EQ(how.status, 7);
    EXPECT_GT(how.process, 0);
    how = Run("kill -KILL $$", HostileJoin());
    EXPECT_FALSE(how.exited);
    EXPECT_EQ(how.signal, SIGKILL);
}

#endif

}  // namespace
