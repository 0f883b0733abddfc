// Drives the real module through StartChat with the headless host: the
// loopback network, the test clock, the journal and a script of player input.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/keltod/keltod_host.h"
#include "frontend/q7host/q7host.h"
#include "frontend/q7net/q7net_host.h"
#include "frontend/q7win/q7win_host.h"
#include "link/server_messages.h"
#include "module/module_entry.h"

namespace q7test {

// The built module, loaded by name from beside the test program. Each
// instance loads it afresh, so its statics are those of a just-loaded library.
class Module {
public:
    Module();
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    _STDINT *QueryInterface() const;
    int32_t StartChat(INIT_PARAMS *params) const;
    void *Handle() const { return handle_; }
    static std::string Path();   // the module's file beside the running program

private:
    void *handle_ = nullptr;
    _STDINT *(*query_)() = nullptr;
};

// Server messages as the LAN server sends them.
q7net::Bytes Attached();
q7net::Bytes Detached();
q7net::Bytes Message(std::initializer_list<uint8_t> bytes);
// A 53-byte game entry. The name and description are copied without their
// terminating zero when they fill the field.
q7net::Bytes Entry(const std::string &name, uint16_t gameId, uint16_t listNumber = 0, const std::string &desc = "");
q7net::Bytes EndMarker();

// The window point a player clicks to hit a control of the given descriptor
// values (y is the bottom edge).
struct Point {
    int x, y;
};
inline Point CenterOf(int x, int y, int w, int h) { return {x + w / 2, y - h / 2}; }

// One test's host: reset, the archive at the test build's data folder, the
// test clock at kStartTicks, the journal on, a fresh loopback network and a
// freshly loaded module.
class Host {
public:
    static constexpr uint32_t kStartTicks = 1000000;

    Host();
    ~Host();

    // Runs one screen: installs the script (if it has steps), calls StartChat.
    int32_t Run();
    // As Run, for a screen that has to wait for attachment: the server attaches first.
    int32_t RunAttached();

    // The journal lines whose first word is one of the names ("" = all lines).
    std::vector<std::string> Journal(const std::vector<std::string> &names = {}) const;
    // What the module sent, one message per element.
    std::vector<q7net::Bytes> Sent() const { return net->Sent(); }
    void Serve(const q7net::Bytes &message) const { q7net::Deliver(message); }

    // Points the archive at a folder of the test's own (e.g. one without a string table).
    void UseArchive(const std::string &folder) const;
    static std::string DataFolder();   // the shipped archive beside the test program

    std::shared_ptr<q7net::Loopback> net;
    INIT_PARAMS params{};
    q7win::Script script;
    std::unique_ptr<Module> module;
};

// Fails the current test when the script did not run to its end cleanly.
void ExpectScriptDone();

}  // namespace q7test
