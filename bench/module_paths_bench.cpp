// The module's hot paths, each against its floor in the same run. A floor is
// the least work that gives the same result, written plainly here; where a
// ratio is against our own code instead, its label says so.
//
//   idle_pass        one sIdle call while attached, with no message waiting and
//                    no timer due: one pass of one fetch and two tick reads;
//   idle_floor       those two tick reads and that one fetch, and nothing else;
//   list_cycle/N     N AddToGameList calls (each searching the collection for
//                    its wGameId) and the end marker, which publishes the N
//                    games into the list box through the toolkit;
//   collect/N, publish/N   the two halves of list_cycle/N, apart;
//   collect_floor/N  the module's own linear duplicate search and 53-byte
//                    stores, bare (the search is what the game list is defined
//                    to make, so this is the floor of the module as written);
//   collect_table_floor/N  the least work that keeps the same entries: a table
//                    indexed by wGameId says whether an id was seen this cycle;
//   publish_floor/N  the same N (name, list number) text pairs appended to a
//                    fresh vector: what any list of N texts has to build;
//   cycle_floor/N    collect_table_floor and publish_floor back to back;
//   cycle_floor_linear/N   the same with the module's linear search;
//   publish_toolkit/N      the toolkit calls a publish of N games makes
//                    (clear, then per game: add the line, ask its number, put
//                    the list number in column 1), with nothing of the module:
//                    our own code, shown to split the publish, not a floor;
//   toolkit_call/... one journaled toolkit call that does nothing (a column
//                    text for a line that does not exist), against one that
//                    keeps no journal (the last line's number): what a
//                    journaled call still costs while the journal is off;
//   gate_join_select/N     the join OK button's callback with N displayed
//                    games and a name that none bears, so the lookup runs
//                    through all of them (as a match on the last would);
//   lookup_floor/N   the same N name comparisons, bare.
//
// The module is called through its static library, over the real host
// libraries: the toolkit's control model, the client's message queue, the
// string table. The network is the in-process loopback.
//
// --ratios_out=FILE (before the benchmark library's own flags) also writes the
// comparisons as tab-separated values for the charts.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "frontend/q7host/q7host.h"
#include "frontend/q7net/q7net_host.h"
#include "frontend/q7win/q7win_host.h"
#include "host/q7lang.h"
#include "host/q7net.h"
#include "host/q7win.h"
#include "join/game_list.h"
#include "join/join_screen.h"
#include "link/server_messages.h"
#include "module/module_entry.h"

