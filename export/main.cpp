// tl2html infile [outfile]: a data file as linked HTML pages. --help and
// --version answer and end; any other argument that starts with "--" is
// refused, so that a mistyped option never becomes a page's name.
#include <cstdio>
#include <cstring>

#include "export/tl2html.h"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) != 0)
            continue;
        if (std::strcmp(argv[i], "--help") == 0) {
            tl::html::usage(stdout);
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("tl2html 1.00\n", stdout);
        } else {
            std::printf("\nArgument error:%s\n", argv[i]);
            return 1;
        }
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    int status = tl::html::run(argc, argv, stdout);
    return std::fflush(stdout) == 0 ? status : 1;
}
