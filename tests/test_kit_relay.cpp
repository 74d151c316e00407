// The cursor report the relay asks for at start arrives mixed with what the
// user types: it must come out whole, and the typing must reach the shell
// unchanged, in order, without waiting on bytes that cannot be the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kit/relay.h"

using namespace tl;

namespace {

struct CprCase {
    std::vector<std::string> reads;  // what arrives, read by read
    std::string pass;                // what goes on to the shell meanwhile
    std::string held;                // what is still held at the end
    int row, col;                    // 0: no report found
};

const CprCase cpr_cases[] = {
    {{"\x1b[12;1R"}, "", "", 12, 1},
    {{"ab\x1b[3;40Rcd"}, "abcd", "", 3, 40},
    {{"\x1b[", "7;", "2", "R"}, "", "", 7, 2},
    {{"x\x1b[1", ";1Ry"}, "xy", "", 1, 1},
    // Keys that begin like a report pass as soon as they cannot be one.
    {{"\x1b[A"}, "\x1b[A", "", 0, 0},
    {{"\x1b[200~paste\x1b[201~"}, "\x1b[200~paste\x1b[201~", "", 0, 0},
    {{"\x1bOA", "\x1b"}, "\x1bOA", "\x1b", 0, 0},
    {{"\x1b[5;3~"}, "\x1b[5;3~", "", 0, 0},
    {{"\x1b[;5R"}, "\x1b[;5R", "", 0, 0},
    {{"\x1b\x1b[2;2R"}, "\x1b", "", 2, 2},
    {{"plain typing"}, "plain typing", "", 0, 0},
    {{"\x1b[4;"}, "", "\x1b[4;", 0, 0},
    // Only the first report is taken; what follows it is typing.
    {{"\x1b[1;1R\x1b[2;2R"}, "\x1b[2;2R", "", 1, 1},
};

}  // namespace

TEST(KitRelay, CursorReportTakenOutOfTheTyping)
{
    for (const CprCase& c : cpr_cases) {
        std::string held, pass, what;
        int row = 0, col = 0;
        bool found = false;
        for (const std::string& r : c.reads) {
            what += r;
            held += r;
            if (relay_take_cpr(held, pass, &row, &col)) {
                found = true;
                break;
            }
        }
        SCOPED_TRACE(testing::PrintToString(what));
        EXPECT_EQ(pass, c.pass);
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(found, c.row > 0);
        if (c.row > 0) {
            EXPECT_EQ(row, c.row);
            EXPECT_EQ(col, c.col);
        }
    }
}
