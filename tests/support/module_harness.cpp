// The test host around the real module.
#include "module_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace q7test {
namespace {

std::string ProgramFolder() {
#if defined(_WIN32)
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/"));
#else
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string s(path, n > 0 ? n : 0);
    return s.substr(0, s.find_last_of('/'));
#endif
}

}  // namespace

std::string Module::Path() {
#if defined(_WIN32)
    return ProgramFolder() + "\\Q7MultiLAN.dll";
#else
    return ProgramFolder() + "/Q7MultiLAN.so";
#endif
}

Module::Module() {
#if defined(_WIN32)
    handle_ = LoadLibraryA(Path().c_str());
    if (handle_) query_ = reinterpret_cast<_STDINT *(*)()>(GetProcAddress(static_cast<HMODULE>(handle_), "QueryInterface"));
#else
    handle_ = dlopen(Path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) ADD_FAILURE() << dlerror();
    if (handle_) query_ = reinterpret_cast<_STDINT *(*)()>(dlsym(handle_, "QueryInterface"));
#endif
    if (!handle_ || !query_) throw std::runtime_error("cannot load the module from " + Path());
    if (!q7host::RouteModuleTicks(handle_)) ADD_FAILURE() << "the module's tick reads could not be routed to the test clock";
}

Module::~Module() {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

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

std::string Host::DataFolder() {
#if defined(_WIN32)
    return ProgramFolder() + "\\data";
#else
    return ProgramFolder() + "/data";
#endif
}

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
