// The I/O thread: the link's rules on Asio's sockets and timers, slow work
// on a worker, and the record the window's thread reads.
#include "link_thread.h"

#include <asio.hpp>
#include <sodium.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "cli/log_line.h"
#include "embedded_server.h"
#include "frontend/q7host/q7host.h"
#include "known_servers.h"
#include "protocol/identity_key.h"
#include "protocol/private_file.h"
#include "protocol/server_endpoints.h"
#include "protocol/staggered_connect.h"
#include "protocol/text_rule.h"

namespace q7fe {
namespace {

using Clock = std::chrono::steady_clock;
// How often the lobby hosted here is asked how many front ends it has.
constexpr auto kCountEvery = std::chrono::milliseconds(100);

void WakeWindow() {
    q7host::SignalWake();
    q7host::SignalQueueFilled();
}

// One thread for what takes long: jobs run in order; at the end the ones
// not begun are dropped, except those that must run (stopping a server).
class Worker {
public:
    // The thread starts while the constructor runs, so thread_ must stay the last member: Run uses
    // the lock, the condition and the queue at once, and members are built in the order they are
    // declared.
    Worker() : thread_([this] { Run(); }) {}
    // Blocks until the job now running has returned and the queued jobs marked mustRun have run.
    // The lock is let go before the join, since Run needs it to see stopping_ and finish.
    ~Worker() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> job, bool mustRun = false) {
        {
            std::lock_guard guard(lock_);
            jobs_.push_back({std::move(job), mustRun});
        }
        wake_.notify_all();
    }

private:
    void Run() {
        std::unique_lock guard(lock_);
        for (;;) {
            // An empty queue after this wait can only mean stopping_, so the thread ends once the
            // queue is drained, not as soon as it is told to stop.
            wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            // With stopping_ set and a key derivation and a server stop queued, the first is
            // dropped here, the second runs, and the next pass finds the queue empty and returns.
            if (stopping_ && !job.mustRun) continue;
            // Jobs run without the lock, so Post never waits for a slow one.
            guard.unlock();
            job.run();
            guard.lock();
        }
    }
    struct Job {
        std::function<void()> run;
        bool mustRun = false;
    };
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

// Handlers refer to the state by a plain pointer: the I/O thread and the
// worker end before it goes, and Asio destroys the handlers they never ran.
struct LinkThread::Impl {
    // The order of the members matters here: mode is copied from m before m is moved into rules,
    // and Book() reads folder, which must be built by then. The random source gives a number from
    // 0 up to but not including 1: the largest draw, 2^30 - 1, is divided by 2^30.
    Impl(LinkMode m, Player p, SessionTiming t, PlayerFolder f)
        : mode(m), folder(std::move(f)),
          rules(std::move(m), std::move(p), t, [] { return randombytes_uniform(1u << 30) / double(1u << 30); }, Book()),
          work(asio::make_work_guard(io)), wake(io), count(io), leaveDeadline(io) {}

    struct Socket {
        explicit Socket(asio::io_context &io) : socket(io), resolver(io) {}
        asio::ip::tcp::socket socket;
        asio::ip::tcp::resolver resolver;
        std::shared_ptr<q7proto::StaggeredConnect> connector;
        std::array<uint8_t, 4096> buffer{};
        // Messages waiting to go out, the front one being written. A deque keeps its elements in
        // place when more are pushed at the back, which the running write relies on, as Asio holds
        // only a pointer to the bytes.
        std::deque<q7proto::Bytes> out;
        bool writing = false;
        // Set by Shut. A handler may already be queued with success when its socket is closed, so
        // cancelling is not enough and the handlers look at this flag first.
        bool closed = false;
    };

    const LinkMode mode;
    // Read by both the I/O thread and the worker without a lock, which holds only as long as it
    // stays const.
    const PlayerFolder folder;
    KnownServers known;  // the I/O thread's alone, read as it starts
    LinkRules rules;  // the I/O thread's alone
    // First, so that it goes last: what its handlers hold goes with it.
    asio::io_context io;
    // Keeps io.run() from returning while no handler is pending; Stop gives it up.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::steady_timer wake;
    asio::steady_timer count;
    asio::steady_timer leaveDeadline;
    std::unique_ptr<Prober> prober;
    std::map<uint64_t, std::shared_ptr<Socket>> sockets;
    std::shared_ptr<EmbeddedServer> hosted;    // the lobby hosted here
    std::shared_ptr<EmbeddedServer> embedded;  // the loopback server
    // Held by pointer so that the destructor can end the worker while the rest of Impl, which its
    // jobs use, still stands.
    std::unique_ptr<Worker> worker = std::make_unique<Worker>();
    // The key the lobby hosted here proves; the worker's alone, read once.
    std::shared_ptr<const q7proto::IdentityKey> lobbyKey;