namespace {

constexpr uint32_t kTestTicks = 10000000;
constexpr int kSizes[] = {10, 100, 1000};
// Shares its first 9 bytes with every game's name, as a typed name might.
constexpr char kMissingName[] = "LAN game 9999";

INIT_PARAMS gParams;

// The join half as a running screen has it: string table open, controls made,
// the module's record pointer set, the loopback network, the test clock.
class JoinHalf {
public:
    JoinHalf() {
        q7host::ResetAll();
        q7host::JournalEnable(false);
        q7host::ArchiveSetFolder(q7host::JoinPath(q7host::ProgramFolder(), "data"));
        q7host::UseTestClock(kTestTicks);
        net_ = q7net::UseLoopback();
        net_->SetConnected(true);
        std::memset(&gParams, 0, sizeof gParams);
        gptParams = &gParams;
        tableOpen_ = StrNewTable(Q7WinArchiveGetArchive()) != 0;
        Q7WinCreateParent();
        CreateJoinGameWindows();
    }
    ~JoinHalf() {
        DestroyJoinGameWindows();
        if (tableOpen_) StrDeleteTable();
        Q7WinCloseParent();
        q7host::UseRealClock();
    }
    bool Ready() const { return tableOpen_ && sghJoinGameList && sghJoinGameName; }
    size_t Sent() const { return net_->Sent().size(); }

private:
    std::shared_ptr<q7net::Loopback> net_;
    bool tableOpen_ = false;
};

std::vector<Q7NETSRVTCPJOINENTRY> MakeGames(int n) {
    std::vector<Q7NETSRVTCPJOINENTRY> games(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Q7NETSRVTCPJOINENTRY &e = games[static_cast<size_t>(i)];
        std::memset(&e, 0, sizeof e);
        e.bMsgType = SYSMSG_JOINENTRY;
        std::snprintf(e.szGameName, sizeof e.szGameName, "LAN game %04d", i % 10000);
        std::snprintf(e.szGameDesc, sizeof e.szGameDesc, "announced game number %d", i % 10000);
        e.wListNumber = static_cast<uint16_t>(i % 9);
        e.wGameId = static_cast<uint16_t>(i + 1);
    }
    return games;
}

Q7NETSRVTCPJOINENTRY EndMarker() {
    Q7NETSRVTCPJOINENTRY e;
    std::memset(&e, 0, sizeof e);
    e.bMsgType = SYSMSG_JOINENTRY;
    e.wGameId = GAME_ID_END_MARKER;
    return e;
}

// One whole list answer, as the dispatch hands it over.
void CollectAndPublish(const std::vector<Q7NETSRVTCPJOINENTRY> &games, const Q7NETSRVTCPJOINENTRY &marker) {
    sgnGameListEntries = 0;  // what JoinGameListRebuildStart does, less its one-byte send
    for (const Q7NETSRVTCPJOINENTRY &e : games) AddToGameList(&e);
    AddToGameList(&marker);
}

size_t ListLines() {
    std::optional<q7win::ControlView> box = q7win::Control(sghJoinGameList);
    return box ? box->lines.size() : 0;
}

// --- idle pass ----------------------------------------------------------

void IdlePass(benchmark::State &state, bool realClock) {
    JoinHalf half;
    if (!half.Ready()) return state.SkipWithError("the join half could not be made");
    if (realClock) q7host::UseRealClock();
    gfAttachedToServer = 1;
    sIdle(0);  // fires whatever is due, so that under the test clock no pass below fires a timer
    if (q7net::QueueLength() != 0) return state.SkipWithError("a message is waiting");
    uint64_t fetches = q7net::FetchCalls();
    size_t sent = half.Sent();
    for (auto _ : state) sIdle(0);
    uint64_t passes = q7net::FetchCalls() - fetches;
    uint64_t calls = static_cast<uint64_t>(state.iterations());
    state.counters["extra_passes"] = static_cast<double>(passes - calls);
    state.counters["list_requests"] = static_cast<double>(half.Sent() - sent);
    if (!realClock && (passes != calls || half.Sent() != sent))
        state.SkipWithError("a timer fired under the standing test clock");
    gfAttachedToServer = 0;
}

void IdleFloor(benchmark::State &state, bool realClock) {
    JoinHalf half;
    if (!half.Ready()) return state.SkipWithError("the join half could not be made");
    if (realClock) q7host::UseRealClock();
    if (q7net::QueueLength() != 0) return state.SkipWithError("a message is waiting");
    uint8_t abBuffer[SERVER_MESSAGE_MAX];
    for (auto _ : state) {
        uint32_t first = GetTickCount();
        benchmark::DoNotOptimize(first);
        uint32_t second = GetTickCount();
        benchmark::DoNotOptimize(second);
        int nLength = Q7NetGetCltSysMsg(abBuffer, SERVER_MESSAGE_MAX);
        benchmark::DoNotOptimize(nLength);
    }
}

// --- list cycle ---------------------------------------------------------

void ListCycle(benchmark::State &state, int n, bool withSelection) {
    JoinHalf half;
    if (!half.Ready()) return state.SkipWithError("the join half could not be made");
    std::vector<Q7NETSRVTCPJOINENTRY> games = MakeGames(n);
    Q7NETSRVTCPJOINENTRY marker = EndMarker();
    int selected = n / 2;
    if (withSelection) {
        CollectAndPublish(games, marker);
        Q7WinTextBoxSetSelectedNum(sghJoinGameList, selected);
    }
    for (auto _ : state) CollectAndPublish(games, marker);
    if (sgnDisplayedGameListEntries != n || ListLines() != static_cast<size_t>(n))
        return state.SkipWithError("the list box does not show every game");
    if (withSelection && Q7WinTextBoxGetSelectedNum(sghJoinGameList) != selected)
        return state.SkipWithError("the selection was not kept");
    state.counters["games"] = n;
}

void Collect(benchmark::State &state, int n) {
    JoinHalf half;
    if (!half.Ready()) return state.SkipWithError("the join half could not be made");
    std::vector<Q7NETSRVTCPJOINENTRY> games = MakeGames(n);
    for (auto _ : state) {
        sgnGameListEntries = 0;
        for (const Q7NETSRVTCPJOINENTRY &e : games) AddToGameList(&e);
    }
    if (sgnGameListEntries != n) return state.SkipWithError("not every game was collected");
}

void Publish(benchmark::State &state, int n) {
    JoinHalf half;
    if (!half.Ready()) return state.SkipWithError("the join half could not be made");
    std::vector<Q7NETSRVTCPJOINENTRY> games = MakeGames(n);
    sgnGameListEntries = 0;
    for (const Q7NETSRVTCPJOINENTRY &e : games) AddToGameList(&e);
    for (auto _ : state) JoinGameListRebuildEnd();
    if (ListLines() != static_cast<size_t>(n)) return state.SkipWithError("the list box does not show every game");
}

// Per entry, a linear search of the entries kept so far for its wGameId, then
// the entry stored whole. Returns how many were kept.
int LinearCollect(const std::vector<Q7NETSRVTCPJOINENTRY> &games, std::vector<Q7NETSRVTCPJOINENTRY> &kept) {
    int count = 0;
    for (const Q7NETSRVTCPJOINENTRY &e : games) {
        const Q7NETSRVTCPJOINENTRY *probe = &e;
        benchmark::DoNotOptimize(probe);
        bool seen = false;
        for (int i = 0; i < count; ++i) {
            if (kept[static_cast<size_t>(i)].wGameId == probe->wGameId) {
                seen = true;
                break;
            }
        }
        if (!seen) std::memcpy(&kept[static_cast<size_t>(count++)], probe, sizeof *probe);
    }
    return count;
}

// The same entries kept, each id looked up in a table indexed by wGameId that
// holds the cycle that last saw it (so it is never cleared).
class IdTable {
public:
    IdTable() : stamp_(65536, 0) {}
    int Collect(const std::vector<Q7NETSRVTCPJOINENTRY> &games, std::vector<Q7NETSRVTCPJOINENTRY> &kept) {
        ++cycle_;
        int count = 0;
        for (const Q7NETSRVTCPJOINENTRY &e : games) {
            const Q7NETSRVTCPJOINENTRY *probe = &e;
            benchmark::DoNotOptimize(probe);
            uint32_t &seen = stamp_[probe->wGameId];
            if (seen == cycle_) continue;
            seen = cycle_;
            std::memcpy(&kept[static_cast<size_t>(count++)], probe, sizeof *probe);
        }
        return count;
    }

private:
    std::vector<uint32_t> stamp_;
    uint32_t cycle_ = 0;
};

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// The N (name, list number) texts appended to a fresh vector.
TextPairs PublishPairs(const std::vector<Q7NETSRVTCPJOINENTRY> &kept, int count) {
    TextPairs list;
    for (int i = 0; i < count; ++i) {
        const Q7NETSRVTCPJOINENTRY &e = kept[static_cast<size_t>(i)];
        char number[8];
        char *end = std::to_chars(number, number + sizeof number, e.wListNumber).ptr;
        list.emplace_back(std::string(e.szGameName, strnlen(e.szGameName, sizeof e.szGameName)),
                          std::string(number, end));
    }
    return list;
}

bool PairsMatch(const TextPairs &list, const std::vector<Q7NETSRVTCPJOINENTRY> &games) {
    if (list.size() != games.size()) return false;
    for (size_t i = 0; i < games.size(); ++i)
        if (list[i].first != games[i].szGameName || list[i].second != std::to_string(games[i].wListNumber))
            return false;
    return true;
}

void CollectFloor(benchmark::State &state, int n) {
    std::vector<Q7NETSRVTCPJOINENTRY> games = MakeGames(n);
    std::vector<Q7NETSRVTCPJOINENTRY> kept(static_cast<size_t>(n));
    int count = 0;
    for (auto _ : state) {
        count = LinearCollect(games, kept);
        benchmark::ClobberMemory();
    }
    if (count != n) return state.SkipWithError("not every game was kept");
}

void CollectTableFloor(benchmark::State &state, int n) {
    std::vector<Q7NETSRVTCPJOINENTRY> games = MakeGames(n);
    std::vector<Q7NETSRVTCPJOINENTRY> kept(static_cast<size_t>(n));
    IdTable table;
    int count = 0;
    for (auto _ : state) {
        count = table.Collect(games, kept);
        benchmark::ClobberMemory();
    }
    if (count != n) return state.SkipWithError("not every game was kept");
    games.push_back(games.front());  // a repeated id must be dropped
    if (table.Collect(games, kept) != n) return state.SkipWithError("a repeated id was kept");
}

void PublishFloor(benchmark::State &state, int n) {
    std::vector<Q7NETSRVTCPJOINENTRY> games = MakeGames(n);
    TextPairs list;
    for (auto _ : state) {
        list = PublishPairs(games, n);
        benchmark::DoNotOptimize(list.data());
    }
    if (!PairsMatch(list, games)) return state.SkipWithError("the pairs differ from the games");
}

void CycleFloor(benchmark::State &state, int n, bool linear) {
    std::vector<Q7NETSRVTCPJOINENTRY> games = MakeGames(n);
    std::vector<Q7NETSRVTCPJOINENTRY> kept(static_cast<size_t>(n));
    IdTable table;
    TextPairs list;
    for (auto _ : state) {
        int count = linear ? LinearCollect(games, kept) : table.Collect(games, kept);
        list = PublishPairs(kept, count);
        benchmark::DoNotOptimize(list.data());
    }
    if (!PairsMatch(list, games)) return state.SkipWithError("the pairs differ from the games");
}

// What the toolkit does for a publish of n games, called directly.
void PublishToolkit(benchmark::State &state, int n) {
    JoinHalf half;
    if (!half.Ready()) return state.SkipWithError("the join half could not be made");
    std::vector<Q7NETSRVTCPJOINENTRY> games = MakeGames(n);
    std::vector<std::string> numbers;
    for (const Q7NETSRVTCPJOINENTRY &e : games) numbers.push_back(std::to_string(e.wListNumber));
    HCHILDDATA box = sghJoinGameList;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Q7WinTextBoxGetSelectedLine(box));
        Q7WinClearTextBox(box);
        for (size_t i = 0; i < games.size(); ++i) {
            Q7WinTextBoxAddLineUTF(box, games[i].szGameName);
            int line = Q7WinTextBoxGetLastLineNum(box);
            Q7WinTextBoxAddColumnTextUTF(box, numbers[i].c_str(), line, 1);
        }
    }
    if (ListLines() != static_cast<size_t>(n)) return state.SkipWithError("the list box does not show every game");
}

