// The one I/O thread of the front end: it owns the front end's own sockets
// (its connections to LAN servers, their connect attempts, the discovery
// socket) and runs the link's rules (link_rules.h) on them. Slow work (a
// password's key, starting or stopping the lobby hosted here) runs on a
// worker thread of its own and comes back as an event.
//
// In the player's settings folder the link keeps the servers the player has
// played on (known_servers.h), read and written on the I/O thread, and the
// player's identity key, which the lobby hosted here proves (read or made on
// the worker, as the lobby starts).
//
// The window's thread never waits on it: it posts requests, which return at
// once, and reads the published record (LinkView) and the requests' results
// on later turns of its loop; every change wakes the loop.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link_rules.h"
#include "secret.h"

namespace q7fe {

// The window's side of the link, so that the screen flow can be run against
// a link of a test's own.
class Link {
public:
    virtual ~Link() = default;
    virtual LinkView View() = 0;
    // Requests; each Create and Join has one result, taken once by its ticket.
    virtual uint64_t Create(const std::string &name, Secret password) = 0;
    virtual uint64_t Join(uint16_t gameId, const std::string &name, Secret password) = 0;
    virtual std::optional<Outcome> TakeResult(uint64_t ticket) = 0;
    virtual void Retry() = 0;
    virtual void ScreenLost(const std::string &why) = 0;
    virtual void Refresh() = 0;
    // trustNewIdentity: the browser's "Trust new identity" (LinkRules::ChooseServer).
    virtual void ChooseServer(const Destination &d, const std::string &what, bool trustNewIdentity) = 0;
    virtual void ChooseHost() = 0;
};

// The player's files the link uses.
struct PlayerFolder {
    // false: no server's identity is checked, and the lobby hosted here
    // proves a key made for each start (tests of the link itself).
    bool use = false;
    // The player's settings folder; empty (no home folder): what is learned
    // is kept for this run only, and the lobby proves a key of this run.
    std::string path;
};

class LinkThread : public Link {
public:
    LinkThread(LinkMode mode, Player player, SessionTiming timing = {}, PlayerFolder folder = {});
    // Stops the thread: connections close, the lobby hosted here stops.
    ~LinkThread() override;
    LinkThread(const LinkThread &) = delete;
    LinkThread &operator=(const LinkThread &) = delete;

    LinkView View() override;
    uint64_t Create(const std::string &name, Secret password) override;
    uint64_t Join(uint16_t gameId, const std::string &name, Secret password) override;
    std::optional<Outcome> TakeResult(uint64_t ticket) override;
    void Retry() override;
    void ScreenLost(const std::string &why) override;
    void Refresh() override;
    void ChooseServer(const Destination &d, const std::string &what, bool trustNewIdentity) override;
    void ChooseHost() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace q7fe