    // What the window's thread reads.
    std::mutex lock;
    // This record, the results and the ticket counter are shared between threads and touched only
    // with lock held.
    LinkView published;
    std::map<uint64_t, Outcome> results;
    uint64_t nextTicket = 1;

    std::thread thread;
    bool stopped = false;  // the I/O thread's: nothing more is carried out
    bool leaving = false;
    bool lingering = false;  // left: a moment for the last words to go out
    // Set as the program ends: a server the worker is starting gives up.
    std::atomic<bool> ending{false};
    // Handed to the servers being started on the worker, which can thus ask about the end of the
    // program from there; the flag is atomic because the thread destroying the link sets it.
    std::function<bool()> Ending() {
        return [this] { return ending.load(); };
    }

    // Runs fn on the I/O thread, then the rules' actions.
    template <typename Fn>
    void Post(Fn fn) {
        // Both the window's requests and the worker's answers come through here, so the rules are
        // touched on one thread only. After Stop a request is dropped, and its ticket then gets no
        // result. The handler is mutable so that fn can move a password out of what it holds.
        asio::post(io, [this, fn = std::move(fn)]() mutable {
            if (stopped) return;
            fn(*this);
            Carry();
        });
    }

    // The player's known servers, for the rules; asked on the I/O thread only.
    ServerBook Book() {
        // Without a folder the book has neither function set.
        if (!folder.use) return {};
        ServerBook book;
        // Looks in known at the time of the call, not now: the book is made before Start has
        // loaded the servers.
        book.identityOf = [this](const std::string &name) { return known.IdentityOf(name); };
        book.remember = [this](const std::string &name, const q7proto::Identity &identity) {
            std::string error;
            // A failure to keep the identity is only logged; the rules are not told.
            if (!known.Remember(name, identity, &error))
                q7cli::Log(q7cli::LogLevel::Warn, q7proto::PrintableText("q7frontend: the identity of \"" + name +
                                                                         "\": " + error));
        };
        return book;
    }

    // The lobby's key: the player's own, kept in the settings folder across
    // runs, so that front ends that played on the lobby know it again; when
    // that cannot be had, one made for this run, said once.
    std::shared_ptr<const q7proto::IdentityKey> LobbyKey() {
        // With no folder in use this returns null, as nothing ever sets lobbyKey then. Otherwise
        // the key found or made first serves every later lobby of this run.
        if (lobbyKey || !folder.use) return lobbyKey;
        bool created = false;
        std::string error;
        std::optional<q7proto::IdentityKey> key = q7proto::LoadOrCreatePlayerIdentity(folder.path, &created, &error);
        if (key) {
            // Said as q7lanserver says its own: a player asked which identity the lobby has can read it here.
            q7cli::Log(q7cli::LogLevel::Info,
                       q7proto::PrintableText("q7frontend: the LAN games hosted here prove the identity " +
                                              q7proto::Fingerprint(key->Public()) +
                                              (created ? ", a new key made in " : ", its key read from ") +
                                              q7proto::InFolder(folder.path, q7proto::kPlayerIdentityFile)));
            lobbyKey = std::make_shared<const q7proto::IdentityKey>(std::move(*key));
        } else {
            lobbyKey = std::make_shared<const q7proto::IdentityKey>(q7proto::IdentityKey::Generate());
            q7cli::Log(q7cli::LogLevel::Warn,
                       q7proto::PrintableText("q7frontend: " + error + "; the LAN games hosted here prove the identity " +
                                              q7proto::Fingerprint(lobbyKey->Public()) +
                                              ", a key made for this run only, which front ends that played on them "
                                              "before take for another server's"));
        }
        return lobbyKey;
    }

