// The frame decoder of the stream between the network client and the LAN
// server, fed a stream in pieces.
//
// The first byte of an input shapes the feeding, the rest is the stream. The
// stream is fed in pieces whose sizes come from a small generator seeded by
// that byte, and whole messages are taken out after some pieces only. Its
// top three bits repeat the stream up to 128 times over, and with bit 4 set
// messages are taken out only every 1024 pieces, so the backlog reaches the
// decoder's cap. What comes out must be what a plain reading of the stream
// gives, whatever the pieces: the messages in order up to the first header of
// length 0 or over 512, or up to the last whole frame before a piece the cap
// refused, then a failed decoder; or, without either, a decoder holding
// exactly the bytes of the unfinished frame. Every message taken out must
// encode back to the frame it came in, and taking them out moves no more
// bytes than they hold.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "protocol/frame_codec.h"

namespace {

using q7proto::Bytes;

[[noreturn]] void Fail(const char *what, long detail) {
    std::fprintf(stderr, "fuzz_frame_decoder: %s (%ld)\n", what, detail);
    std::abort();
}
#define Q7_CHECK(condition, detail) \
    do {                            \
        if (!(condition)) Fail(#condition, (long)(detail)); \
    } while (0)

struct Reading {
    std::vector<Bytes> messages;
    bool broken = false;
    size_t partial = 0;  // bytes after the last whole message, when not broken
};

Reading ReadPlainly(const uint8_t *stream, size_t size) {
    Reading r;
    size_t pos = 0;
    while (size - pos >= q7proto::kHeaderSize) {
        size_t n = stream[pos] | (size_t(stream[pos + 1]) << 8);
        if (n == 0 || n > q7proto::kMaxMessage) {
            r.broken = true;
            return r;
        }
        if (size - pos < q7proto::kHeaderSize + n) break;
        r.messages.emplace_back(stream + pos + q7proto::kHeaderSize, stream + pos + q7proto::kHeaderSize + n);
        pos += q7proto::kHeaderSize + n;
    }
    r.partial = size - pos;
    return r;
}

// Piece sizes from 0 (an empty read) to a few frames' worth, mostly small.
struct Pieces {
    uint32_t state;
    size_t Next() {
        state = state * 1103515245u + 12345u;
        uint32_t v = state >> 16;
        switch (v & 3) {
        case 0: return v >> 2 & 1;
        case 1: return v >> 2 & 7;
        case 2: return v >> 2 & 63;
        default: return v >> 2 & 2047;
        }
    }
    bool Drain() { return (state >> 8 & 3) != 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    Pieces pieces{data[0] * 2654435761u + 1};
    const size_t repeats = size_t(1) << (data[0] >> 5);
    const bool rareDrains = (data[0] & 0x10) != 0;
    Bytes stream;
    for (size_t i = 0; i < repeats; ++i) stream.insert(stream.end(), data + 1, data + size);
    const size_t streamSize = stream.size();

    q7proto::FrameDecoder decoder;
    std::vector<Bytes> got;
    size_t takenBytes = 0;
    auto drain = [&] {
        while (auto message = decoder.Next()) {
            Q7_CHECK(!message->empty() && message->size() <= q7proto::kMaxMessage, message->size());
            takenBytes += q7proto::kHeaderSize + message->size();
            got.push_back(std::move(*message));
        }
    };

    size_t fed = 0, count = 0;
    bool refused = false;   // a piece passed the cap: the stream ends where it began
    while (fed < streamSize) {
        size_t n = pieces.Next();
        if (n > streamSize - fed) n = streamSize - fed;
        bool pastCap = n > q7proto::kMaxBacklog - decoder.Partial();
        bool accepted = decoder.Feed(stream.data() + fed, n);
        if (pastCap) {
            Q7_CHECK(!accepted, fed);
            refused = true;
            break;
        }
        Q7_CHECK(accepted == !decoder.Failed(), fed);
        fed += n;
        bool drainNow = rareDrains ? ++count % 1024 == 0 : pieces.Drain();
        if (drainNow) drain();
    }
    drain();

    Reading expected = ReadPlainly(stream.data(), fed);
    if (refused) expected.broken = true;
    Q7_CHECK(got.size() == expected.messages.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) Q7_CHECK(got[i] == expected.messages[i], i);
    Q7_CHECK(decoder.Failed() == expected.broken, expected.broken);
    if (!expected.broken) Q7_CHECK(decoder.Partial() == expected.partial, decoder.Partial());
    if (decoder.Failed()) Q7_CHECK(!decoder.Feed(stream.data(), 1), 0);
    Q7_CHECK(decoder.BytesMoved() <= takenBytes, decoder.BytesMoved());

    size_t pos = 0;
    for (const Bytes &message : got) {
        Bytes frame = q7proto::EncodeFrame(message);
        Q7_CHECK(frame.size() == message.size() + q7proto::kHeaderSize, frame.size());
        Q7_CHECK(std::equal(frame.begin(), frame.end(), stream.begin() + pos), pos);
        pos += frame.size();
    }
    return 0;
}
