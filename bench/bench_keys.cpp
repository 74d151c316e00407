// Decoder throughput: typed keys and sequences, a big paste, and a long
// terminal reply, each fed in reads of 256 bytes as a terminal delivers them.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/console/keys_in.h"

using namespace tl;

namespace {

void feed_all(benchmark::State& state, const std::string& input)
{
    KeyIn k;
    KeyEvent e;
    for (auto _ : state) {
        kin_reset(k);
        size_t keys = 0;
        for (size_t i = 0; i < input.size(); i += 256) {
            size_t n = input.size() - i < 256 ? input.size() - i : 256;
            kin_feed(k, reinterpret_cast<const uint8_t*>(input.data()) + i, n, 0);
            while (kin_pop(k, &e))
                ++keys;
        }
        benchmark::DoNotOptimize(keys);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_TypedAndSequences(benchmark::State& state)
{
    std::string s;
    while (s.size() < 65536)
        s += "abc\x1b[A\x1b[5;5~\x1bOP\x1b[13;5u\x1bx\r";
    feed_all(state, s);
}
BENCHMARK(BM_TypedAndSequences);

void BM_Paste(benchmark::State& state)
{
    std::string s = "\x1b[200~";
    while (s.size() < 65536)
        s += "Some pasted text, line after line.\r";
    s += "\x1b[201~";
    feed_all(state, s);
}
BENCHMARK(BM_Paste);

// A long OSC reply must cost time in its length, not in its length squared.
void BM_LongReply(benchmark::State& state)
{
    std::string s = "\x1b]52;c;" + std::string(static_cast<size_t>(state.range(0)), 'A') + "\x07";
    feed_all(state, s);
}
BENCHMARK(BM_LongReply)->Arg(1 << 12)->Arg(1 << 16)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
