// A small driver for the random-input checks: inputs built from pieces of
// real input and random bytes, the known inputs that once found a fault
// first, then random ones until the time is up (TL_FUZZ_SECONDS, default
// 4; TL_FUZZ_SEED repeats a run). A check that fails prints the input and
// the seed and ends the program with status 1; the sanitizers end it on
// any memory fault.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

struct Run {
    const char* name;
    uint64_t seed;
    std::string current;  // the input being checked, for the report
    long rounds = 0;

    explicit Run(const char* n) : name(n), seed(seed_of_run()) {}

    [[noreturn]] void fail(const std::string& what)
    {
        std::fprintf(stderr, "%s: %s\n  input: \"%s\"\n  seed: TL_FUZZ_SEED=%llu\n", name, what.c_str(),
                     printable(current).c_str(), static_cast<unsigned long long>(seed));
        std::exit(1);
    }
    void check(bool ok, const std::string& what)
    {
        if (!ok)
            fail(what);
    }

    // Calls one(rng, input) for every known input, then for random ones
    // from make(rng) until the time is up.
    template <class Make, class One>
    int go(const std::vector<std::string>& known, Make make, One one)
    {
        Rng r{seed};
        for (const std::string& k : known) {
            current = k;
            one(r, current);
        }
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds_of_run()));
        while (std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < 64; ++i, ++rounds) {
                current = make(r);
                one(r, current);
            }
        }
        std::printf("%s: %ld random inputs, no fault (seed %llu)\n", name, rounds,
                    static_cast<unsigned long long>(seed));
        return 0;
    }
};

}  // namespace fz
