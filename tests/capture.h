// What a call writes to its two streams (usage, messages, a snippet),
// caught in memory, and the argument vector of a main-like entry point.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tl::test {

struct Captured {
    int status = 0;
    std::string out, err;
};

// Runs f(out, err) with both streams in memory: what it returned and wrote.
template <class F>
Captured capture(F f)
{
    char *obuf = nullptr, *ebuf = nullptr;
    size_t olen = 0, elen = 0;
    std::FILE* out = open_memstream(&obuf, &olen);
    std::FILE* err = open_memstream(&ebuf, &elen);
    Captured r;
    r.status = f(out, err);
    std::fclose(out);
    std::fclose(err);
    r.out.assign(obuf, olen);
    r.err.assign(ebuf, elen);
    std::free(obuf);
    std::free(ebuf);
    return r;
}

// argv for `args`, ended by a null pointer; it points into args.
inline std::vector<char*> argv_of(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace tl::test