    // Runs on the I/O thread before io.run(). The known servers are loaded and the prober opened
    // before the rules start, because the actions of that first step may already need them.
    void Start() {
        std::string error;
        if (folder.use) {
            std::vector<std::string> warnings;
            known = KnownServers::Load(folder.path, &warnings);
            for (const std::string &w : warnings)
                q7cli::Log(q7cli::LogLevel::Warn, q7proto::PrintableText("q7frontend: " + w));
        }
        if (mode.kind == LinkMode::Kind::Lobby || mode.kind == LinkMode::Kind::Named || !mode.targets.empty() ||
            mode.kind == LinkMode::Kind::Fixed) {
            prober = std::make_unique<Prober>(io, mode.targets, [this](const ServerAnswer &s) {
                rules.Heard(s, Clock::now());
                Carry();
            });
            // If the discovery socket cannot be opened the link goes on without it: prober is null
            // and both probe actions do nothing.
            if (!prober->Open(&error)) prober.reset();
        }
        rules.Start(Clock::now());
        Carry();
    }

    // The common last step of whatever touches the rules: carry out the actions they queued,
    // publish the record, then set the timer for the next time they want to be called. A handler
    // that changes the rules and leaves this out would strand its actions until some other event
    // came.
    void Carry() {
        if (stopped) return;
        for (Action &a : rules.TakeActions()) Do(a);
        Publish();
        // Reached after BeginLeave, once the rules say they have left. With no lobby hosted here
        // there is nothing to wait for, and the link stops at once.
        if (leaving && rules.View().left && !lingering) {
            if (!hosted) return Stop();
            // What the lobby hosted here said last goes out before it stops.
            lingering = true;
            // Setting the timer anew cancels the 600 ms wait from BeginLeave, whose handler then
            // gets an error and does nothing. So the end comes 50 ms from now; lingering keeps
            // later calls from pushing it back.
            leaveDeadline.expires_after(std::chrono::milliseconds(50));
            leaveDeadline.async_wait([this](std::error_code ec) {
                if (!ec) Stop();
            });
        }
        Clock::time_point next = rules.NextWake();
        // The rules want no wake-up, so a wait set earlier must not fire either.
        if (next == Clock::time_point::max()) {
            wake.cancel();
            return;
        }
        // Setting a new time cancels the wait before it, so at most one is pending however often
        // Carry runs. A time already past fires on the next turn of the loop.
        wake.expires_at(next);
        wake.async_wait([this](std::error_code ec) {
            if (ec) return;
            rules.Tick(Clock::now());
            Carry();
        });
    }

    void Publish() {
        {
            std::lock_guard guard(lock);
            published = rules.View();
        }
        // Signalled after the lock is released, so the window's thread does not wake only to wait
        // for it.
        WakeWindow();
    }

    void Do(Action &a) {
        using Kind = Action::Kind;
        switch (a.kind) {
        case Kind::Connect: return Connect(a.id, a.host, a.port);
        case Kind::Write: return Write(a.id, std::move(a.bytes));
        case Kind::Close: return Close(a.id);
        case Kind::ProbeRound:
            if (prober) prober->SendRound();
            return;
        case Kind::ProbeServer:
            if (prober) prober->SendTo(a.host, a.port);
            return;
        case Kind::Derive: return Derive(a);
        case Kind::Host: return Host(a.id, a.port, a.name);
        case Kind::Embed: return Embed(a.id, a.name);
        // The move empties hosted at once, so Closing, Announce or TellSuccessor later in the same
        // batch find no server. The job is marked mustRun, so it is carried out even when the
        // worker is already stopping.
        case Kind::StopHosting:
            // Its threads are joined off this thread.
            if (hosted) worker->Post([server = std::move(hosted)]() mutable { server.reset(); }, true);
            return;
        case Kind::Closing:
            if (hosted) hosted->SetClosing();
            return;
        case Kind::Announce:
            if (hosted) hosted->AnnounceMove(a.host, a.port);
            return;
        case Kind::TellSuccessor:
            if (hosted) hosted->TellSuccessor(a.id, a.host, a.port);
            return;
        // Stored under the ticket that Create or Join gave out. Carry publishes after all actions
        // are done, so the window is woken with the result already in place.
        case Kind::Result: {
            std::lock_guard guard(lock);
            results[a.id] = std::move(a.outcome);
            return;
        }
        }
    }

    // --- connections ---

