// tl2html infile [outfile]: a data file as linked HTML pages.
#include <cstdio>

#include "export/tl2html.h"

int main(int argc, char** argv)
{
    int status = tl::html::run(argc, argv, stdout);
    return std::fflush(stdout) == 0 ? status : 1;
}
