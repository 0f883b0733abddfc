// The front end's side of the secure channel for the server tests, over any
// transport: the handler called directly, or a TestClient's socket.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lan_records.h"
#include "protocol/front_end_identity.h"
#include "protocol/secure_channel.h"
#include "test_client.h"

namespace q7lantest {

class SecureFrontEnd {
public:
    // Sends one wire message; returns what the server answered (nothing is
    // waited for when answered is false).
    using Exchange = std::function<std::vector<Bytes>(const Bytes &wire, bool answered)>;

    explicit SecureFrontEnd(Exchange exchange) : exchange_(std::move(exchange)) {}

    // The hello and the server's welcome; false when the server refused.
    bool Open() {
        if (channel_.Open()) return true;
        auto answers = exchange_(channel_.Hello(), true);
        std::string error;
        return answers.size() == 1 && channel_.Accept(answers[0].data(), answers[0].size(), &error);
    }

    // The inner answers; a refusal or a message that does not unseal comes back as it was sent.
    std::vector<Bytes> Request(const Bytes &inner, bool answered = true) {
        std::vector<Bytes> out;
        if (!Open()) return out;
        for (Bytes &answer : exchange_(channel_.Seal(inner), answered)) {
            auto opened = answer.size() && answer[0] == q7proto::LAN_SEALED_ANSWER
                              ? channel_.Unseal(answer.data(), answer.size())
                              : std::nullopt;
            out.push_back(opened ? std::move(*opened) : std::move(answer));
        }
        return out;
    }
    template <class Record>
    std::vector<Bytes> RequestRecord(const Record &record, bool answered = true) {
        return Request(ToBytes(record), answered);
    }

    // The hello of a front end of this identity, proven on this channel; it
    // has no answer of its own.
    std::vector<Bytes> ProveIdentity(const q7proto::FrontEndIdentity &identity, const std::string &player = "Host") {
        if (!Open()) return {};
        return RequestRecord(identity.Hello(channel_.Binding(), player, 1, 1), false);
    }

    // Both steps of a join; the answers of the second.
    std::vector<Bytes> RequestJoin(const JoinRequest &join) {
        auto challenge = RequestRecord(BeginOf(join));
        if (challenge.size() != 1 || challenge[0].size() != sizeof(q7proto::LanJoinChallenge)) return challenge;
        auto c = FromBytes<q7proto::LanJoinChallenge>(challenge[0]);
        if (c.bStatus != q7proto::LAN_OK) return {ToBytes(q7proto::LanResult{q7proto::LAN_JOIN_RESULT, c.bStatus, 0})};
        return RequestRecord(Prove(join, c, channel_.Binding()));
    }

    // A join's first step alone, for a test that sends the second itself: the
    // server's challenge, or none when it refused or did not answer with one.
    std::optional<q7proto::LanJoinChallenge> Challenge(const JoinRequest &join) {
        auto answers = RequestRecord(BeginOf(join));
        if (answers.size() != 1 || answers[0].size() != sizeof(q7proto::LanJoinChallenge)) return std::nullopt;
        auto challenge = FromBytes<q7proto::LanJoinChallenge>(answers[0]);
        if (challenge.bType != q7proto::LAN_JOIN_CHALLENGE || challenge.bStatus != q7proto::LAN_OK) return std::nullopt;
        return challenge;
    }

    // A request sealed and framed, for a test that sends several in one burst;
    // they must go out in the order they were sealed.
    template <class Record>
    Bytes SealedFrame(const Record &record) {
        return q7proto::EncodeFrame(channel_.Seal(ToBytes(record)));
    }

    q7proto::SecureChannel &Channel() { return channel_; }

private:
    Exchange exchange_;
    q7proto::SecureChannel channel_ = q7proto::SecureChannel::Client();
};

// Over a connected TestClient that has had its SYSMSG_ATTACHED.
inline SecureFrontEnd::Exchange OverSocket(TestClient &client) {
    return [&client](const Bytes &wire, bool answered) {
        std::vector<Bytes> answers;
        if (!client.Send(wire) || !answered) return answers;
        if (auto answer = client.Receive()) answers.push_back(std::move(*answer));
        return answers;
    };
}

}  // namespace q7lantest