    void Connect(uint64_t id, const std::string &host, uint16_t port) {
        auto s = std::make_shared<Socket>(io);
        // Entered before anything asynchronous starts, so a Close from the rules finds the socket
        // even while its name is being resolved.
        sockets[id] = s;
        std::error_code ec;
        asio::ip::address address = asio::ip::make_address(host, ec);
        if (!ec) return Attempt(id, s, {asio::ip::tcp::endpoint(address, port)});
        // A name is resolved off this thread: Asio's resolver has its own.
        s->resolver.async_resolve(host, std::to_string(port),
                                  [this, id, s, host](std::error_code e, auto results) {
                                      if (s->closed) return;
                                      std::vector<asio::ip::tcp::endpoint> endpoints;
                                      for (const auto &r : results) endpoints.push_back(r.endpoint());
                                      // An answer without any endpoint counts as a failure, so
                                      // Attempt is never given an empty list from here.
                                      if (!e && endpoints.empty()) e = asio::error::host_not_found;
                                      if (e) return Ended(id, s, "cannot resolve " + host + ": " + e.message());
                                      Attempt(id, s, std::move(endpoints));
                                  });
    }

    void Attempt(uint64_t id, const std::shared_ptr<Socket> &s, std::vector<asio::ip::tcp::endpoint> endpoints) {
        s->connector = q7proto::StaggeredConnect::Start(
            s->socket, std::move(endpoints), [this, id, s](const std::error_code &e) {
                // The attempt holds this handler, and so the socket: let go of each other.
                auto done = std::move(s->connector);
                // Checked only after the connector is let go, so that the circle of references is
                // broken for a closed socket too.
                if (s->closed) return;
                if (e) return Ended(id, s, e.message());
                std::error_code ignored;
                s->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                // Replaces the error of set_option, which does not matter, with its own: if the
                // peer is already gone, the rules get an empty address.
                asio::ip::tcp::endpoint peer = s->socket.remote_endpoint(ignored);
                asio::ip::address a = peer.address();
                if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
                // The rules hear of the connection before the first bytes can arrive, and Carry
                // then sends what they want to say first.
                rules.Connected(id, ignored ? std::string() : a.to_string(), Clock::now());
                Read(id, s);
                Carry();
            });
    }

    // One read is pending at a time, into the socket's one buffer. The next starts only after
    // Received has returned, as it overwrites those bytes.
    void Read(uint64_t id, const std::shared_ptr<Socket> &s) {
        s->socket.async_read_some(asio::buffer(s->buffer), [this, id, s](std::error_code e, size_t n) {
            if (s->closed) return;
            // Bytes are handed over before any error is looked at, so nothing that came with the
            // end is lost.
            if (n > 0) rules.Received(id, s->buffer.data(), n, Clock::now());
            if (e) {
                // An end of stream is told as such: the rules know whether a message was cut.
                Ended(id, s, e == asio::error::eof ? std::string() : e.message());
                return;
            }
            if (!s->closed) Read(id, s);
            Carry();
        });
    }

    void Write(uint64_t id, q7proto::Bytes bytes) {
        auto it = sockets.find(id);
        // The socket may have ended after the rules queued the write; the bytes are then dropped.
        if (it == sockets.end()) return;
        std::shared_ptr<Socket> s = it->second;
        s->out.push_back(std::move(bytes));
        // Only one async_write may run on a socket, or the parts of two messages could mix. While
        // one is running its handler picks up what was queued here.
        if (!s->writing) WriteNext(id, s);
    }

    void WriteNext(uint64_t id, const std::shared_ptr<Socket> &s) {
        if (s->out.empty() || s->closed) {
            s->writing = false;
            return;
        }
        s->writing = true;
        asio::async_write(s->socket, asio::buffer(s->out.front()),
                          [this, id, s](std::error_code e, size_t) {
                              if (s->closed) return;
                              // What was sent is zeroed before its memory is freed; the write is
                              // over, so Asio no longer reads it.
                              sodium_memzero(s->out.front().data(), s->out.front().size());
                              s->out.pop_front();
                              // A server that refused the channel closed it: its reason
                              // is read by the read side, which then ends the socket.
                              if (e) {
                                  s->writing = false;
                                  s->out.clear();
                                  return;
                              }
                              WriteNext(id, s);
                          });
    }

    // The end of a socket that the rules did not ask for: a failed resolve, connect or read, or
    // the peer's close, for which why is empty. The socket leaves the map before the rules are
    // told, so actions for this id find nothing.
    void Ended(uint64_t id, const std::shared_ptr<Socket> &s, const std::string &why) {
        Shut(*s);
        sockets.erase(id);
        rules.SocketEnded(id, why, Clock::now());
        Carry();
    }

    // The end the rules asked for, so they get no SocketEnded in return. An id already gone is
    // ignored.
    void Close(uint64_t id) {
        auto it = sockets.find(id);
        if (it == sockets.end()) return;
        Shut(*it->second);
        sockets.erase(it);
    }

