// The link syntax: where the path ends, how the pieces after it become the
// window's values, and where a relative path is taken from.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "popup/win/links.h"

using namespace tl;

namespace {

// One row of the link table. `values` holds the expected numbers in order, and its length is also
// the expected count, so an empty list means the link gives a path and nothing else.
struct LinkCase {
    const char* text;
    const char* path;
    std::vector<int16_t> values;
};

// googletest finds this by argument lookup and uses it to name the row in a failure; without it
// the struct would be printed as raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class LinkSyntax : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkSyntax, SplitsPathAndValues)
{
    const LinkCase& c = GetParam();
    Link l = link_parse(c.text);
    EXPECT_EQ(l.path, c.path);
    // Copying just the first `count` values compares number and contents at once: a missing or
    // extra value fails as surely as a wrong one. What lies beyond `count` is not looked at.
    EXPECT_EQ(std::vector<int16_t>(l.values, l.values + l.count), c.values);
}

// A blank piece is not an empty one: the space after the brace in "{A.DAT,1,1,80,25} " is read as
// a number without digits and adds a fifth value, 0. In the last row each number is reduced by
// multiples of 65536 into the signed range: 65537 gives 1, -32769 gives 32767, and 100000 - 131072
// gives -31072.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkSyntax,
    ::testing::Values(LinkCase{"{PHONES.DAT,10,3,70,22,1,14,3}", "PHONES.DAT", {10, 3, 70, 22, 1, 14, 3}},
                      LinkCase{"{only/a/path", "only/a/path", {}}, LinkCase{"{only a path}", "only a path", {}},
                      LinkCase{"{", "", {}}, LinkCase{"{}", "", {}}, LinkCase{"{,5,6}", "", {5, 6}},
                      LinkCase{"{ spaced name .dat ,1}", " spaced name .dat ", {1}},
                      // Empty pieces vanish: values can be left out only from the end.
                      LinkCase{"{A.DAT,,,70", "A.DAT", {70}}, LinkCase{"{A.DAT,,3}", "A.DAT", {3}},
                      LinkCase{"{A.DAT,1,,,2,}}}", "A.DAT", {1, 2}},
                      // Text after the closing brace is a piece like any other.
                      LinkCase{"{A.DAT,1,1,80,25} ", "A.DAT", {1, 1, 80, 25, 0}}, LinkCase{"{A.DAT}7", "A.DAT", {7}},
                      LinkCase{"{A.DAT,1}2,3}4", "A.DAT", {1, 2, 3, 4}},
                      // Only the first seven pieces count.
                      LinkCase{"{A.DAT,1,2,3,4,5,6,7,8,9}", "A.DAT", {1, 2, 3, 4, 5, 6, 7}},
                      LinkCase{"{NOTES.DAT,1,1,80,25,0,7,-1}", "NOTES.DAT", {1, 1, 80, 25, 0, 7, -1}},
                      // Pieces are read as numbers up to the first non-digit.
                      LinkCase{"{A.DAT, 12,+3,-4,x,7y,-,  }", "A.DAT", {12, 3, -4, 0, 7, 0, 0}},
                      LinkCase{"{A.DAT,65537,32768,-32769,100000}", "A.DAT", {1, -32768, 32767, -31072}}));

// One piece as it stands between two commas, and the signed 16-bit value it must become.
struct NumberCase {
    const char* piece;
    int16_t value;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.piece << '"'; }

class LinkNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(LinkNumber, KeepsTheLowSixteenBits) { EXPECT_EQ(link_number(GetParam().piece), GetParam().value); }

