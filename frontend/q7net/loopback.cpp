// The in-process transport: what the client sends is kept for the test to read.
#include <mutex>

#include "q7net_host.h"

namespace q7net {

// Stands in for a server by writing down what the client does, under one mutex, so a test can read
// it from another thread. The record outlives a Close, and the getters return copies that later
// sends do not change.
struct Loopback::State {
    mutable std::mutex lock;
    bool connected = false;
    std::vector<Bytes> sent;
    int connects = 0;
    int closes = 0;
    std::string host;
};

Loopback::Loopback() : state_(std::make_shared<State>()) {}

bool Loopback::Connect(const Q7NETCONNECTINFO &info) {
    std::lock_guard guard(state_->lock);
    state_->connected = true;
    ++state_->connects;
    state_->host = info.szServerHost;
    return true;
}

// The message is recorded before the connection flag is looked at, so one sent while disconnected
// still appears in Sent() although the caller gets false.
bool Loopback::Send(const Bytes &message) {
    std::lock_guard guard(state_->lock);
    state_->sent.push_back(message);
    return state_->connected;
}

void Loopback::Close() {
    std::lock_guard guard(state_->lock);
    state_->connected = false;
    ++state_->closes;
}

bool Loopback::Connected() const {
    std::lock_guard guard(state_->lock);
    return state_->connected;
}

// Leaves both counters alone, so Connects() and Closes() count calls by the client only.
void Loopback::SetConnected(bool connected) {
    std::lock_guard guard(state_->lock);
    state_->connected = connected;
}

std::vector<Bytes> Loopback::Sent() const {
    std::lock_guard guard(state_->lock);
    return state_->sent;
}

int Loopback::Connects() const {
    std::lock_guard guard(state_->lock);
    return state_->connects;
}

int Loopback::Closes() const {
    std::lock_guard guard(state_->lock);
    return state_->closes;
}

std::string Loopback::LastHost() const {
    std::lock_guard guard(state_->lock);
    return state_->host;
}

}  // namespace q7net