    // Pending handlers still run, with an error or with closed set, and the shared pointer each
    // holds keeps the Socket alive until then. Errors of the close are ignored, as the socket is
    // given up anyway.
    static void Shut(Socket &s) {
        s.closed = true;
        if (s.connector) s.connector->Cancel();
        s.resolver.cancel();
        std::error_code ignored;
        s.socket.close(ignored);
    }

    // --- slow work ---

    void Derive(Action &a) {
        // A std::function must be copyable, so the job holds the password by shared pointer:
        // copies of the job share one Secret, and resetting it in the job empties it for all of
        // them.
        auto password = std::make_shared<Secret>(std::move(a.password));
        worker->Post([this, id = a.id, password, salt = a.salt, params = a.params] {
            std::string given = q7proto::FieldPassword(password->Text());
            q7proto::GameKey key{};
            bool derived = q7proto::DeriveGameKey(given, salt, params, &key);
            sodium_memzero(given.data(), given.size());
            *password = Secret();
            // Stays empty when the derivation fails, which is how the rules tell failure from a
            // key.
            std::optional<q7proto::GameKey> result;
            if (derived) result = key;
            sodium_memzero(key.data(), key.size());
            // The rules belong to the I/O thread, so the worker only posts the key back. The
            // lambda is mutable so that its own copy can be zeroed once the rules have been given
            // it.
            Post([id, result](Impl &s) mutable {
                s.rules.Derived(id, result, "not enough memory to hash the password", Clock::now());
                if (result) sodium_memzero(result->data(), result->size());
            });
        });
    }

    void Host(uint64_t id, uint16_t port, const std::string &name) {
        // Runs on the worker, where LobbyKey may read or create a file. The games file is copied
        // into the job, and the server becomes hosted only in the posted step, as that member is
        // the I/O thread's.
        worker->Post([this, id, port, name, games = mode.gamesFile] {
            auto server = std::make_shared<EmbeddedServer>();
            std::string error;
            bool ok = server->Host(games, port, name, LobbyKey(), &error, Ending());
            Post([id, server, ok, error](Impl &s) mutable {
                std::optional<q7proto::Nonce> instance;
                // On failure instance stays empty and the error says why; the server is not kept.
                if (ok) {
                    instance = server->Instance();
                    s.hosted = server;
                    s.CountFrontEnds();
                }
                s.rules.Hosted(id, instance, error, Clock::now());
            });
        });
    }

    void CountFrontEnds() {
        // Setting the timer cancels a wait still pending, so hosting again does not leave two
        // counts running side by side.
        count.expires_after(kCountEvery);
        count.async_wait([this](std::error_code ec) {
            // Once StopHosting has emptied hosted, the count ends here and is not set again; the
            // next successful Host starts it anew.
            if (ec || !hosted) return;
            rules.HostedFrontEnds(hosted->FrontEnds());
            // The rules are ticked at once, so that they can act on the new number without waiting
            // for their own timer.
            rules.Tick(Clock::now());
            Carry();
            CountFrontEnds();
        });
    }

    void Embed(uint64_t id, const std::string &gamesFile) {
        worker->Post([this, id, gamesFile] {
            auto server = std::make_shared<EmbeddedServer>();
            std::string error;
            // Filled in by Start; the rules are given it only when the start succeeded.
            uint16_t port = 0;
            bool ok = server->Start(gamesFile, &port, &error, Ending());
            Post([id, server, ok, port, error](Impl &s) mutable {
                std::optional<uint16_t> bound;
                if (ok) {
                    bound = port;
                    // Nothing but another Embed replaces this, and StopHosting does not touch it:
                    // the server lives on until Impl is destroyed.
                    s.embedded = server;
                }
                s.rules.Embedded(id, bound, error, Clock::now());
            });
        });
    }

    // The program ends: a host hands its lobby over first (a moment at most).
    void BeginLeave() {
        if (stopped) return;
        leaving = true;
        // The front ends on the lobby are listed before the rules leave, since the rules need them
        // to hand the lobby over. With no lobby here the list is empty.
        std::vector<LinkRules::Member> members;
        if (hosted)
            for (const auto &f : hosted->FrontEndList()) members.push_back({f.connection, f.host, f.identity});
        rules.Leave(members, Clock::now());
        // Set before Carry, which may find the rules already done and shorten or cancel this wait.
        // Set after it, the timer would override the shorter one, or keep the loop running after
        // Stop.
        leaveDeadline.expires_after(std::chrono::milliseconds(600));
        leaveDeadline.async_wait([this](std::error_code ec) {
            if (!ec) Stop();
        });
        Carry();
    }

