// The kit's hot paths, per byte of the child's output or of typing: the
// output tracker, the hotkey matcher and the shadow screen.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/kit/abbr.h"
#include "platform/kit/hk.h"
#include "platform/kit/otrk.h"
#include "platform/kit/shadow.h"

using namespace tl;

namespace {

// Lines of up to 78 columns; with colour, every word has its own SGR.
// clang-format off
std::string bench_text(bool colour, size_t bytes)
{
    std::string s;
    // The fixed seed gives the same text on every run, so figures can be compared. The low bits of
    // such a generator repeat quickly, so `rnd` drops eight of them before taking the remainder.
    uint32_t seed = 7;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    while (s.size() < bytes) {
        // `len` is 0 to 77, so a line can be empty and none is wide enough to wrap on the
        // 80-column shadow.
        int col = 0, len = static_cast<int>(rnd(78));
        while (col < len) {
            if (colour) {
                char b[40];
                switch (rnd(3)) {
                case 0: snprintf(b, sizeof b, "\x1b[38;5;%um", rnd(256)); break;
                case 1: snprintf(b, sizeof b, "\x1b[38;2;%u;%u;%um", rnd(256), rnd(256), rnd(256)); break;
                default: snprintf(b, sizeof b, "\x1b[1;4%um", rnd(8)); break;
                }
                s += b;
            }
            // A word has 1 to 8 letters but is cut at `len`: with `len` 10 and `col` 7, a word of
            // 5 gives 3 letters and no space after them.
            int w = 1 + static_cast<int>(rnd(8));
            for (int i = 0; i < w && col < len; ++i, ++col)
                s += static_cast<char>('a' + rnd(26));
            if (col < len) {
                s += ' ';
                ++col;
            }
        }
        s += colour ? "\x1b[0m\r\n" : "\r\n";
    }
    return s;
}
// clang-format on

void bench_chunks(benchmark::State& state, const std::string& text, void (*feed)(const char*, size_t))
{
    for (auto _ : state)
        for (size_t i = 0; i < text.size(); i += 4096)
            feed(text.data() + i, std::min<size_t>(4096, text.size() - i));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ShadowPlain(benchmark::State& state)
{
    // Static because the library may call this function several times to settle the iteration
    // count; the text is still built only once.
    static const std::string t = bench_text(false, 4 << 20);
    shadow_init(25, 80);
    bench_chunks(state, t, shadow_feed);
    shadow_free();
}
BENCHMARK(BM_ShadowPlain);

void BM_ShadowColour(benchmark::State& state)
{
    static const std::string t = bench_text(true, 4 << 20);
    shadow_init(25, 80);
    bench_chunks(state, t, shadow_feed);
    shadow_free();
}
BENCHMARK(BM_ShadowColour);

// A full-screen program's output: moves, erases, modes, box lines and a
// title, which the shadow takes through libvterm, byte by byte.
// clang-format off
std::string bench_screen(size_t bytes)
{
    std::string s;
    uint32_t seed = 11;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    char b[64];
    while (s.size() < bytes) {
        // Columns stop at 60 so that the text drawn from here, 8 cells at most, stays clear of the
        // right edge.
        snprintf(b, sizeof b, "\x1b[%u;%uH\x1b[K", 1 + rnd(25), 1 + rnd(60));
        s += b;
        switch (rnd(5)) {
        case 0: s += "\x1b[?25l\x1b[4h ins \x1b[4l\x1b[?25h"; break;
        case 1: s += "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90 \xc3\xa9t\xc3\xa9"; break;
        case 2: s += "\x1b]0;title\x07\x1b[2;3r\x1b[r"; break;
        case 3: s += "\x1b[1;4:3mcurly\x1b[m\x1b[3@\x1b[2P"; break;
        // The literals are split after \x1b because a hex escape takes in every hex digit that
        // follows: \x1b7 would be one escape, not ESC and then 7.
        default: s += "\x1b" "7\x1b[10;10Hsaved\x1b" "8\x1b[5X"; break;
        }
    }
    return s;
}
// clang-format on

void BM_ShadowScreen(benchmark::State& state)
{
    static const std::string t = bench_screen(1 << 20);
    shadow_init(25, 80);
    bench_chunks(state, t, shadow_feed);
    shadow_free();
}
BENCHMARK(BM_ShadowScreen);

Otrk bench_trk;
// bench_chunks takes a plain function pointer, which cannot carry an object, so the tracker is a
// global. A repeated run goes on from the state the last one left.
void bench_otrk_feed(const char* p, size_t n) { otrk_feed(bench_trk, reinterpret_cast<const uint8_t*>(p), n); }

void BM_TrackerColour(benchmark::State& state)
{
    static const std::string t = bench_text(true, 4 << 20);
    bench_chunks(state, t, bench_otrk_feed);
}
BENCHMARK(BM_TrackerColour);

void BM_HotkeyTyping(benchmark::State& state)
{
    // Typing with cursor keys and the odd Alt key mixed in.
    std::string t;
    // Multiples of both 16 and 97 (0, 1552 and 3104) become cursor keys, so the 4096 keys are 256
    // cursor-up, 40 Alt-x and 3800 plain ones, 4648 bytes in all.
    for (int i = 0; i < 4096; ++i)
        t += (i % 16 == 0) ? "\x1b[A" : (i % 97 == 0) ? "\x1bx" : "k";
    Hk h;
    hk_init(h, 0x1E, 0x0A);
    std::string out;
    for (auto _ : state) {
        out.clear();
        hk_feed(h, reinterpret_cast<const uint8_t*>(t.data()), t.size(), 0, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_HotkeyTyping);

void BM_HotkeyPaste(benchmark::State& state)
{
    // A large paste without bracketed paste markers: nothing to look at.
    std::string t(1 << 20, 'p');
    for (size_t i = 0; i < t.size(); i += 80)
        t[i] = '\r';
    Hk h;
    hk_init(h, 0x1E, 0x0A);
    std::string out;
    for (auto _ : state) {
        out.clear();
        hk_feed(h, reinterpret_cast<const uint8_t*>(t.data()), t.size(), 0, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_HotkeyPaste);

// One key a read, as typing reaches the relay: the hotkey matcher alone,
// then the matcher and the abbreviation tracker, over text whose words and
// ";words" end no abbreviation among a thousand names.
std::string bench_typing()
{
    std::string t;
    const char* words[] = {"the ", "quick, ", ";sigh ", "fox\r", "x;sig ", ";addr2 ", "jumps. "};
    for (int i = 0; t.size() < 4096; ++i)
        t += words[i % 7];
    return t;
}

void BM_KeyHotkeyOnly(benchmark::State& state)
{
    static const std::string t = bench_typing();
    Hk h;
    hk_init(h, 0x1E, 0x0A);
    std::string out;
    for (auto _ : state) {
        for (char c : t) {
            out.clear();
            hk_feed(h, reinterpret_cast<const uint8_t*>(&c), 1, 0, &out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_KeyHotkeyOnly);

void BM_KeyHotkeyAndAbbrev(benchmark::State& state)
{
    static const std::string t = bench_typing();
    Hk h;
    hk_init(h, 0x1E, 0x0A);
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i)
        names.push_back(";a" + std::to_string(i * 7919));
    names.push_back(";sig");
    Abbr a;
    abbr_init(a, ';', names);
    std::string out;
    int fired = 0;
    for (auto _ : state) {
        for (char c : t) {
            out.clear();
            hk_feed(h, reinterpret_cast<const uint8_t*>(&c), 1, 0, &out);
            fired += abbr_feed(a, out.data(), out.size()).act != AbbrAct::none;
            benchmark::DoNotOptimize(out.data());
        }
    }
    if (fired)
        state.SkipWithError("a key ended an abbreviation");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_KeyHotkeyAndAbbrev);

}  // namespace

BENCHMARK_MAIN();
