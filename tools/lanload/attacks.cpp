// The attacks: refused creates, password guessing, squatting and connection
// churn, each from many loopback addresses.
#include "attacks.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "link/server_messages.h"

namespace q7load {

using namespace std::chrono_literals;

std::string Attacker(long n) { return "127.0.0." + std::to_string(2 + n); }

double Ms(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

void Honest::Lists() {
    LanClient screen(server_, kHonest, kPatience);
    if (!screen.Greeted(kPatience)) {
        ++lists.failed;
        return;
    }
    while (running_) {
        auto asked = Clock::now();
        auto games = List(screen);
        if (!games) {
            ++lists.failed;
            return;
        }
        lists.ms.push_back(Ms(Clock::now() - asked));
        std::this_thread::sleep_until(asked + 100ms);
    }
}
void Honest::Joins() {
    LanClient own(server_, kHonest, kPatience);
    if (!own.Greeted(kPatience) || !own.OpenChannel(kPatience)) {
        ++joins.failed;
        return;
    }
    while (running_) {
        auto asked = Clock::now();
        auto status = JoinGame(own, open_, std::nullopt, "Honest");
        if (status != q7proto::LAN_OK) {
            ++joins.failed;
            if (!status) return;
        } else {
            joins.ms.push_back(Ms(Clock::now() - asked));
        }
        std::this_thread::sleep_until(asked + 250ms);
    }
}

void Attack::Creates(Figures &f) {
    q7proto::LanCreateGame badFlag = CreateRecord("Beyond", true, "Flood");
    badFlag.bProtected = 2;
    const Bytes refused[] = {Of(CreateRecord("Vault", true, "Flood")), Of(CreateRecord("Open", false, "Flood")),
                             Of(badFlag), Of(CreateRecord("bad\x1b[2J", true, "Flood"))};
    std::atomic<size_t> requests{0}, accepted{0};
    Threads(o_.attackers, [&](long i) {
        LanClient client(server_, "127.0.0.1", kPatience);
        if (!client.Greeted(kPatience) || !client.OpenChannel(kPatience)) return;
        while (Running()) {
            Bytes burst;
            for (size_t k = 0; k < 16; ++k) {
                Bytes frame = client.Sealed(refused[(static_cast<size_t>(i) + k) % std::size(refused)]);
                burst.insert(burst.end(), frame.begin(), frame.end());
            }
            if (!client.SendRaw(burst)) return;
            for (int k = 0; k < 16; ++k) {
                auto status = ResultOf(client.ReceiveSealed(kPatience), q7proto::LAN_CREATE_RESULT);
                if (!status) return;
                ++requests;
                if (*status == q7proto::LAN_OK) ++accepted;
            }
        }
    });
    f.requests = requests;
    f.accepted = accepted;
}

// Joins answered with a proof of random bytes: a wrong password's verdict, at no cost to the guesser.
void Attack::Guess(Figures &f) {
    const Game vault = Named("Vault");
    std::vector<Clock::time_point> verdicts;
    std::atomic<size_t> tryLater{0}, requests{0};
    // Which guessing addresses have had a wrong answer.
    std::vector<std::atomic<bool>> wrong(static_cast<size_t>(o_.attackers));
    const auto began = Clock::now();
    // The game's player, from an address of its own, once every guessing
    // address has had a wrong answer: all of them are guessers by then.
    std::thread rightful([&] {
        while (Running() && !std::all_of(wrong.begin(), wrong.end(), [](const auto &w) { return w.load(); }))
            std::this_thread::sleep_for(50ms);
        if (!Running()) return;
        f.rightfulFromS = std::chrono::duration<double>(Clock::now() - began).count();
        LanClient own(server_, kRightful, kPatience);
        if (!own.Greeted(kPatience) || !own.OpenChannel(kPatience)) {
            ++f.rightful.failed;
            return;
        }
        while (Running()) {
            const auto began = Clock::now();
            for (;;) {
                ++f.rightfulTries;
                auto outcome = JoinOutcome(own, vault, std::string(kVaultPassword), "Rightful");
                if (!outcome) {
                    ++f.rightful.failed;
                    return;
                }
                if (outcome->status == q7proto::LAN_OK) {
                    f.rightful.ms.push_back(Ms(Clock::now() - began));
                    break;
                }
                if (outcome->status != q7proto::LAN_TRY_LATER || !Running()) {
                    if (outcome->status != q7proto::LAN_TRY_LATER) ++f.rightful.failed;
                    break;
                }
                // As the front end does: again at the time the answer gave.
                std::this_thread::sleep_for(std::max(200ms, std::chrono::milliseconds(outcome->retryMs)));
            }
            std::this_thread::sleep_until(began + 1s);
        }
    });
    Threads(o_.attackers * o_.perAddress, [&](long i) {
        std::string local = Attacker(i / o_.perAddress);
        while (Running()) {
            // The server closes a connection after a few wrong passwords in a row: connect again.
            LanClient client(server_, local, kPatience);
            if (!client.Greeted(kPatience) || !client.OpenChannel(kPatience)) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            while (Running()) {
                auto status = q7load::Guess(client, vault, "Guesser");
                if (!status) break;
                ++requests;
                if (*status == q7proto::LAN_TRY_LATER) {
                    ++tryLater;
                } else {
                    if (*status == q7proto::LAN_WRONG_PASSWORD) wrong[static_cast<size_t>(i / o_.perAddress)] = true;
                    std::lock_guard guard(lock_);
                    verdicts.push_back(Clock::now());
                }
            }
        }
    });
    rightful.join();
    f.requests = requests;
    f.tryLater = tryLater;
    f.verdicts = verdicts.size();
    std::sort(verdicts.begin(), verdicts.end());
    for (size_t a = 0, b = 0; b < verdicts.size(); ++b) {
        while (verdicts[b] - verdicts[a] >= 1s) ++a;
        f.verdictsMax1s = std::max(f.verdictsMax1s, b - a + 1);
        if (b > 0) f.closestMs = std::min(f.closestMs.value_or(1e9), Ms(verdicts[b] - verdicts[b - 1]));
    }
    if (verdicts.size() > 1)
        f.verdictRate = static_cast<double>(verdicts.size() - 1) /
                        std::chrono::duration<double>(verdicts.back() - verdicts.front()).count();
}

void Attack::Squat(Figures &f) {
    struct Squatter {
        std::unique_ptr<LanClient> client;
        long address;
    };
    std::vector<Squatter> squatters;
    size_t names = 0;
    // One more connection from address a, with every game it may create; false when refused.
    auto squat = [&](long a) {
        auto client = std::make_unique<LanClient>(server_, Attacker(a), kPatience);
        if (!client->Greeted(2s) || !client->OpenChannel(kPatience)) return false;
        Bytes burst;
        for (int g = 0; g < 5; ++g) {
            Bytes frame = client->Sealed(Of(CreateRecord("sq" + std::to_string(names++), false, "Squatter")));
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
        client->SendRaw(burst);
        for (int g = 0; g < 5; ++g)
            if (ResultOf(client->ReceiveSealed(kPatience), q7proto::LAN_CREATE_RESULT) == q7proto::LAN_OK) ++f.squatGames;
        squatters.push_back({std::move(client), a});
        return true;
    };
    for (bool took = true; took && Running();) {
        took = false;
        for (long a = 0; a < o_.attackers; ++a) took = squat(a) || took;
    }
    f.squatConnections = squatters.size();

    std::thread newcomer([&] {
        std::this_thread::sleep_for(2s);
        auto started = Clock::now();
        auto fail = [&](const char *step) {
            f.newcomerOk = false;
            f.newcomerFailed = step;
        };
        LanClient screen(server_, kHonest, kPatience);
        if (!screen.Greeted(kPatience)) return fail("its screen's connection was not let in");
        if (!List(screen)) return fail("the list did not come whole");
        LanClient own(server_, kHonest, kPatience);
        if (!own.Greeted(kPatience)) return fail("its own connection was not let in");
        if (!own.OpenChannel(kPatience)) return fail("its secure channel did not open");
        if (!own.SendSealed(Of(CreateRecord("Newcomer", true, "Newcomer"))) ||
            ResultOf(own.ReceiveSealed(kPatience), q7proto::LAN_CREATE_RESULT) != q7proto::LAN_OK)
            return fail("its create was refused");
        if (JoinGame(own, Named("Open"), std::nullopt, "Newcomer") != q7proto::LAN_OK)
            return fail("its join was refused");
        f.newcomerMs = Ms(Clock::now() - started);
        f.newcomerOk = true;
        // Held until the attack ends, as a player would stay.
        while (Running()) {
            std::this_thread::sleep_for(200ms);
            if (!screen.Send({q7proto::LAN_KEEPALIVE})) break;
        }
    });
    // The squatters keep asking for more, and keep what they hold alive.
    auto lastKeepalive = Clock::now();
    while (Running()) {
        for (long a = 0; a < o_.attackers && Running(); ++a) squat(a);
        if (Clock::now() - lastKeepalive > 20s) {
            for (auto &s : squatters) s.client->SendSealed({q7proto::LAN_KEEPALIVE});
            lastKeepalive = Clock::now();
        }
        std::this_thread::sleep_for(500ms);
    }
    newcomer.join();
}

void Attack::Churn(Figures &f) {
    q7proto::LanCreateGame plain = CreateRecord("Plain", false, "Churn");
    std::atomic<size_t> cycles{0};
    Threads(o_.attackers, [&](long i) {
        while (Running()) {
            LanClient client(server_, Attacker(i), kPatience);
            if (client.Greeted(kPatience)) {
                client.Send(Of(plain));
                client.WaitClosed(kPatience);
                ++cycles;
            }
        }
    });
    f.requests = cycles;
}

}  // namespace q7load
