// The front end's side of the secure channel for the server tests, over any
// transport (the handler called directly, or a TestClient's socket): requests
// and their answers, the joiner's side of a join, and the owner's side for
// the games it created, whose asks it answers whenever it reads.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "lan_records.h"
#include "protocol/front_end_identity.h"
#include "protocol/join_pake.h"
#include "protocol/secure_channel.h"
#include "test_client.h"

namespace q7lantest {

// The tests' games are cheap to derive; a front end's bounds are its own business.
inline constexpr q7proto::HashParams kTestHashParams{1, 8};
inline bool AnyHashParams(const q7proto::HashParams &) { return true; }

// Argon2id once per password, salt and parameters in this process, so that
// many joins of one game cost one derivation.
inline q7proto::PasswordKey CachedKey(const std::string &password, const q7proto::Salt &salt,
                                      const q7proto::HashParams &params) {
    static std::mutex lock;
    static std::map<std::tuple<std::string, q7proto::Salt, uint32_t, uint32_t>, q7proto::PasswordKey> keys;
    auto index = std::make_tuple(password, salt, params.opsLimit, params.memKiB);
    {
        std::lock_guard guard(lock);
        if (auto it = keys.find(index); it != keys.end()) return it->second;
    }
    q7proto::PasswordKey key{};
    q7proto::DerivePasswordKey(password, salt, params, &key);
    std::lock_guard guard(lock);
    keys[index] = key;
    return key;
}

class SecureFrontEnd {
public:
    using Clock = std::chrono::steady_clock;
    // One wire message out (false once the connection is gone); the next one
    // in, none when nothing comes.
    struct Transport {
        std::function<bool(const Bytes &wire)> send;
        std::function<std::optional<Bytes>()> receive;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };
    explicit SecureFrontEnd(Transport transport) : transport_(std::move(transport)) {}

    // The hello and the server's welcome; false when the server refused.
    // The owner's games are answered for on the server the welcome proved.
    bool Open() {
        if (channel_.Open()) return true;
        if (!transport_.send(channel_.Hello())) return false;
        auto answer = transport_.receive();
        std::string error;
        if (!answer || !channel_.Accept(answer->data(), answer->size(), &error)) return false;
        owner_.emplace(channel_.ServerIdentity());
        return true;
    }

    bool Send(const Bytes &inner) {
        if (!Open()) return false;
        Observe(inner, true);
        return transport_.send(channel_.Seal(inner));
    }
    template <class Record>
    bool SendRecord(const Record &record) {
        static_assert(std::is_trivially_copyable_v<Record>, "a wire record, not a request that holds one");
        return Send(ToBytes(record));
    }

    // The next message for this front end as a requester or joiner: what the
    // server asks of it as an owner is answered on the way. A refusal in the
    // clear, or a message that does not unseal, comes back as it was sent.
    std::optional<Bytes> Next() {
        if (!held_.empty()) {
            Bytes inner = std::move(held_.front());
            held_.pop_front();
            return inner;
        }
        for (;;) {
            auto wire = transport_.receive();
            if (!wire) return std::nullopt;
            auto inner = Open(*wire);
            if (!inner) return wire;
            if (!AnswerAsOwner(*inner)) return inner;
        }
    }

    // Reads what has come without waiting for more: answers what is for the
    // owner, and keeps the rest for Next (or gives it to the reactor).
    void ReadArrived(const std::function<std::optional<Bytes>()> &arrived) {
        while (auto wire = arrived()) {
            auto inner = Open(*wire);
            if (!inner) {
                held_.push_back(*wire);
                continue;
            }
            if (AnswerAsOwner(*inner)) continue;
            if (reactor_) reactor_(*this, *inner);
            else held_.push_back(std::move(*inner));
        }
    }
    // For a front end that acts on its own (a guesser): called with each
    // message that is not for the owner, instead of keeping it.
    void React(std::function<void(SecureFrontEnd &, const Bytes &inner)> reactor) { reactor_ = std::move(reactor); }

    // Sends one request and returns its answer (none is waited for when
    // answered is false).
    std::vector<Bytes> Request(const Bytes &inner, bool answered = true) {
        std::vector<Bytes> out;
        if (!Send(inner) || !answered) return out;
        if (auto answer = Next()) out.push_back(std::move(*answer));
        return out;
    }
    template <class Record>
    std::vector<Bytes> RequestRecord(const Record &record, bool answered = true) {
        static_assert(std::is_trivially_copyable_v<Record>, "a wire record, not a request that holds one");
        return Request(ToBytes(record), answered);
    }

    // The hello of a front end of this identity, proven on this channel; it
    // has no answer of its own.
    std::vector<Bytes> ProveIdentity(const q7proto::FrontEndIdentity &identity, const std::string &player = "Host") {
        if (!Open()) return {};
        return RequestRecord(identity.Hello(channel_.Binding(), player, 1, 1), false);
    }

