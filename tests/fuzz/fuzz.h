// A small driver for the random-input checks: inputs built from pieces of
// real input and random bytes, the known inputs that once found a fault
// first, then random ones until the time is up (TL_FUZZ_SECONDS, default
// 4). Every round has a seed of its own, made from the run's seed
// (TL_FUZZ_SEED) and its number, so TL_FUZZ_SEED with TL_FUZZ_ROUND runs
// that one round again. A check that fails, a memory fault found by the
// sanitizers and a round that takes longer than TL_FUZZ_ROUND_LIMIT seconds
// (default 20) all end the program with the seed and the round, and the
// input is written to TL_FUZZ_OUT (a folder) when that is set.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define FZ_DEATH_CALLBACK 1
#endif

namespace fz {

struct Rng {
    uint64_t s;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
    bool one_in(uint32_t n) { return below(n) == 0; }
};

inline std::string printable(const std::string& s)
{
    std::string out;
    char b[8];
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

inline uint64_t seed_of_run()
{
    if (const char* e = std::getenv("TL_FUZZ_SEED"))
        return std::strtoull(e, nullptr, 0);
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) | 1;
}

inline double seconds_of_run()
{
    const char* e = std::getenv("TL_FUZZ_SECONDS");
    return e ? std::atof(e) : 4.0;
}

// Whether text can go to a terminal as it is: no control byte but the line
// feed, no C1 control, nothing beyond ASCII that is not UTF-8.
inline bool terminal_safe(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\n') || c == 0x7F)
                return false;
            ++i;
            continue;
        }
        const size_t n = c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        if (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)
            return false;  // a C1 control
        i += n;
    }
    return true;
}

// Pieces and random bytes, up to max_pieces of them.
inline std::string input(Rng& r, const std::vector<std::string>& pieces, uint32_t max_pieces)
{
    std::string s;
    const uint32_t n = 1 + r.below(max_pieces);
    for (uint32_t i = 0; i < n; ++i) {
        if (r.one_in(5))
            s += static_cast<char>(r.below(256));
        else
            s += pieces[r.below(static_cast<uint32_t>(pieces.size()))];
    }
    return s;
}

// The seed of one round: the run's seed and the round's number, mixed.
inline uint64_t round_seed(uint64_t seed, long round)
{
    uint64_t z = seed + 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(round + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (z ^ (z >> 31)) | 1;
}

// clang-format off
struct Run {
    const char* name;
    uint64_t seed;
    std::string current;  // the input being checked, for the report
    long rounds = 0;
    long round = -1;      // the random round under way; -1: a known input
    char report[512] = "";  // what a dying program says, made before each round

    explicit Run(const char* n) : name(n), seed(seed_of_run()) { active() = this; }

    static Run*& active()
    {
        static Run* r = nullptr;
        return r;
    }

    // The input of a finding, as it was, into TL_FUZZ_OUT.
    void save_input() const
    {
        const char* dir = std::getenv("TL_FUZZ_OUT");
        if (!dir)
            return;
        char path[600];
        std::snprintf(path, sizeof path, "%s/%s-%llu-%ld.in", dir, name, static_cast<unsigned long long>(seed), round);
        if (FILE* f = std::fopen(path, "wb")) {
            std::fwrite(current.data(), 1, current.size(), f);
            std::fclose(f);
            std::fprintf(stderr, "  input written to %s\n", path);
        }
    }
    void set_report()
    {
        if (round < 0)
            std::snprintf(report, sizeof report, "%s: finding on a known input (seed TL_FUZZ_SEED=%llu)\n", name,
                          static_cast<unsigned long long>(seed));
        else
            std::snprintf(report, sizeof report, "%s: finding in round %ld\n  replay: TL_FUZZ_SEED=%llu TL_FUZZ_ROUND=%ld\n",
                          name, round, static_cast<unsigned long long>(seed), round);
    }
    static void dying()
    {
        Run* r = active();
        if (!r)
            return;
        ssize_t ignored = write(2, r->report, std::strlen(r->report));
        (void)ignored;
        r->save_input();
    }
    static void too_long(int)
    {
        static const char msg[] = "round took too long (TL_FUZZ_ROUND_LIMIT)\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        dying();
        _exit(1);
    }

    [[noreturn]] void fail(const std::string& what)
    {
        std::string in = printable(current);
        if (in.size() > 4000)
            in = in.substr(0, 4000) + "...";
        std::fprintf(stderr, "%s: %s\n  input: \"%s\"\n", name, what.c_str(), in.c_str());
        dying();
        std::exit(1);
    }
    void check(bool ok, const std::string& what)
    {
        if (!ok)
            fail(what);
    }

    void one_round(const std::string& in) { current = in; set_report(); }

    // Calls one(rng, input) for every known input, then for random ones
    // from make(rng) until the time is up; with TL_FUZZ_ROUND, that round
    // alone.
    template <class Make, class One>
    int go(const std::vector<std::string>& known, Make make, One one)
    {
#ifdef FZ_DEATH_CALLBACK
        __sanitizer_set_death_callback(dying);
#endif
        const char* lim = std::getenv("TL_FUZZ_ROUND_LIMIT");
        const unsigned limit = lim ? static_cast<unsigned>(std::atoi(lim)) : 20;
        signal(SIGALRM, too_long);
        if (const char* only = std::getenv("TL_FUZZ_ROUND")) {
            round = std::atol(only);
            Rng r{round_seed(seed, round)};
            one_round(make(r));
            one(r, current);
            std::printf("%s: round %ld of seed %llu, no fault\n", name, round, static_cast<unsigned long long>(seed));
            return 0;
        }
        Rng r{seed};
        for (const std::string& k : known) {
            one_round(k);
            alarm(limit);
            one(r, current);
        }
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds_of_run()));
        while (std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < 64; ++i, ++rounds) {
                round = rounds;
                Rng rr{round_seed(seed, round)};
                set_report();
                alarm(limit);
                current = make(rr);
                one(rr, current);
            }
        }
        alarm(0);
        std::printf("%s: %ld random inputs, no fault (seed %llu)\n", name, rounds,
                    static_cast<unsigned long long>(seed));
        return 0;
    }
};
// clang-format on

}  // namespace fz
