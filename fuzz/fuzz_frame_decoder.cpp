// The frame decoder of the stream between the network client and the LAN
// server, fed a stream in pieces.
//
// The first byte of an input shapes the feeding, the rest is the stream. The
// stream is fed in pieces whose sizes come from a small generator seeded by
// that byte, and whole messages are taken out after some pieces only. What
// comes out must be what a plain reading of the stream gives, whatever the
// pieces: the messages in order up to the first header of length 0 or over
// 512, then a failed decoder; or, without such a header, a decoder holding
// exactly the bytes of the unfinished frame. Every message taken out must
// encode back to the frame it came in.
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
    const uint8_t *stream = data + 1;
    size_t streamSize = size - 1;
    Reading expected = ReadPlainly(stream, streamSize);

    q7proto::FrameDecoder decoder;
    std::vector<Bytes> got;
    auto drain = [&] {
        while (auto message = decoder.Next()) {
            Q7_CHECK(!message->empty() && message->size() <= q7proto::kMaxMessage, message->size());
            got.push_back(std::move(*message));
        }
    };

    size_t fed = 0;
    while (fed < streamSize) {
        size_t n = pieces.Next();
        if (n > streamSize - fed) n = streamSize - fed;
        bool accepted = decoder.Feed(stream + fed, n);
        Q7_CHECK(accepted == !decoder.Failed(), fed);
        fed += n;
        if (pieces.Drain()) drain();
    }
    drain();

    Q7_CHECK(got.size() == expected.messages.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) Q7_CHECK(got[i] == expected.messages[i], i);
    Q7_CHECK(decoder.Failed() == expected.broken, expected.broken);
    if (!expected.broken) Q7_CHECK(decoder.Partial() == expected.partial, decoder.Partial());
    if (decoder.Failed()) Q7_CHECK(!decoder.Feed(stream, 1), 0);

    size_t pos = 0;
    for (const Bytes &message : got) {
        Bytes frame = q7proto::EncodeFrame(message);
        Q7_CHECK(frame.size() == message.size() + q7proto::kHeaderSize, frame.size());
        Q7_CHECK(std::equal(frame.begin(), frame.end(), stream + pos), pos);
        pos += frame.size();
    }
    return 0;
}
