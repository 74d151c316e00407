// For bench/filter_fzf.py: filters FILE by QUERY with the window's filter
// and writes the matching lines best first, as `fzf --filter` does, so that
// the two do the same work from start to end. With -t it also reports on
// standard error how long the ranking alone took, in milliseconds.
//
// usage: filter_print [-t] FILE QUERY
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "popup/win/filter_scan.h"

using namespace tl;

int main(int argc, char** argv)
{
    bool timing = argc > 1 && std::strcmp(argv[1], "-t") == 0;
    if (argc != (timing ? 4 : 3)) {
        std::fprintf(stderr, "usage: filter_print [-t] FILE QUERY\n");
        return 2;
    }
    const char* path = argv[timing ? 2 : 1];
    const char* query = argv[timing ? 3 : 2];
    int fd = open(path, O_RDONLY);
    struct stat sb {};
    if (fd < 0 || fstat(fd, &sb) != 0) {
        std::perror(path);
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    FilterResult res;
    (void)filter_file(fd, static_cast<int32_t>(sb.st_size), query, res, nullptr);
    auto t1 = std::chrono::steady_clock::now();
    if (timing)
        std::fprintf(stderr, "%.3f\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
    // The lines, read back by offset through one buffer of output.
    std::vector<char> line(FILTER_LINE_MAX + 1);
    std::string out;
    res.hits.each([&](int32_t off) {
        ssize_t n = pread(fd, line.data(), line.size(), off);
        if (n <= 0)
            return;
        std::string_view c = filter_content(line.data(), static_cast<size_t>(n));
        out.append(c);
        out += '\n';
        if (out.size() > (1u << 20)) {
            fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    });
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
