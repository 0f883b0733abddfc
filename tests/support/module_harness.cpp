// The test host around the real module.
#include "module_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>


namespace q7test {
std::string Module::Path() { return q7host::JoinPath(q7host::ProgramFolder(), q7host::ModuleFileName()); }

Module::Module() {
    std::string error;
    handle_ = q7host::LoadLibraryFile(Path(), &error);
    if (!handle_) ADD_FAILURE() << error;
    if (handle_) query_ = reinterpret_cast<_STDINT *(*)()>(q7host::FindSymbol(handle_, "QueryInterface"));
    if (!handle_ || !query_) throw std::runtime_error("cannot load the module from " + Path());
    if (!q7host::RouteModuleTicks(handle_)) ADD_FAILURE() << "the module's tick reads could not be routed to the test clock";
}

Module::~Module() { q7host::FreeLibraryFile(handle_); }

_STDINT *Module::QueryInterface() const { return query_(); }

int32_t Module::StartChat(INIT_PARAMS *params) const { return QueryInterface()->pfnStartChat(params); }

q7net::Bytes Attached() { return {SYSMSG_ATTACHED}; }
q7net::Bytes Detached() { return {SYSMSG_DETACHED}; }
q7net::Bytes Message(std::initializer_list<uint8_t> bytes) { return bytes; }

q7net::Bytes Entry(const std::string &name, uint16_t gameId, uint16_t listNumber, const std::string &desc) {
    Q7NETSRVTCPJOINENTRY entry{};
    entry.bMsgType = SYSMSG_JOINENTRY;
    std::memcpy(entry.szGameName, name.data(), std::min(name.size(), sizeof entry.szGameName));
    std::memcpy(entry.szGameDesc, desc.data(), std::min(desc.size(), sizeof entry.szGameDesc));
    entry.wListNumber = listNumber;
    entry.wGameId = gameId;
    const auto *bytes = reinterpret_cast<const uint8_t *>(&entry);
    return q7net::Bytes(bytes, bytes + sizeof entry);
}

q7net::Bytes EndMarker() { return Entry("", GAME_ID_END_MARKER); }

std::string Host::DataFolder() { return q7host::JoinPath(q7host::ProgramFolder(), "data"); }

Host::Host() {
    q7host::ResetAll();
    q7host::ArchiveSetFolder(DataFolder());
    q7host::UseTestClock(kStartTicks);
    q7host::JournalEnable(true);
    net = q7net::UseLoopback();
    module = std::make_unique<Module>();
}

Host::~Host() {
    q7win::StopScript();
    module.reset();
    q7host::JournalEnable(false);
    q7host::ResetAll();
}

int32_t Host::Run() {
    if (!script.steps.empty()) q7win::RunScript(script);
    script = q7win::Script{};
    return module->StartChat(&params);
}

int32_t Host::RunAttached() {
    q7win::Step attach;
    attach.op = q7win::Step::Op::Call;
    attach.call = [] { q7net::Deliver(Attached()); };
    script.steps.insert(script.steps.begin(), attach);
    return Run();
}

std::vector<std::string> Host::Journal(const std::vector<std::string> &names) const {
    std::vector<std::string> out;
    for (const std::string &line : q7host::JournalLines()) {
        std::string first = line.substr(0, line.find(' '));
        if (names.empty() || std::find(names.begin(), names.end(), first) != names.end()) out.push_back(line);
    }
    return out;
}

void Host::UseArchive(const std::string &folder) const { q7host::ArchiveSetFolder(folder); }

void ExpectScriptDone() {
    EXPECT_EQ(q7win::ScriptFailure(), "");
    EXPECT_TRUE(q7win::ScriptDone());
}

}  // namespace q7test
