// The frame decoder's backlog: what a caller feeds before taking messages out
// costs its length to take out, and stops at its cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frame_codec.h"

namespace {

using q7proto::Bytes;
using q7proto::FrameDecoder;

// Messages of sizes from 1 to 512, drawn by a fixed generator, each
// filled with bytes that tell it from its neighbours.
std::vector<Bytes> Messages(size_t streamBytes) {
    std::vector<Bytes> messages;
    uint32_t state = 7;
    size_t total = 0;
    while (true) {
        state = state * 1103515245u + 12345u;
        size_t length = 1 + (state >> 16) % q7proto::kMaxMessage;
        if (total + q7proto::kHeaderSize + length > streamBytes) break;
        messages.emplace_back(length, static_cast<uint8_t>(messages.size()));
        total += q7proto::kHeaderSize + length;
    }
    return messages;
}

Bytes StreamOf(const std::vector<Bytes> &messages) {
    Bytes stream;
    for (const Bytes &m : messages) {
        Bytes frame = q7proto::EncodeFrame(m);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

TEST(FrameCodec, ALongBacklogComesOutWholeAndInOrderForNoMoreMovingThanItsLength) {
    struct Case {
        const char *what;
        size_t streamBytes;
        size_t piece;       // bytes fed at a time
        size_t takeEvery;   // messages are taken out after every that many pieces
        size_t keep;        // until no more than this many bytes are left in
    };
    const Case cases[] = {
        {"the whole backlog the decoder keeps, fed at once", q7proto::kMaxBacklog, q7proto::kMaxBacklog, 1, 0},
        {"a backlog of 100 KB taken out while more arrives", 4 << 20, 1024, 100, 0},
        {"100 KB left in while it is taken out as fast as it arrives", 4 << 20, 1024, 1, 100 << 10},
        {"a steady stream in reads of 4 KiB, each taken out", 4 << 20, 4096, 1, 0},
        {"the same a byte at a time", 64 << 10, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Bytes> messages = Messages(c.streamBytes);
        const Bytes stream = StreamOf(messages);
        FrameDecoder decoder;
        std::vector<Bytes> got;
        size_t pieces = 0;
        for (size_t fed = 0; fed < stream.size(); fed += c.piece) {
            size_t n = std::min(c.piece, stream.size() - fed);
            ASSERT_TRUE(decoder.Feed(stream.data() + fed, n)) << "refused at byte " << fed;
            if (++pieces % c.takeEvery != 0) continue;
            while (decoder.Partial() > c.keep) {
                std::optional<Bytes> m = decoder.Next();
                if (!m) break;
                got.push_back(std::move(*m));
            }
        }
        while (auto m = decoder.Next()) got.push_back(std::move(*m));
        EXPECT_FALSE(decoder.Failed());
        EXPECT_EQ(decoder.Partial(), 0u);
        ASSERT_EQ(got.size(), messages.size());
        EXPECT_TRUE(got == messages) << "the messages taken out are not those fed";
        EXPECT_LE(decoder.BytesMoved(), stream.size())
            << "bytes moved for " << stream.size() << " bytes taken out: " << decoder.BytesMoved();
    }
}

// Full-size frames fill the cap exactly, with the header of one more begun.
TEST(FrameCodec, APiecePastTheBacklogCapBreaksTheStreamAfterTheWholeFrames) {
    const size_t frame = q7proto::kHeaderSize + q7proto::kMaxMessage;
    std::vector<Bytes> messages;
    for (size_t i = 0; i < q7proto::kMaxBacklog / frame; ++i)
        messages.emplace_back(q7proto::kMaxMessage, static_cast<uint8_t>(i));
    Bytes atTheCap = StreamOf(messages);
    const Bytes nextHeader = {0x00, 0x02};
    atTheCap.insert(atTheCap.end(), nextHeader.begin(), nextHeader.end());
    ASSERT_EQ(atTheCap.size(), q7proto::kMaxBacklog);

    struct Case {
        const char *what;
        size_t takeFirst;     // messages taken out before the last piece
        Bytes lastPiece;
        bool accepted;
    };
    const Case cases[] = {
        {"nothing more fits", 0, {0}, false},
        {"a message taken out makes room for its frame", 1, Bytes(frame, 1), true},
        {"but not for a byte more", 1, Bytes(frame + 1, 1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FrameDecoder decoder;
        ASSERT_TRUE(decoder.Feed(atTheCap.data(), atTheCap.size())) << "the cap itself is refused";
        std::vector<Bytes> got;
        for (size_t i = 0; i < c.takeFirst; ++i) got.push_back(decoder.Next().value());
        EXPECT_EQ(decoder.Feed(c.lastPiece.data(), c.lastPiece.size()), c.accepted);
        if (c.accepted) continue;
        EXPECT_FALSE(decoder.Failed()) << "whole messages are still to come";
        while (auto m = decoder.Next()) got.push_back(std::move(*m));
        EXPECT_TRUE(got == messages) << got.size() << " of " << messages.size() << " messages came out";
        EXPECT_TRUE(decoder.Failed());
        EXPECT_FALSE(decoder.Feed(nextHeader.data(), 1)) << "stays failed";
    }

    // With no whole frame before it, the break is at once.
    FrameDecoder fresh;
    Bytes tooLong(q7proto::kMaxBacklog + 1, 1);
    EXPECT_FALSE(fresh.Feed(tooLong.data(), tooLong.size()));
    EXPECT_TRUE(fresh.Failed());
    EXPECT_FALSE(fresh.Next());
}

}  // namespace
