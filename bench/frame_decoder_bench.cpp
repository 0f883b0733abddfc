// The frame decoder taking out a backlog of list entries (55-byte frames):
// fed at once and taken out whole, or fed in reads of 4 KiB and taken out
// after each, as the network's readers do. Reports the bytes per second and
// the bytes moved inside the decoder per byte taken out. Figures, not a test.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocol/frame_codec.h"

namespace {

// List entries, as a server's answer sends them, up to the given length.
q7proto::Bytes EntryStream(size_t bytes) {
    const q7proto::Bytes entry(53, 3);
    const q7proto::Bytes frame = q7proto::EncodeFrame(entry);
    q7proto::Bytes stream;
    while (stream.size() + frame.size() <= bytes) stream.insert(stream.end(), frame.begin(), frame.end());
    return stream;
}

void Report(benchmark::State &state, size_t streamBytes, size_t moved) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamBytes));
    state.counters["moved_per_byte"] = static_cast<double>(moved) / static_cast<double>(streamBytes);
}

void BM_BacklogAtOnce(benchmark::State &state) {
    const q7proto::Bytes stream = EntryStream(static_cast<size_t>(state.range(0)));
    size_t moved = 0;
    for (auto _ : state) {
        q7proto::FrameDecoder decoder;
        decoder.Feed(stream.data(), stream.size());
        while (auto message = decoder.Next()) benchmark::DoNotOptimize(message->data());
        moved = decoder.BytesMoved();
    }
    Report(state, stream.size(), moved);
}
BENCHMARK(BM_BacklogAtOnce)->Arg(8 << 10)->Arg(32 << 10)->Arg(q7proto::kMaxBacklog);

void BM_Reads4K(benchmark::State &state) {
    const q7proto::Bytes stream = EntryStream(static_cast<size_t>(state.range(0)));
    size_t moved = 0;
    for (auto _ : state) {
        q7proto::FrameDecoder decoder;
        for (size_t fed = 0; fed < stream.size(); fed += 4096) {
            decoder.Feed(stream.data() + fed, std::min<size_t>(4096, stream.size() - fed));
            while (auto message = decoder.Next()) benchmark::DoNotOptimize(message->data());
        }
        moved = decoder.BytesMoved();
    }
    Report(state, stream.size(), moved);
}
BENCHMARK(BM_Reads4K)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
