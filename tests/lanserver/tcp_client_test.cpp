// The frame codec, and the network client's TCP transport against a raw socket.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <thread>

#include "frontend/q7host/q7host.h"
#include "frontend/q7net/q7net_host.h"
#include "lanserver/server.h"
#include "protocol/frame_codec.h"
#include "protocol/lan_messages.h"
#include "test_client.h"

namespace {

using q7proto::Bytes;
using q7proto::FrameDecoder;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(FrameCodec, AStreamSplitAtEveryByteGivesTheSameMessagesInOrder) {
    const std::vector<Bytes> messages = {{0}, Bytes(53, 3), Bytes(512, 0xAB), {7}};
    Bytes stream;
    for (const Bytes &m : messages) {
        Bytes frame = q7proto::EncodeFrame(m);
        ASSERT_EQ(frame.size(), m.size() + 2);
        EXPECT_EQ(frame[0] | (frame[1] << 8), static_cast<int>(m.size()));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        FrameDecoder decoder;
        std::vector<Bytes> got;
        ASSERT_TRUE(decoder.Feed(stream.data(), cut));
        while (auto m = decoder.Next()) got.push_back(*m);
        // The rest one byte at a time.
        for (size_t i = cut; i < stream.size(); ++i) {
            ASSERT_TRUE(decoder.Feed(&stream[i], 1)) << "cut " << cut << " byte " << i;
            while (auto m = decoder.Next()) got.push_back(*m);
        }
        EXPECT_EQ(got, messages) << "cut at " << cut;
        EXPECT_EQ(decoder.Partial(), 0u);
    }
}

TEST(FrameCodec, LengthsOfZeroOrOver512BreakTheStreamAfterTheGoodFrames) {
    struct Case {
        const char *what;
        Bytes header;
    } cases[] = {{"zero", {0, 0}}, {"513", {0x01, 0x02}}, {"65535", {0xFF, 0xFF}}};
    for (const auto &c : cases) {
        FrameDecoder decoder;
        Bytes stream = Concat({q7proto::EncodeFrame(Bytes{1}), c.header, Bytes(600, 9)});
        decoder.Feed(stream.data(), stream.size());
        EXPECT_EQ(decoder.Next(), Bytes{1}) << c.what;
        EXPECT_FALSE(decoder.Next()) << c.what;
        EXPECT_TRUE(decoder.Failed()) << c.what;
        EXPECT_FALSE(decoder.Feed(stream.data(), 2)) << c.what << ": stays failed";
    }
    EXPECT_TRUE(q7proto::EncodeFrame(Bytes{}).empty());
    EXPECT_TRUE(q7proto::EncodeFrame(Bytes(513, 1)).empty());
}

// One accepted connection on a free loopback port, written to raw.
class RawServer {
public:
    RawServer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    uint16_t Port() const { return acceptor_.local_endpoint().port(); }
    void Accept() { acceptor_.accept(socket_); }
    void Write(const Bytes &bytes) { asio::write(socket_, asio::buffer(bytes)); }
    void WriteByteByByte(const Bytes &bytes) {
        for (uint8_t b : bytes) {
            asio::write(socket_, asio::buffer(&b, 1));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    Bytes ReadFrame() {
        uint8_t header[2];
        asio::read(socket_, asio::buffer(header));
        Bytes body(header[0] | (header[1] << 8));
        asio::read(socket_, asio::buffer(body));
        return body;
    }
    void Close() { socket_.close(); }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket socket_{io_};
};

class TcpTransport : public ::testing::Test {
protected:
    void SetUp() override {
        q7host::ResetAll();
        q7net::SetTransport(q7net::MakeTcpTransport());
        std::snprintf(info_.szServerHost, sizeof info_.szServerHost, "127.0.0.1");
        info_.wServerPort = server_.Port();
        std::snprintf(info_.szPlayerName, sizeof info_.szPlayerName, "Ada");
        info_.wPlayerKind = 3;
        info_.wPlayerLevel = 12;
        std::thread accept([this] { server_.Accept(); });
        ASSERT_EQ(Q7NetClientInit(0, &info_), 1);
        accept.join();
    }
    void TearDown() override {
        Q7NetClientClose();
        q7host::ResetAll();
    }
    std::vector<Bytes> Fetch(size_t n) {
        std::vector<Bytes> got;
        q7lantest::WaitUntil([&] {
            uint8_t buffer[512];
            int length;
            while ((length = Q7NetGetCltSysMsg(buffer, 512)) >= 0) got.emplace_back(buffer, buffer + length);
            return got.size() >= n;
        });
        return got;
    }
    RawServer server_;
    Q7NETCONNECTINFO info_{};
};

TEST_F(TcpTransport, IntroducesThePlayerAndQueuesFramesSplitAtEveryByte) {
    Bytes hello = server_.ReadFrame();
    ASSERT_EQ(hello.size(), sizeof(q7proto::LanHello));
    q7proto::LanHello h;
    std::memcpy(&h, hello.data(), sizeof h);
    EXPECT_EQ(h.bType, q7proto::LAN_HELLO);
    EXPECT_STREQ(h.szPlayer, "Ada");
    uint16_t kind = h.wKind, level = h.wLevel;  // packed fields: read out before comparing
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(level, 12);

    const std::vector<Bytes> messages = {{0}, Bytes(53, 3), {5, 1, 2}};
    Bytes stream;
    for (const Bytes &m : messages) {
        Bytes f = q7proto::EncodeFrame(m);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    server_.WriteByteByByte(stream);
    EXPECT_EQ(Fetch(3), messages);

    uint8_t request = 3;
    Q7NetSendToServer(0, &request, 1);
    EXPECT_EQ(server_.ReadFrame(), Bytes{3});
    EXPECT_EQ(Q7NetGetRemoteConnection(), 1);
}

TEST_F(TcpTransport, ABrokenFrameOrALostConnectionQueuesDetached) {
    server_.ReadFrame();
    server_.Write(Concat({q7proto::EncodeFrame(Bytes{0}), Bytes{0x01, 0x02}, Bytes(600, 3)}));
    EXPECT_EQ(Fetch(2), (std::vector<Bytes>{{0}, {1}})) << "the good frame, then the detachment";
    EXPECT_TRUE(q7lantest::WaitUntil([] { return Q7NetGetRemoteConnection() == 0; }));
}

TEST_F(TcpTransport, AServerThatClosesQueuesDetachedOnce) {
    server_.ReadFrame();
    server_.Close();
    EXPECT_EQ(Fetch(1), std::vector<Bytes>{{1}});
    EXPECT_TRUE(q7lantest::WaitUntil([] { return Q7NetGetRemoteConnection() == 0; }));
    uint8_t buffer[512];
    EXPECT_EQ(Q7NetGetCltSysMsg(buffer, 512), -1);
}

// Against the real server with its idle timeout shortened: the transport's
// keepalive holds a connection that sends nothing else, and without one
// in time the server closes it.
TEST(TcpTransportKeepalive, KeepsAQuietConnectionInsideTheServersIdleTimeout) {
    using namespace std::chrono_literals;
    q7host::ResetAll();
    q7lan::Server server{[](std::string_view) {}};
    q7lan::Options options;
    options.address = "127.0.0.1";
    options.port = 0;
    options.idleTimeout = 1000ms;
    auto port = server.Start(options);
    ASSERT_TRUE(port);
    Q7NETCONNECTINFO info{};
    std::snprintf(info.szServerHost, sizeof info.szServerHost, "127.0.0.1");
    info.wServerPort = *port;
    std::snprintf(info.szPlayerName, sizeof info.szPlayerName, "Ada");

    auto keeping = q7net::MakeTcpTransport(200ms);
    auto silent = q7net::MakeTcpTransport(60s);
    ASSERT_TRUE(keeping->Connect(info));
    ASSERT_TRUE(silent->Connect(info));
    EXPECT_TRUE(q7lantest::WaitUntil([&] { return !silent->Connected(); })) << "the server closes a silent one";
    std::this_thread::sleep_for(1500ms);  // well past the timeout since the last hello
    EXPECT_TRUE(keeping->Connected());
    EXPECT_EQ(server.Connections(), 1u);
    keeping->Close();
    silent->Close();
    q7host::ResetAll();
}

}  // namespace
