// The run of screens, with the waits, the notices and the banners between them.
#include "screen_flow.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "cli/host_port.h"
#include "cli/log_line.h"
#include "protocol/text_rule.h"
#include "frontend/q7net/q7net_host.h"
#include "frontend/q7win/browser.h"
#include "frontend/q7win/q7win_host.h"
#include "protocol/lan_messages.h"
#include "result_line.h"
#include "signals.h"

namespace q7fe {
namespace {

using State = LinkView::State;

// A busy word shows only once a wait has lasted this long, so a quick
// connect does not flash one.
constexpr uint32_t kBusyAfterMs = 250;

std::string Field(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

void FillParams(INIT_PARAMS &params, const Destination &here, const Player &player) {
    std::memset(&params, 0, sizeof params);
    q7proto::CopyField(params.tConnectInfo.szServerHost, here.host.c_str());
    params.tConnectInfo.wServerPort = here.port;
    q7proto::CopyField(params.tConnectInfo.szPlayerName, player.name.c_str());
    params.tConnectInfo.wPlayerKind = player.kind;
    params.tConnectInfo.wPlayerLevel = player.level;
}

// Names on a server's list are anybody's: shown escaped where they break the text rule.
std::string Quoted(const std::string &name) { return "\"" + q7proto::PrintableText(name) + "\""; }

class Flow {
public:
    Flow(const FlowSettings &s, Link &link) : s_(s), link_(link), arrived_(s.arrived) {}
    int Run(const StartChatFn &startChat);

private:
    enum class Wait { Arrived, Ended, Failed };
    // Until the link stands on a server (waiting, telling, offering Retry);
    // false with *code when the program must end.
    // lossShown: the screen before was ended by the loss the link reports, and
    // the player was told; otherwise a fixed server found lost is one out of
    // reach, as before the first screen.
    bool Arrive(int *code, bool lossShown);
    bool Unreachable(const std::string &line, int *code);
    // The server browser, until a choice stands or the player leaves.
    bool Browse(int *code);
    // A busy wait until the link's record is past what `still` says.
    q7win::BusyEnd WaitWhile(const std::string &text, const std::function<bool(const LinkView &)> &still);
    int Ended() const { return q7win::ScriptFailure().empty() ? kFlowDone : kFlowScriptFailed; }
    void Tell(const LinkView &v);
    std::optional<Outcome> CarryOut(INIT_PARAMS &params, bool *left);

    const FlowSettings &s_;
    Link &link_;
    std::function<void()> arrived_;
    uint64_t told_ = 0;       // the arrival whose news was shown
    uint64_t problemShown_ = 0;
    bool browserOpen_ = false;
};

q7win::BusyEnd Flow::WaitWhile(const std::string &text, const std::function<bool(const LinkView &)> &still) {
    q7win::BusyWait wait;
    wait.text = text;
    wait.showAfterMs = kBusyAfterMs;
    wait.done = [this, &still] { return !still(link_.View()); };
    return q7win::WaitBusy(wait);
}

// What an arrival tells the player: in a banner over the screen, and in the window's title.
void Flow::Tell(const LinkView &v) {
    if (!v.here) return;
    q7win::SetPlace(Describe(*v.here));
    if (v.arrival == told_) return;
    told_ = v.arrival;
    if (!v.news.empty()) q7win::ShowBanner(v.news);
}

// A fixed server out of reach: headless, that ends the program; in the
// window the player may retry. The notice stays until answered, though the
// link tries again by itself meanwhile.
bool Flow::Unreachable(const std::string &line, int *code) {
    if (!s_.window) {
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + line);
        *code = kFlowCannotReach;
        return false;
    }
    if (q7win::ShowNotice(line + s_.unreachableNote, {"Retry", "Exit"}) != 0) {
        *code = q7win::ScriptFailure().empty() ? kFlowCannotReach : kFlowScriptFailed;
        return false;
    }
    LinkView v = link_.View();
    if (v.state == State::Ready) return true;
    const uint64_t failed = v.failedConnects;
    link_.Retry();
    std::string where = v.here ? Describe(*v.here) : v.going ? Describe(*v.going) : std::string("the LAN server");
    q7win::BusyEnd end = WaitWhile("Connecting to " + where + "\u2026", [failed](const LinkView &now) {
        return now.state != State::Ready && now.failedConnects == failed;
    });
    if (end == q7win::BusyEnd::Done) return true;
    *code = end == q7win::BusyEnd::ScriptFailed ? kFlowScriptFailed : kFlowDone;
    return false;
}

bool Flow::Arrive(int *code, bool lossShown) {
    for (;;) {
        LinkView v = link_.View();
        switch (v.state) {
        case State::Ready:
            if (arrived_) std::exchange(arrived_, nullptr)();
            Tell(v);
            return true;
        case State::Starting:
        case State::Looking:
        case State::Connecting: {
            const State at = v.state;
            const uint64_t problems = v.problems;
            std::string text = at == State::Connecting && v.going ? "Connecting to " + Describe(*v.going) + "\u2026"
                               : at == State::Looking            ? "Looking for a LAN game\u2026"
                                                                 : "Starting\u2026";
            q7win::BusyEnd end = WaitWhile(text, [at, problems, going = v.going](const LinkView &now) {
                return now.state == at && now.problems == problems && now.going == going;
            });
            if (end == q7win::BusyEnd::Done) continue;
            *code = end == q7win::BusyEnd::ScriptFailed ? kFlowScriptFailed : kFlowDone;
            return false;
        }
        case State::Browsing:
            if (!Browse(code)) return false;
            continue;
        case State::Failed:
            q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + v.problem);
            *code = kFlowCannotReach;
            return false;
        case State::Unreachable:
            // Said on the log by the link already, when it first failed.
            if (!s_.window) {
                *code = kFlowCannotReach;
                return false;
            }
            if (!Unreachable(v.problem, code)) return false;
            continue;
        case State::Lost: {
            const uint64_t problems = v.problems;
            const bool lan = v.lan;
            if (!lan && !lossShown) {
                // Found lost between screens: the link tries again at once.
                const uint64_t failed = v.failedConnects;
                q7win::BusyEnd end = WaitWhile("Connecting to " + Describe(*v.here) + "\u2026", [failed](const LinkView &now) {
                    return now.state == State::Lost && now.failedConnects == failed;
                });
                if (end != q7win::BusyEnd::Done) {
                    *code = end == q7win::BusyEnd::ScriptFailed ? kFlowScriptFailed : kFlowDone;
                    return false;
                }
                LinkView after = link_.View();
                if (after.state != State::Lost) continue;
                if (!Unreachable(after.unreachable, code)) return false;
                continue;
            }
            q7win::NoticeEnd end;
            end.over = [this, problems] {
                LinkView now = link_.View();
                return now.problems != problems || (now.state != State::Lost && now.state != State::Unreachable);
            };
            std::vector<std::string> buttons = lan ? std::vector<std::string>{"Exit"} : std::vector<std::string>{"Retry", "Exit"};
            int answer = q7win::ShowNotice(v.problem, buttons, end);
            if (answer == q7win::kNoticeEnded) continue;
            if (!lan && answer == 0) {
                link_.Retry();
                continue;
            }
            *code = !q7win::ScriptFailure().empty() ? kFlowScriptFailed : lan ? kFlowDone : kFlowCannotReach;
            return false;
        }
        }
    }
}

bool Flow::Browse(int *code) {
    LinkView v = link_.View();
    if (!browserOpen_) {
        q7win::OpenBrowser(v.servers, s_.preferred, kDiscoveryPort);
        browserOpen_ = true;
    }
    uint64_t round = v.round;
    // A choice that could not be had is told, and the browser comes back.
    if (v.problems != problemShown_ && !v.problem.empty()) {
        problemShown_ = v.problems;
        if (q7win::ShowNotice(v.problem, {"OK"}) < 0) {
            q7win::CloseBrowser();
            *code = Ended();
            return false;
        }
    }
    q7win::BrowserFeed feed;
    feed.takeRound = [this, &round]() -> std::optional<std::vector<q7win::ServerAnswer>> {
        LinkView now = link_.View();
        if (now.round == round) return std::nullopt;
        round = now.round;
        return now.servers;
    };
    feed.refresh = [this] { link_.Refresh(); };
    q7win::BrowserChoice choice = q7win::RunBrowser(feed);
    Destination d;
    std::string what;
    switch (choice.action) {
    case q7win::BrowserAction::None:
        q7win::CloseBrowser();
        *code = Ended();
        return false;
    case q7win::BrowserAction::Exit:
        q7cli::Log(q7cli::LogLevel::Info, "q7frontend: the player left the server browser");
        q7win::CloseBrowser();
        *code = kFlowDone;
        return false;
    case q7win::BrowserAction::Join:
        d.host = choice.server.address;
        d.port = choice.server.port;
        d.name = choice.server.name;
        link_.ChooseServer(d, "the LAN server " + Quoted(choice.server.name) + " at " + q7win::ServerAddress(choice.server),
                           choice.trustNewIdentity);
        break;
    case q7win::BrowserAction::Connect:
        d.host = choice.host;
        d.port = choice.port;
        link_.ChooseServer(d, "the address " + q7cli::HostPort(d.host, d.port), false);
        break;
    case q7win::BrowserAction::Host:
        link_.ChooseHost();
        break;
    }
    // The choice is carried out under a busy word; the browser stays behind it.
    const uint64_t problems = v.problems;
    q7win::BusyEnd end = WaitWhile(choice.action == q7win::BrowserAction::Host ? "Hosting a LAN game\u2026"
                                                                              : "Connecting to " + AddressOf(d) + "\u2026",
                                   [problems](const LinkView &now) {
                                       return now.state != State::Ready && now.problems == problems;
                                   });
    if (end != q7win::BusyEnd::Done) {
        q7win::CloseBrowser();
        *code = end == q7win::BusyEnd::ScriptFailed ? kFlowScriptFailed : kFlowDone;
        return false;
    }
    LinkView after = link_.View();
    if (after.state == State::Ready) {
        q7win::CloseBrowser();
        browserOpen_ = false;
        if (s_.chose && after.here) s_.chose(*after.here);
    }
    return true;
}

// Carries out the player's create or join; nothing when the player left
// before its answer came (*left).
std::optional<Outcome> Flow::CarryOut(INIT_PARAMS &params, bool *left) {
    std::string name = Field(params.szGameName, sizeof params.szGameName);
    Secret password(Field(params.szGamePassword, sizeof params.szGamePassword));
    const bool create = params.dwRequest == REQUEST_CREATE_GAME;
    uint64_t ticket = create ? link_.Create(name, std::move(password)) : link_.Join(params.wGameId, name, std::move(password));
    std::optional<Outcome> outcome;
    q7win::BusyWait wait;
    wait.text = (create ? "Creating " : "Joining ") + Quoted(name) + "\u2026";
    wait.showAfterMs = kBusyAfterMs;
    // A join told to try later says so while it waits, and tries again by itself.
    uint64_t banners = link_.View().banners;
    wait.done = [&] {
        if (!outcome) outcome = link_.TakeResult(ticket);
        if (LinkView v = link_.View(); v.banners != banners) {
            banners = v.banners;
            q7win::ShowBanner(v.banner);
        }
        return outcome.has_value();
    };
    q7win::BusyEnd end = q7win::WaitBusy(wait);
    *left = end != q7win::BusyEnd::Done;
    return outcome;
}

int Flow::Run(const StartChatFn &startChat) {
    INIT_PARAMS params;
    int code = kFlowDone;
    bool lossShown = false;
    for (int screen = 1;;) {
        if (!Arrive(&code, lossShown)) return code;
        lossShown = false;
        LinkView v = link_.View();
        const uint64_t arrival = v.arrival;
        q7win::SetAttachWaitNotice("Connecting to " + Describe(*v.here) + "\u2026");
        FillParams(params, *v.here, s_.player);
        const uint64_t lostBefore = q7net::ConnectionsLost();
        // The link ends the screen when it moves or loses its server; so does
        // a loss of the screen's own connection.
        q7win::SetTurnHook([this, arrival, lostBefore] {
            if (q7win::ScreenEnded()) return;
            LinkView now = link_.View();
            if (now.state != State::Ready || now.arrival != arrival) {
                q7win::EndScreen();
            } else if (q7net::ConnectionsLost() > lostBefore) {
                link_.ScreenLost("the screen's connection to the server was lost");
                q7win::EndScreen();
            }
        });
        int32_t result = startChat(&params);
        q7win::SetTurnHook(nullptr);
        if (!q7win::ScriptFailure().empty()) return kFlowScriptFailed;
        const bool endedByLink = q7win::ScreenEnded() && !q7win::CloseRequested();
        q7win::ResumeScreens();
        if (endedByLink && result != MODSTATE_ENTER_GAME) {
            // Nothing to carry out or report: the next screen opens where the link went.
            sodium_memzero(params.szGamePassword, sizeof params.szGamePassword);
            lossShown = true;
            continue;
        }

        // A choice is carried out even when the link ended the screen at the same moment.
        ScreenReport report{screen++, result, &params, false, {}};
        report.signal = EndingSignal();
        std::string notice;
        bool left = false;
        if (result == MODSTATE_ENTER_GAME && !s_.reportOnly) {
            report.carriedOut = true;
            std::optional<Outcome> outcome = CarryOut(params, &left);
            if (outcome) report.outcome = std::move(*outcome);
            else report.outcome.error = "the player left before the answer came";
            const std::string name = Field(params.szGameName, sizeof params.szGameName);
            if (!left && !report.outcome.kept) notice = FailureNotice(params.dwRequest, name, report.outcome);
            if (report.outcome.kept)
                q7win::ShowBanner("The LAN game was lost before " + Quoted(name) +
                                  " was created: it opens on the next LAN game found");
        }
        std::printf("%s\n", FormatReport(report, s_.json).c_str());
        std::fflush(stdout);
        if (s_.entered)
            if (std::optional<EnteredGame> game = EnteredBy(report, *v.here, s_.player.name)) s_.entered(*game);
        // The password was needed for the request and its line's length only.
        sodium_memzero(params.szGamePassword, sizeof params.szGamePassword);
        if (result != MODSTATE_ENTER_GAME || left) return Ended();
        if (!notice.empty() && q7win::ShowNotice(notice, {"OK"}) < 0) {
            // The window closed on the notice: the program ends as it would on the screen.
            return Ended();
        }
    }
}

}  // namespace

std::string FailureNotice(uint32_t request, const std::string &gameName, const Outcome &outcome) {
    const char *verb = request == REQUEST_CREATE_GAME ? "create" : "join";
    std::string game = Quoted(gameName);
    if (!outcome.done)
        return std::string("Could not ") + verb + " " + game + ": the LAN server was lost (" +
               q7proto::PrintableText(outcome.error) + ")";
    if (outcome.status == q7proto::LAN_OK) return "";
    return std::string("Could not ") + verb + " " + game + ": " + q7proto::StatusText(outcome.status);
}

int RunScreens(const FlowSettings &settings, Link &link, const StartChatFn &startChat) {
    Flow flow(settings, link);
    return flow.Run(startChat);
}

}  // namespace q7fe
