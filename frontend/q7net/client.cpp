// Q7Net: the client calls over a transport, and the queue of server messages.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>

#include "../q7host/q7host.h"
#include "list_answers.h"
#include "q7net_host.h"

namespace q7net {
namespace {

constexpr uint8_t kListRequest = 3;
// The screen asks for the list as its join half is made only when its last
// such request is this old; every request it makes passes through here.
constexpr uint32_t kScreenListPeriodMs = 5000;

struct Client {
    std::mutex lock;
    std::deque<Bytes> queue;
    uint64_t fetches = 0;
    std::shared_ptr<Transport> transport;
    bool dropSuperseded = false;
    detail::ListAnswers answers;
    bool listAsked = false;             // a list request went out ...
    uint32_t listAskedAt = 0;           // ... at this tick
};

Client &Get() {
    static Client *client = [] {
        auto *c = new Client;
        c->transport = std::make_shared<Loopback>();
        q7host::SetMessagesWaitingProbe([] { return QueueLength(); });
        q7host::OnReset([] {
            // A test may have put a probe of its own in the queue's place.
            q7host::SetMessagesWaitingProbe([] { return QueueLength(); });
            DropSupersededListAnswers(false);
            UseLoopback();
            std::lock_guard guard(Get().lock);
            Get().listAsked = false;
        });
        return c;
    }();
    return *client;
}

std::shared_ptr<Transport> CurrentTransport() {
    std::lock_guard guard(Get().lock);
    return Get().transport;
}

void ClearQueue() {
    std::lock_guard guard(Get().lock);
    Get().queue.clear();
    Get().answers.Reset();
}

std::string Hex(const uint8_t *bytes, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// A list request, as the screen's own: what is left of earlier answers goes.
bool AskForTheList(Transport &transport) {
    {
        std::lock_guard guard(Get().lock);
        Client &c = Get();
        if (c.dropSuperseded) c.answers.RequestSent(c.queue);
        c.listAsked = true;
        c.listAskedAt = q7host::Ticks();
    }
    return transport.Send(Bytes{kListRequest});
}

// A screen that opens within the period of the last list request would not
// ask for the list until its idle timer comes round, up to five seconds on;
// after a longer pause it asks as it opens, and then the client need not.
bool ScreenWouldWaitForTheList() {
    std::lock_guard guard(Get().lock);
    return Get().listAsked && q7host::Ticks() - Get().listAskedAt < kScreenListPeriodMs;
}

}  // namespace

void SetTransport(std::shared_ptr<Transport> transport) {
    if (!transport) transport = std::make_shared<Loopback>();
    {
        std::lock_guard guard(Get().lock);
        Get().transport = std::move(transport);
        Get().fetches = 0;
    }
    ClearQueue();
}

std::shared_ptr<Loopback> UseLoopback() {
    auto loopback = std::make_shared<Loopback>();
    SetTransport(loopback);
    return loopback;
}

bool Deliver(const Bytes &message) {
    if (message.empty()) return false;
    return DeliverUnchecked(message);
}

bool DeliverUnchecked(const Bytes &message) {
    if (message.size() > Q7NET_MAX_MESSAGE) return false;
    bool first = false;
    {
        std::lock_guard guard(Get().lock);
        Client &c = Get();
        // Full first: a refused message comes again, and Keep must see it once.
        if (c.queue.size() >= kQueueCap) return false;
        if (c.dropSuperseded && !c.answers.Keep(message)) return true;
        first = c.queue.empty();
        c.queue.push_back(message);
    }
    q7host::SignalWake();
    // The window sleeps in its own event wait, which only this wakes.
    if (first) q7host::SignalQueueFilled();
    return true;
}

void DropSupersededListAnswers(bool fOn) {
    std::lock_guard guard(Get().lock);
    Get().dropSuperseded = fOn;
    Get().answers.Reset();
}

namespace {
std::atomic<uint64_t> lostConnections{0};
}  // namespace

uint64_t ConnectionsLost() { return lostConnections.load(); }
void CountLostConnection() { ++lostConnections; }

size_t QueueLength() {
    std::lock_guard guard(Get().lock);
    return Get().queue.size();
}

uint64_t FetchCalls() {
    std::lock_guard guard(Get().lock);
    return Get().fetches;
}

}  // namespace q7net

using namespace q7net;

extern "C" int Q7NetGetRemoteConnection(void) {
    int connected = CurrentTransport()->Connected() ? 1 : 0;
    q7host::Journal("Q7NetGetRemoteConnection -> " + std::to_string(connected));
    return connected;
}

extern "C" int Q7NetClientInit(int nReserved, void *ptConnectInfo) {
    ClearQueue();
    Q7NETCONNECTINFO info{};
    if (ptConnectInfo) info = *static_cast<const Q7NETCONNECTINFO *>(ptConnectInfo);
    info.szServerHost[sizeof info.szServerHost - 1] = '\0';
    info.szPlayerName[sizeof info.szPlayerName - 1] = '\0';
    std::shared_ptr<Transport> transport = CurrentTransport();
    bool ok = ptConnectInfo && transport->Connect(info);
    bool listed = ok && transport->ListsOnOpen() && ScreenWouldWaitForTheList() && AskForTheList(*transport);
    // The block's address too: a caller must pass its own block, not a copy.
    char block[2 + 2 * sizeof(void *) + 1];
    std::snprintf(block, sizeof block, "%#llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ptConnectInfo)));
    q7host::Journal("Q7NetClientInit " + std::to_string(nReserved) + " " + block + " " + info.szServerHost + ":" +
                    std::to_string(info.wServerPort) + " -> " + (ok ? "1" : "0") + (listed ? ", list asked for" : ""));
    return ok ? 1 : 0;
}

extern "C" int Q7NetGetCltSysMsg(uint8_t *pBuffer, int nLength) {
    for (;;) {
        Bytes message;
        {
            std::lock_guard guard(Get().lock);
            ++Get().fetches;
            if (Get().queue.empty()) return -1;
            message = std::move(Get().queue.front());
            Get().queue.pop_front();
        }
        if (!pBuffer || nLength < 0 || message.size() > static_cast<size_t>(nLength)) {
            q7host::Journal("Q7NetGetCltSysMsg dropped " + std::to_string(message.size()));
            continue;
        }
        std::copy(message.begin(), message.end(), pBuffer);
        if (q7host::JournalEnabled())
            q7host::Journal("Q7NetGetCltSysMsg -> " + std::to_string(message.size()) +
                            (message.empty() ? std::string() : " type " + std::to_string(message[0])));
        return static_cast<int>(message.size());
    }
}

extern "C" int Q7NetSendToServer(int nReserved, const void *pBytes, int nLength) {
    if (!pBytes || nLength < 1 || nLength > Q7NET_MAX_MESSAGE) {
        q7host::Journal("Q7NetSendToServer refused length " + std::to_string(nLength));
        return 0;
    }
    const auto *bytes = static_cast<const uint8_t *>(pBytes);
    q7host::Journal("Q7NetSendToServer " + std::to_string(nReserved) + " " + Hex(bytes, nLength));
    std::shared_ptr<Transport> transport = CurrentTransport();
    if (nLength == 1 && bytes[0] == kListRequest) return AskForTheList(*transport) ? 1 : 0;
    return transport->Send(Bytes(bytes, bytes + nLength)) ? 1 : 0;
}

extern "C" void Q7NetClientClose(void) {
    q7host::Journal("Q7NetClientClose");
    CurrentTransport()->Close();
    ClearQueue();
}