    // Can be reached from Carry and from the deadline, so a second call does nothing. The sockets
    // are shut without telling the rules, whose actions are no longer carried out once stopped is
    // set.
    void Stop() {
        if (stopped) return;
        leaveDeadline.cancel();
        stopped = true;
        for (auto &[id, s] : sockets) Shut(*s);
        sockets.clear();
        if (prober) prober->Close();
        wake.cancel();
        count.cancel();
        // With the guard gone, io.run() can return when no work is left; the destructor's join
        // waits for that.
        work.reset();
    }
};

LinkThread::LinkThread(LinkMode mode, Player player, SessionTiming timing, PlayerFolder folder)
    : impl_(std::make_unique<Impl>(std::move(mode), std::move(player), timing, std::move(folder))) {
    // Started only when Impl is fully built, as the thread uses it through a plain pointer.
    // Requests posted before Start is through wait in the context until run().
    impl_->thread = std::thread([impl = impl_.get()] {
        impl->Start();
        impl->io.run();
    });
}

LinkThread::~LinkThread() {
    // Set before anything else, so that a server start under way on the worker can give up early
    // and not hold up the end.
    impl_->ending = true;
    // Posted directly and not through Impl::Post, as BeginLeave checks stopped and calls Carry
    // itself.
    asio::post(impl_->io, [impl = impl_.get()] { impl->BeginLeave(); });
    // The I/O thread goes first: until it ends it may still post jobs to the worker, such as
    // stopping the lobby, and those must find it alive.
    impl_->thread.join();
    // Whatever the worker still finishes posts into a context that no longer runs.
    impl_->worker.reset();
}

// Gives a copy, so the caller can read it without the lock while the I/O thread publishes the next
// one.
LinkView LinkThread::View() {
    std::lock_guard guard(impl_->lock);
    return impl_->published;
}

uint64_t LinkThread::Create(const std::string &name, Secret password) {
    uint64_t ticket;
    {
        // The ticket is drawn here and not on the I/O thread, so that it can be returned at once.
        // Create and Join share the counter, so their results cannot collide in the map.
        std::lock_guard guard(impl_->lock);
        ticket = impl_->nextTicket++;
    }
    // The posted step holds the password by pointer and moves it into the rules when it runs.
    auto secret = std::make_shared<Secret>(std::move(password));
    impl_->Post([ticket, name, secret](Impl &s) { s.rules.Create(ticket, name, std::move(*secret), Clock::now()); });
    return ticket;
}

uint64_t LinkThread::Join(uint16_t gameId, const std::string &name, Secret password) {
    uint64_t ticket;
    {
        std::lock_guard guard(impl_->lock);
        ticket = impl_->nextTicket++;
    }
    auto secret = std::make_shared<Secret>(std::move(password));
    impl_->Post([ticket, gameId, name, secret](Impl &s) {
        s.rules.Join(ticket, gameId, name, std::move(*secret), Clock::now());
    });
    return ticket;
}

// Gives nothing while the request is pending, and nothing again once the result was taken: it is
// erased here, so the map holds only results not yet fetched.
std::optional<Outcome> LinkThread::TakeResult(uint64_t ticket) {
    std::lock_guard guard(impl_->lock);
    auto it = impl_->results.find(ticket);
    if (it == impl_->results.end()) return std::nullopt;
    Outcome o = std::move(it->second);
    impl_->results.erase(it);
    return o;
}

void LinkThread::Retry() {
    impl_->Post([](Impl &s) { s.rules.Retry(Clock::now()); });
}

void LinkThread::ScreenLost(const std::string &why) {
    // The text is copied into the request, since the caller's string may be gone when the I/O
    // thread gets to it.
    impl_->Post([why](Impl &s) { s.rules.ScreenLost(why, Clock::now()); });
}

void LinkThread::Refresh() {
    impl_->Post([](Impl &s) { s.rules.Refresh(Clock::now()); });
}

void LinkThread::ChooseServer(const Destination &d, const std::string &what, bool trustNewIdentity) {
    impl_->Post([d, what, trustNewIdentity](Impl &s) { s.rules.ChooseServer(d, what, Clock::now(), trustNewIdentity); });
}

void LinkThread::ChooseHost() {
    impl_->Post([](Impl &s) { s.rules.ChooseHost(Clock::now()); });
}

}  // namespace q7fe