    // A create; a game with a password becomes one this front end answers for.
    std::vector<Bytes> RequestCreate(const CreateRequest &create, q7proto::HashParams params = kTestHashParams) {
        auto answers = RequestRecord(create.record);
        if (answers.size() == 1 && answers[0].size() == sizeof(q7proto::LanResult) && !create.password.empty()) {
            auto result = FromBytes<q7proto::LanResult>(answers[0]);
            if (result.bType == q7proto::LAN_CREATE_RESULT && result.bStatus == q7proto::LAN_OK)
                Own(result.wGameId, create.record.szName, create.password, params);
        }
        return answers;
    }
    // Answers the joins of a game as its owner, by its id on this server.
    void Own(uint16_t id, const std::string &name, const std::string &password,
             q7proto::HashParams params = kTestHashParams) {
        auto secret = q7proto::OwnerSecret::FromPassword(password, params);
        if (secret && Open()) owner_->Add(id, name, *secret);
    }
    // With what the owner kept of the password, as a front end does when it
    // registers its game on another server.
    void Own(uint16_t id, const std::string &name, const q7proto::OwnerSecret &secret) {
        if (Open()) owner_->Add(id, name, secret);
    }
    // An owner of its own making (a hostile one): given each ask and proof
    // first, it answers with what it returns, or leaves the message to the
    // owner's games when it returns none.
    void AnswerAsOwnerWith(std::function<std::optional<Bytes>(const Bytes &inner)> answer) {
        ownerAnswer_ = std::move(answer);
    }

    // A whole join: the start, the key derived for the owner's offer, the
    // proof, and the outcome as this front end judges it.
    q7proto::JoinAttempt::Outcome RequestJoin(const JoinRequest &join) {
        q7proto::JoinAttempt::Outcome lost;
        lost.status = 0xFF;
        lost.problem = "no answer";
        if (!Open()) return lost;
        q7proto::JoinAttempt attempt(join.request, channel_.Binding(), channel_.ServerIdentity(), transport_.now(),
                                     AnyHashParams);
        if (!Send(attempt.Start())) return lost;
        while (!attempt.Finished()) {
            auto message = Next();
            if (!message) return lost;
            if (attempt.Take(message->data(), message->size(), transport_.now()) != q7proto::JoinAttempt::Step::kDeriveKey)
                continue;
            Bytes proof = attempt.Prove(CachedKey(join.password, attempt.OfferedSalt(), attempt.OfferedParams()));
            if (!proof.empty()) Send(proof);
        }
        return attempt.Result();
    }

    // A request sealed and framed, for a test that sends several in one burst;
    // they must go out in the order they were sealed.
    template <class Record>
    Bytes SealedFrame(const Record &record) {
        static_assert(std::is_trivially_copyable_v<Record>, "a wire record, not a request that holds one");
        return q7proto::EncodeFrame(channel_.Seal(ToBytes(record)));
    }

    // Every inner message this front end sent and opened, in order: what the
    // server saw of its channel.
    void Record(std::vector<std::pair<bool, Bytes>> *record) { record_ = record; }

    q7proto::SecureChannel &Channel() { return channel_; }
    q7proto::GameOwner &Owner() { return *owner_; }
    size_t Verdicts() const { return verdicts_; }

private:
    std::optional<Bytes> Open(const Bytes &wire) {
        if (wire.empty() || wire[0] != q7proto::LAN_SEALED_ANSWER) return std::nullopt;
        auto inner = channel_.Unseal(wire.data(), wire.size());
        if (inner) Observe(*inner, false);
        return inner;
    }
    bool AnswerAsOwner(const Bytes &inner) {
        if (inner.empty() || (inner[0] != q7proto::LAN_OWNER_ASK && inner[0] != q7proto::LAN_OWNER_PROOF)) return false;
        if (ownerAnswer_) {
            if (auto own = ownerAnswer_(inner)) {
                Send(*own);
                return true;
            }
        }
        Bytes answer = owner_->Take(inner.data(), inner.size(), transport_.now());
        verdicts_ = owner_->Verdicts();
        if (!answer.empty()) Send(answer);
        return true;
    }
    void Observe(const Bytes &inner, bool sent) {
        if (record_) record_->push_back({sent, inner});
    }

    Transport transport_;
    q7proto::SecureChannel channel_ = q7proto::SecureChannel::Client();
    std::optional<q7proto::GameOwner> owner_;  // once the channel is open
    std::atomic<size_t> verdicts_{0};
    std::deque<Bytes> held_;
    std::function<void(SecureFrontEnd &, const Bytes &)> reactor_;
    std::function<std::optional<Bytes>(const Bytes &)> ownerAnswer_;
    std::vector<std::pair<bool, Bytes>> *record_ = nullptr;
};

// The status of the one join outcome among a request's answers.
inline uint8_t OutcomeIn(const std::vector<Bytes> &answers) {
    EXPECT_EQ(answers.size(), 1u);
    if (answers.size() != 1 || answers[0].size() != sizeof(q7proto::LanJoinOutcome)) return 0xFF;
    auto outcome = FromBytes<q7proto::LanJoinOutcome>(answers[0]);
    EXPECT_EQ(outcome.bType, q7proto::LAN_JOIN_OUTCOME);
    return outcome.bStatus;
}

// Over a connected TestClient that has had its SYSMSG_ATTACHED.
inline SecureFrontEnd::Transport OverSocket(TestClient &client, std::chrono::milliseconds patience = kPatience) {
    return {[&client](const Bytes &wire) { return client.Send(wire); },
            [&client, patience] { return client.Receive(patience); }};
}

// An owner's front end answering its games' joins on a thread of its own,
// for as long as this lives; the test leaves the front end alone meanwhile.
class OwnerService {
public:
    OwnerService(SecureFrontEnd &front, TestClient &client) : front_(front), client_(client) {
        thread_ = std::thread([this] {
            while (!stop_) front_.ReadArrived([this]() -> std::optional<Bytes> {
                if (stop_) return std::nullopt;
                auto message = client_.Receive(std::chrono::milliseconds(20));
                // A closed connection answers at once: do not spin on it.
                if (!message) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return message;
            });
        });
    }
    ~OwnerService() {
        stop_ = true;
        thread_.join();
    }

private:
    SecureFrontEnd &front_;
    TestClient &client_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace q7lantest