// One sign at most is taken, so "+-3" stops before any digit and gives 0. Length alone does not
// matter: 22 digits of mostly zeros still give 42. 4294967297 is 2^32 + 1, so 1 is left, and
// twenty nines are one less than a multiple of 65536, which leaves all sixteen bits set, or -1.
INSTANTIATE_TEST_SUITE_P(Cases, LinkNumber,
                         ::testing::Values(NumberCase{"", 0}, NumberCase{"abc", 0}, NumberCase{"-", 0},
                                           NumberCase{"+-3", 0}, NumberCase{" \t\n12", 12}, NumberCase{"1 2", 1},
                                           NumberCase{"-1", -1}, NumberCase{"65535", -1}, NumberCase{"65536", 0},
                                           NumberCase{"-65536", 0}, NumberCase{"4294967297", 1},
                                           NumberCase{"99999999999999999999", -1},
                                           NumberCase{"000000000000000000000042", 42}));

// `holder` is the file that contains the link; an empty one has no directory to add.
struct ResolveCase {
    const char* path;
    const char* holder;
    const char* result;  // nullptr: refused
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.path << " in " << c.holder; }

class LinkResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(LinkResolve, TakesRelativePathsFromTheHoldersDirectory)
{
    const ResolveCase& c = GetParam();
    // Has to come before the call, as the "~/" rows expect this directory whatever the real
    // environment says. It stays set for later tests in the same process.
    setenv("HOME", "/home/tester", 1);
    char out[PATH_MAX];
    int r = link_resolve(c.path, c.holder, out, sizeof out);
    if (c.result) {
        // Stops the test here on a refusal, since `out` starts uninitialised and may hold no
        // string to compare.
        ASSERT_EQ(r, 0);
        EXPECT_STREQ(out, c.result);
    } else {
        EXPECT_EQ(r, -1);
    }
}

// The holder is cut after its last slash and the path is appended as text: "../b.dat" keeps its
// dots, and "/a.dat" leaves the root slash.
INSTANTIATE_TEST_SUITE_P(Cases, LinkResolve,
                         ::testing::Values(ResolveCase{"b.dat", "/home/u/data/a.dat", "/home/u/data/b.dat"},
                                           ResolveCase{"sub/b.dat", "/home/u/a.dat", "/home/u/sub/b.dat"},
                                           ResolveCase{"../b.dat", "/home/u/data/a.dat", "/home/u/data/../b.dat"},
                                           ResolveCase{"/etc/b.dat", "/home/u/a.dat", "/etc/b.dat"},
                                           ResolveCase{"b.dat", "rel/a.dat", "rel/b.dat"},
                                           ResolveCase{"b.dat", "a.dat", "b.dat"},
                                           ResolveCase{"b.dat", "/a.dat", "/b.dat"}, ResolveCase{"b.dat", "", "b.dat"},
                                           // "~/" is the home directory ($HOME is /home/tester here).
                                           ResolveCase{"~/x.dat", "/data/a.dat", "/home/tester/x.dat"},
                                           ResolveCase{"~/sub/x.dat", "", "/home/tester/sub/x.dat"},
                                           ResolveCase{"~x.dat", "/data/a.dat", "/data/~x.dat"},
                                           // An empty path would otherwise name the holder's directory.
                                           ResolveCase{"", "/home/u/a.dat", nullptr}));

TEST(LinkResolveLimit, RefusesWhatDoesNotFitInsteadOfCutting)
{
    char out[16];
    EXPECT_EQ(link_resolve("b.dat", "/d/a.dat", out, sizeof out), 0);
    EXPECT_STREQ(out, "/d/b.dat");
    EXPECT_EQ(link_resolve("0123456789abcdef", "", out, sizeof out), -1);  // 16 + NUL does not fit
    // 15 characters and the NUL fill the 16 bytes exactly.
    EXPECT_EQ(link_resolve("0123456789abcde", "", out, sizeof out), 0);
    EXPECT_EQ(link_resolve("0123456789ab", "/dd/a", out, sizeof out), -1);  // nor 4 + 12
    // 4 + 11 + NUL is again exactly 16, so the directory counts towards the limit like the path.
    EXPECT_EQ(link_resolve("0123456789a", "/dd/a", out, sizeof out), 0);
    EXPECT_STREQ(out, "/dd/0123456789a");
}

}  // namespace