void ToolkitJournaledNoop(benchmark::State &state) {
    JoinHalf half;
    if (!half.Ready()) return state.SkipWithError("the join half could not be made");
    for (auto _ : state) Q7WinTextBoxAddColumnTextUTF(sghJoinGameList, "7", 5000, 1);
    if (ListLines() != 0) return state.SkipWithError("a line appeared");
}

void ToolkitUnjournaled(benchmark::State &state) {
    JoinHalf half;
    if (!half.Ready()) return state.SkipWithError("the join half could not be made");
    for (auto _ : state) benchmark::DoNotOptimize(Q7WinTextBoxGetLastLineNum(sghJoinGameList));
}

// --- join lookup --------------------------------------------------------

void GateJoin(benchmark::State &state, int n) {
    JoinHalf half;
    if (!half.Ready()) return state.SkipWithError("the join half could not be made");
    CollectAndPublish(MakeGames(n), EndMarker());
    Q7WinEditBoxSetStringUTF(sghJoinGameName, kMissingName);
    Q7WinEditBoxSetStringUTF(sghJoinGamePassword, "tide");
    int joined = 0;
    for (auto _ : state) {
        joined |= GateJoinSelect(nullptr);
        benchmark::DoNotOptimize(joined);
    }
    if (joined || !sghJoinGameList) return state.SkipWithError("a game was joined");
    if (sgnDisplayedGameListEntries != n) return state.SkipWithError("the displayed table is not whole");
    if (gParams.dwRequest != REQUEST_JOIN_GAME || std::strcmp(gParams.szGameName, kMissingName) != 0 ||
        std::strcmp(gParams.szGamePassword, "tide") != 0)
        return state.SkipWithError("the request was not written");
}

