// The real server on a loopback port with its log captured, and the client
// steps the server suites share.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lan_records.h"
#include "lanserver/server.h"
#include "link/server_messages.h"
#include "secure_front_end.h"
#include "test_client.h"

namespace q7lantest {

using q7proto::LanResult;

using Entries = std::vector<Q7NETSRVTCPJOINENTRY>;

class ServerTest : public ::testing::Test {
protected:
    void StartServer(q7lan::Options options = {}, const std::vector<q7lan::GameSeed> &seeds = {}) {
        options.address = "127.0.0.1";
        options.port = 0;
        std::string error;
        auto bound = server.Start(options, seeds, &error);
        ASSERT_TRUE(bound) << error;
        port = *bound;
    }

    // A client that has had its SYSMSG_ATTACHED, from local (127.0.0.N) if given.
    std::unique_ptr<TestClient> Attach(const std::string &local = "") {
        auto client = std::make_unique<TestClient>(port, local);
        EXPECT_TRUE(client->Connected()) << local;
        auto greeting = client->Receive();
        EXPECT_EQ(greeting, Bytes{SYSMSG_ATTACHED});
        return client;
    }

    static LanResult ReceiveResult(TestClient &client, uint8_t type) {
        auto message = client.Receive();
        EXPECT_TRUE(message && message->size() == sizeof(LanResult));
        if (!message || message->size() != sizeof(LanResult)) return {0, 0xFF, 0};
        auto result = FromBytes<LanResult>(*message);
        EXPECT_EQ(result.bType, type);
        return result;
    }

    // The one result among a secure request's answers.
    static LanResult ResultIn(const std::vector<Bytes> &answers, uint8_t type) {
        EXPECT_EQ(answers.size(), 1u);
        if (answers.size() != 1 || answers[0].size() != sizeof(LanResult)) return {0, 0xFF, 0};
        auto result = FromBytes<LanResult>(answers[0]);
        EXPECT_EQ(result.bType, type);
        return result;
    }
    // A create or join as the front end sends it, through the secure channel.
    // A connection opens its channel once: these take the connection's one
    // SecureFrontEnd, for a test that sends several requests on it. A game
    // created with a password is answered for by that front end, whenever it
    // reads (or an OwnerService reads for it).
    static LanResult Created(SecureFrontEnd &front, const CreateRequest &create) {
        return ResultIn(front.RequestCreate(create), q7proto::LAN_CREATE_RESULT);
    }
    static q7proto::JoinAttempt::Outcome Joined(SecureFrontEnd &front, const JoinRequest &join) {
        return front.RequestJoin(join);
    }
    // The same for a connection's only request: it opens a channel of its own.
    static LanResult Created(TestClient &client, const CreateRequest &create) {
        SecureFrontEnd front(OverSocket(client));
        return Created(front, create);
    }
    static q7proto::JoinAttempt::Outcome Joined(TestClient &client, const JoinRequest &join) {
        SecureFrontEnd front(OverSocket(client));
        return Joined(front, join);
    }

    // The next message on the connection, opened from its secure channel;
    // none when nothing came or it does not open.
    static std::optional<Bytes> ReceiveSealed(TestClient &client, SecureFrontEnd &front) {
        auto message = client.Receive();
        if (!message || message->empty() || (*message)[0] != q7proto::LAN_SEALED_ANSWER) return std::nullopt;
        return front.Channel().Unseal(message->data(), message->size());
    }
    // The next message as a sealed result, for requests sent ahead of their answers.
    static LanResult ReceiveResult(TestClient &client, SecureFrontEnd &front, uint8_t type) {
        std::vector<Bytes> answers;
        if (auto inner = ReceiveSealed(client, front)) answers.push_back(std::move(*inner));
        return ResultIn(answers, type);
    }

    // Asks for the list and reads up to the end marker, which is left out.
    static Entries RequestList(TestClient &client) {
        Entries entries;
        EXPECT_TRUE(client.Send({CLTMSG_LISTREQUEST}));
        for (size_t i = 0; i <= q7lan::kMaxGames; ++i) {
            auto message = client.Receive();
            EXPECT_TRUE(message && message->size() == sizeof(Q7NETSRVTCPJOINENTRY));
            if (!message || message->size() != sizeof(Q7NETSRVTCPJOINENTRY)) break;
            auto entry = FromBytes<Q7NETSRVTCPJOINENTRY>(*message);
            EXPECT_EQ(entry.bMsgType, SYSMSG_JOINENTRY);
            if (entry.wGameId == GAME_ID_END_MARKER && entry.szGameName[0] == 0) return entries;
            entries.push_back(entry);
        }
        ADD_FAILURE() << "no end marker";
        return entries;
    }

    size_t CountLogged(const std::string &part) {
        size_t n = 0;
        for (const auto &line : LogLines()) n += line.find(part) != std::string::npos;
        return n;
    }
    std::vector<std::string> LogLines() {
        std::lock_guard guard(logLock);
        return log;
    }
    bool Logged(const std::string &part) {
        for (const auto &line : LogLines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    std::mutex logLock;
    std::vector<std::string> log;
    q7lan::Server server{[this](std::string_view line) {
        std::lock_guard guard(logLock);
        log.emplace_back(line);
    }};
    uint16_t port = 0;
};

}  // namespace q7lantest
