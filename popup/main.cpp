/*
 * Hands the command line to typelark_main and returns its result.
 */
#include "popup/typelark.h"

int main(int argc, char** argv) { return tl::typelark_main(argc, argv); }