void LookupFloor(benchmark::State &state, int n) {
    std::vector<Q7NETSRVTCPJOINENTRY> games = MakeGames(n);
    char szName[256] = {};
    std::strcpy(szName, kMissingName);
    int found = 0;
    for (auto _ : state) {
        const char *name = szName;
        benchmark::DoNotOptimize(name);
        int match = -1;
        for (int i = 0; i < n; ++i) {
            if (std::strcmp(games[static_cast<size_t>(i)].szGameName, name) == 0) {
                match = i;
                break;
            }
        }
        found |= match + 1;
        benchmark::DoNotOptimize(found);
    }
    if (found) return state.SkipWithError("the missing name was found");
}

std::string Sized(const char *name, long value) { return std::string(name) + "/" + std::to_string(value); }

void RegisterAll() {
    using q7bench::AddMinimum;
    AddMinimum(benchmark::RegisterBenchmark("idle_pass/test_clock", IdlePass, false));
    AddMinimum(benchmark::RegisterBenchmark("idle_floor/test_clock", IdleFloor, false));
    AddMinimum(benchmark::RegisterBenchmark("idle_pass/real_clock", IdlePass, true));
    AddMinimum(benchmark::RegisterBenchmark("idle_floor/real_clock", IdleFloor, true));
    AddMinimum(benchmark::RegisterBenchmark("toolkit_call/journaled_noop", ToolkitJournaledNoop));
    AddMinimum(benchmark::RegisterBenchmark("toolkit_call/unjournaled", ToolkitUnjournaled));
    for (int n : kSizes) {
        auto us = [](benchmark::internal::Benchmark *b) {
            b->Unit(benchmark::kMicrosecond);
            q7bench::AddMinimum(b);
        };
        us(benchmark::RegisterBenchmark(Sized("list_cycle", n).c_str(), ListCycle, n, false));
        us(benchmark::RegisterBenchmark(Sized("list_cycle_selected", n).c_str(), ListCycle, n, true));
        us(benchmark::RegisterBenchmark(Sized("collect", n).c_str(), Collect, n));
        us(benchmark::RegisterBenchmark(Sized("publish", n).c_str(), Publish, n));
        us(benchmark::RegisterBenchmark(Sized("collect_floor", n).c_str(), CollectFloor, n));
        us(benchmark::RegisterBenchmark(Sized("collect_table_floor", n).c_str(), CollectTableFloor, n));
        us(benchmark::RegisterBenchmark(Sized("publish_floor", n).c_str(), PublishFloor, n));
        us(benchmark::RegisterBenchmark(Sized("cycle_floor", n).c_str(), CycleFloor, n, false));
        us(benchmark::RegisterBenchmark(Sized("cycle_floor_linear", n).c_str(), CycleFloor, n, true));
        us(benchmark::RegisterBenchmark(Sized("publish_toolkit", n).c_str(), PublishToolkit, n));
        AddMinimum(benchmark::RegisterBenchmark(Sized("gate_join_select", n).c_str(), GateJoin, n));
        AddMinimum(benchmark::RegisterBenchmark(Sized("lookup_floor", n).c_str(), LookupFloor, n));
    }
}

