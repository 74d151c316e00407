// Entry output: the caret notation, and what choosing an entry does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "popup/win/output.h"

using namespace tl;

namespace {

struct CaretCase {
    std::string stored;
    std::string typed;
};

void PrintTo(const CaretCase& c, std::ostream* os) { *os << '"' << c.stored << '"'; }

class CaretNotation : public ::testing::TestWithParam<CaretCase> {};

TEST_P(CaretNotation, TranslatesInPlace)
{
    char buf[128];
    std::strcpy(buf, GetParam().stored.c_str());
    convert_ctrls(buf);
    EXPECT_EQ(std::string(buf), GetParam().typed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaretNotation,
    ::testing::Values(CaretCase{"", ""}, CaretCase{"plain text", "plain text"},
                      CaretCase{"abc^M", "abc\r"}, CaretCase{"abc^m", "abc\r"},
                      CaretCase{"1 Main Street^MSpringfield^M", "1 Main Street\rSpringfield\r"},
                      CaretCase{"^[x^I^i^A^Z^z", "\x1bx\t\t\x01\x1a\x1a"},
                      CaretCase{"^\\^]^_", "\x1c\x1d\x1f"},
                      CaretCase{"^^", "^"}, CaretCase{"a^^^^b", "a^^b"}, CaretCase{"a^^^Mb", "a^\rb"},
                      CaretCase{"^^^", "^"},
                      // A caret at the end is dropped; two give one caret.
                      CaretCase{"text^", "text"}, CaretCase{"text^^", "text^"}, CaretCase{"^", ""},
                      // Code 0 ends the text; what follows is lost.
                      CaretCase{"abc^@def", "abc"}, CaretCase{"abc^`def", "abc"},
                      CaretCase{"abc^ def", "abc"}, CaretCase{"^@", ""},
                      // The second character is taken whatever it is.
                      CaretCase{"^1^a", "\x11\x01"}, CaretCase{"^\xc3", "\x03"}));

}  // namespace