std::vector<q7bench::Comparison> Comparisons() {
    std::vector<q7bench::Comparison> out = {
        {"idle pass, test clock", "idle_pass/test_clock", "idle_floor/test_clock"},
        {"idle pass, real clock", "idle_pass/real_clock", "idle_floor/real_clock"},
        {"toolkit call with a journal line, journal off", "toolkit_call/journaled_noop", "toolkit_call/unjournaled"},
    };
    for (int n : kSizes) {
        std::string games = std::to_string(n);
        out.push_back({"list cycle of " + games + " vs table + vector", Sized("list_cycle", n), Sized("cycle_floor", n)});
        out.push_back({"  same vs linear search + vector", Sized("list_cycle", n), Sized("cycle_floor_linear", n)});
        out.push_back({"  a line selected vs table + vector", Sized("list_cycle_selected", n), Sized("cycle_floor", n)});
        out.push_back({"  collect vs the same linear search", Sized("collect", n), Sized("collect_floor", n)});
        out.push_back({"  collect vs a table by game id", Sized("collect", n), Sized("collect_table_floor", n)});
        out.push_back({"  publish vs a vector of text pairs", Sized("publish", n), Sized("publish_floor", n)});
        out.push_back({"  publish vs its toolkit calls (ours)", Sized("publish", n), Sized("publish_toolkit", n)});
        out.push_back({"  toolkit calls vs a vector of pairs", Sized("publish_toolkit", n), Sized("publish_floor", n)});
        out.push_back({"GateJoinSelect over " + games + " vs bare scan", Sized("gate_join_select", n),
                       Sized("lookup_floor", n)});
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    std::string ratiosOut;
    const std::string flag = "--ratios_out=";
    if (argc > 1 && std::string(argv[1]).rfind(flag, 0) == 0) {
        ratiosOut = std::string(argv[1]).substr(flag.size());
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    RegisterAll();
    q7bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout << "\n";
    q7bench::PrintComparisons(reporter, Comparisons(), std::cout);
    std::cout << std::flush;
    if (!ratiosOut.empty()) {
        std::ofstream file(ratiosOut);
        q7bench::WriteComparisons(reporter, Comparisons(), file);
        if (!file) std::cerr << "q7bench_module: cannot write " << ratiosOut << "\n";
    }
    benchmark::Shutdown();
    return reporter.AnyFailed() ? 1 : 0;
}
