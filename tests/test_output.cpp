// Entry output: the caret notation, and what choosing an entry does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "fake_tools.h"
#include "popup_fixture.h"
#include "platform/console/console.h"
#include "platform/console/heap.h"
#include "platform/console/text.h"
#include "platform/kit/kit.h"
#include "platform/console/speaker.h"
#include "popup/win/output.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/model.h"

using namespace tl;
using tl::test::popup_reset;
using tl::test::rec;
using tl::test::st;
namespace fs = std::filesystem;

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

INSTANTIATE_TEST_SUITE_P(Cases, CaretNotation,
                         ::testing::Values(CaretCase{"", ""}, CaretCase{"plain text", "plain text"},
                                           CaretCase{"abc^M", "abc\r"}, CaretCase{"abc^m", "abc\r"},
                                           CaretCase{"1 Main Street^MSpringfield^M", "1 Main Street\rSpringfield\r"},
                                           CaretCase{"^[x^I^i^A^Z^z", "\x1bx\t\t\x01\x1a\x1a"},
                                           CaretCase{"^\\^]^_", "\x1c\x1d\x1f"}, CaretCase{"^^", "^"},
                                           CaretCase{"a^^^^b", "a^^b"}, CaretCase{"a^^^Mb", "a^\rb"},
                                           CaretCase{"^^^", "^"},
                                           // A caret at the end is dropped; two give one caret.
                                           CaretCase{"text^", "text"}, CaretCase{"text^^", "text^"}, CaretCase{"^", ""},
                                           // Code 0 ends the text; what follows is lost.
                                           CaretCase{"abc^@def", "abc"}, CaretCase{"abc^`def", "abc"},
                                           CaretCase{"abc^ def", "abc"}, CaretCase{"^@", ""},
                                           // The second character is taken whatever it is.
                                           CaretCase{"^1^a", "\x11\x01"}, CaretCase{"^\xc3", "\x03"},
                                           // ... whole: é is U+00E9, 82h a byte of a DOS file.
                                           CaretCase{"^\xc3\xa9x", "\x09x"}, CaretCase{"^\x82x", "\x02x"},
                                           CaretCase{"a\xc3\xa9^M\xe6\x97\xa5", "a\xc3\xa9\r\xe6\x97\xa5"}));

// The data file most cases choose from, one entry a line, CR LF ends.
const std::vector<std::string> entries = {
    rec("Address", "1 Main Street^MSpringfield^M"),  // 0
    rec("Greeting", "Dear Madam,^M^M"),              // 1
    rec("Caret at the end", "abc^"),                 // 2
    rec("Two carets", "abc^^"),                      // 3
    "Name only",                                     // 4
    "",                                              // 5
    rec("At sign", "abc^@def"),                      // 6
    std::string(29, 'n') + "^",                      // 7: 30 columns ending in a caret
    rec("Lone caret", "^"),                          // 8: text empty once translated
    "ab^",                                           // 9: short line ending in a caret
    rec("Tab", "a^Ib"),                              // 10
};

std::string join(const std::vector<std::string>& lines, const char* end = "\r\n")
{
    std::string s;
    for (const std::string& l : lines)
        s += l + end;
    return s;
}

// One pop-up's window over a data file, with a fake tmux as the clipboard.
class Output : public ::testing::Test, public tl::test::FakeTools {
protected:
    fs::path data;

    void SetUp() override
    {
        popup_reset();
        kit_take_test_typed();
        start();
        fake("tmux", tl::test::fake_both);
        setenv("TMUX", "/tmp/fake,1,0", 1);
        data = dir / "data";
        fs::create_directories(data);
        st.opt.idnum = 7;
        Screen(ScreenOp::save);
    }

    void TearDown() override
    {
        close_file(st.pg);
        stop();
    }

    fs::path write(const std::string& name, const std::string& bytes)
    {
        fs::path p = data / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    void show(const fs::path& p)
    {
        std::strcpy(st.win.fname, p.c_str());
        create_window(st.win);
        ASSERT_TRUE(open_shown(st, st.win.fname));
        refresh_window(st.win, st.pg, st.sel, st.find.search);
    }

    // The offset of line k of `lines` in the file written from them.
    static int32_t offset_of(const std::vector<std::string>& lines, size_t k, size_t end_len = 2)
    {
        int32_t off = 0;
        for (size_t i = 0; i < k; ++i)
            off += static_cast<int32_t>(lines[i].size() + end_len);
        return off;
    }

    std::string clip() { return called("tmux") ? stored("tmux") : "<none>"; }

    // Screen row r from column c, n cells, as UTF-8.
    static std::string shown(int r, int c, int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i) {
            const ConCell& cell = con.cells[r - 1][c - 1 + i];
            if (cell.ch == CON_RIGHT_HALF)
                continue;
            u8_append(s, cell.ch);
            for (char32_t m : con_marks(cell))
                if (m)
                    u8_append(s, m);
        }
        return s;
    }

    // Screen row r from column c, n characters.
    static std::string screen(int r, int c, int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>(con.cells[r - 1][c - 1 + i].ch);
        return s;
    }
};

struct PlainCase {
    const char* name;
    int32_t start_line;  // the window's first line
    int16_t select;
    int key;
    int16_t windows_mode;
    OutResult result;
    size_t chosen;  // the line acted on
    std::string typed;
    std::string clip;
    int16_t altx;
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class OutputPlain : public Output, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(OutputPlain, TypesCopiesAndMovesTheWindow)
{
    const PlainCase& c = GetParam();
    show(write("a.dat", join(entries)));
    st.opt.windows_mode = c.windows_mode;
    st.sel.W_start = offset_of(entries, static_cast<size_t>(c.start_line));
    st.sel.select = c.select;

    EXPECT_EQ(get_text(st, c.key), c.result);
    EXPECT_EQ(st.sel.W_start, offset_of(entries, c.chosen));
    EXPECT_EQ(kit_take_test_typed(), c.typed);
    EXPECT_EQ(clip(), c.clip);
    EXPECT_EQ(st.AltX, c.altx);
    // An entry without a text says so on the top row, with the two tones;
    // the window stays.
    const bool refused = c.result == OutResult::nothing;
    EXPECT_EQ(spk_log().signals, refused ? 1u : 0u);
    EXPECT_EQ(screen(st.win.w_top, st.win.w_left + 1, 15) == "No text to type", refused);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputPlain,
    ::testing::Values(
        PlainCase{"FirstRow", 0, 1, 13, -1, OutResult::done, 0, "1 Main Street\rSpringfield\r",
                  "1 Main Street\nSpringfield\n", 0},
        PlainCase{"SecondRow", 0, 2, 13, -1, OutResult::done, 1, "Dear Madam,\r\r", "Dear Madam,\n\n", 0},
        PlainCase{"RowCountsFromTheWindowStart", 2, 3, 13, -1, OutResult::nothing, 4, "", "<none>", 0},
        PlainCase{"SingleCaretDropped", 0, 3, 13, -1, OutResult::done, 2, "abc", "abc", 0},
        PlainCase{"TwoCaretsTypeOneAndKeepTheWindow", 0, 4, 13, -1, OutResult::done, 3, "abc^", "abc^", 1},
        PlainCase{"NameOnlyTypesNothingAndSaysSo", 0, 5, 13, -1, OutResult::nothing, 4, "", "<none>", 0},
        PlainCase{"EmptyLineTypesNothingAndSaysSo", 0, 6, 13, -1, OutResult::nothing, 5, "", "<none>", 0},
        PlainCase{"AtSignEndsTheText", 0, 7, 13, -1, OutResult::done, 6, "abc", "abc", 0},
        PlainCase{"CaretInColumnThirtyIsNoText", 0, 8, 13, -1, OutResult::nothing, 7, "", "<none>", 0},
        PlainCase{"TextEmptyOnceTranslated", 0, 9, 13, -1, OutResult::done, 8, "", "", 0},
        PlainCase{"ShortLineEndingInACaretIsNoText", 0, 10, 13, -1, OutResult::nothing, 9, "", "<none>", 0},
        PlainCase{"LastLine", 5, 6, 13, -1, OutResult::done, 10, "a\tb", "a\tb", 0},
        PlainCase{"RowsBelowTheLastLineChooseTheEmptyLineAtTheEnd", 5, 9, 13, -1, OutResult::nothing, 11, "", "<none>",
                  0},
        PlainCase{"CtrlZOnlyCopies", 0, 1, 26, -1, OutResult::copied, 0, "", "1 Main Street\nSpringfield\n", 0},
        PlainCase{"CtrlZKeepsTheScreenRestored", 0, 4, 26, -1, OutResult::copied, 3, "", "abc^", 0},
        PlainCase{"X1EnterOnlyCopies", 0, 2, 13, 1, OutResult::copied, 1, "", "Dear Madam,\n\n", 0},
        PlainCase{"X1CtrlZ", 0, 2, 26, 1, OutResult::copied, 1, "", "Dear Madam,\n\n", 0},
        PlainCase{"X0EnterAsWithout", 0, 2, 13, 0, OutResult::done, 1, "Dear Madam,\r\r", "Dear Madam,\n\n", 0},
        PlainCase{"X0CtrlZAsWithout", 0, 2, 26, 0, OutResult::copied, 1, "", "Dear Madam,\n\n", 0}));

// --keep-clipboard: Enter types and leaves the clipboard as it was; Ctrl-Z,
// which only copies, still copies.
TEST_F(Output, KeepClipboardLeavesItAloneOnEnter)
{
    show(write("a.dat", join(entries)));
    st.opt.keep_clipboard = true;
    st.sel.select = 2;
    EXPECT_EQ(get_text(st, 13), OutResult::done);
    EXPECT_EQ(kit_take_test_typed(), "Dear Madam,\r\r");
    EXPECT_EQ(clip(), "<none>");
    st.sel.W_start = 0;
    st.sel.select = 2;
    EXPECT_EQ(get_text(st, 26), OutResult::copied);
    EXPECT_EQ(kit_take_test_typed(), "");
    EXPECT_EQ(clip(), "Dear Madam,\n\n");
}

// Lines of a file aligned in a UTF-8 editor: the name is the first 30
// columns a terminal shows, the text what follows; it is typed as UTF-8, a
// byte that is not UTF-8 as the character shown for it. The list row shows
// the line cut to the list's width, never half a wide character.
struct ColumnCase {
    const char* name;
    std::string line;
    std::string typed;
    std::string shown;  // the list row, 38 columns, as UTF-8
};

void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class OutputColumns : public Output, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(OutputColumns, NameAndTextByDisplayColumns)
{
    const ColumnCase& c = GetParam();
    st.win.w_left = 1, st.win.w_top = 1, st.win.w_right = 40, st.win.w_bottom = 10;
    show(write("u.dat", c.line + "\r\n"));
    st.sel.select = 1;
    EXPECT_EQ(shown(2, 2, 38), c.shown);
    EXPECT_EQ(get_text(st, 13), OutResult::done);
    EXPECT_EQ(kit_take_test_typed(), c.typed);
    EXPECT_EQ(clip(), c.typed);
}

const std::string pad26(26, ' ');

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputColumns,
    ::testing::Values(ColumnCase{"Ascii", "Cafe" + pad26 + "cafe au lait", "cafe au lait", "Cafe" + pad26 + "cafe au "},
                      ColumnCase{"Accented", "Caf\xc3\xa9" + pad26 + "caf\xc3\xa9 au lait", "caf\xc3\xa9 au lait",
                                 "Caf\xc3\xa9" + pad26 + "caf\xc3\xa9 au "},
                      ColumnCase{"Wide", "\xe6\x97\xa5\xe6\x9c\xac" + pad26 + "Nihon", "Nihon",
                                 "\xe6\x97\xa5\xe6\x9c\xac" + pad26 + "Nihon   "},
                      ColumnCase{"Combining", "Cafe\xcc\x81" + pad26 + "x", "x", "Cafe\xcc\x81" + pad26 + "x       "},
                      ColumnCase{"BytesNotUtf8", "Caf\x82" + pad26 + "caf\x82 \xb3", "caf\xc3\xa9 \xe2\x94\x82",
                                 "Caf\xc3\xa9" + pad26 + "caf\xc3\xa9 \xe2\x94\x82  "},
                      // A wide character in columns 30 and 31 belongs to the name.
                      ColumnCase{"WideAcrossColumn30", std::string(29, 'n') + "\xe6\x97\xa5text", "text",
                                 std::string(29, 'n') + "\xe6\x97\xa5text   "},
                      ColumnCase{"WideEndingInColumn30", std::string(28, 'n') + "\xe6\x97\xa5text", "text",
                                 std::string(28, 'n') + "\xe6\x97\xa5text    "},
                      ColumnCase{"WideInColumn31", std::string(30, 'n') + "\xe6\x97\xa5!", "\xe6\x97\xa5!",
                                 std::string(30, 'n') + "\xe6\x97\xa5!     "},
                      // The list is 38 columns wide: the wide character in 38 and 39 is not shown.
                      ColumnCase{"WideAtTheListsEdge", std::string(30, 'n') + "1234567\xe6\x97\xa5",
                                 "1234567\xe6\x97\xa5", std::string(30, 'n') + "1234567 "}),
    [](const ::testing::TestParamInfo<ColumnCase>& i) { return std::string(i.param.name); });

TEST_F(Output, LineBufHoldsTheLineAsUsed)
{
    show(write("a.dat", join(entries)));
    st.sel.select = 1;
    EXPECT_EQ(get_text(st, 13), OutResult::done);
    EXPECT_STREQ(st.pg.line_buf, rec("Address", "1 Main Street\rSpringfield\r").c_str());
}

TEST_F(Output, LfLineEndsAndNoEndOnTheLastLine)
{
    std::vector<std::string> lines = {rec("One", "first"), rec("Two", "second^M")};
    std::string bytes = join(lines, "\n");
    bytes.pop_back();
    show(write("lf.dat", bytes));
    st.sel.select = 2;
    EXPECT_EQ(get_text(st, 13), OutResult::done);
    EXPECT_EQ(st.sel.W_start, offset_of(lines, 1, 1));
    EXPECT_EQ(kit_take_test_typed(), "second\r");
}

TEST_F(Output, WithoutAClipboardCtrlZDoesNothingAtAll)
{
    unsetenv("TMUX");
    show(write("a.dat", join(entries)));
    st.sel.select = 1;
    EXPECT_EQ(get_text(st, 26), OutResult::copied);
    EXPECT_EQ(kit_take_test_typed(), "");
    EXPECT_FALSE(called("tmux"));
    EXPECT_EQ(get_text(st, 13), OutResult::done);  // W_start is now on the line acted on
    EXPECT_EQ(kit_take_test_typed(), "1 Main Street\rSpringfield\r");
}

TEST_F(Output, AnEmptyFileChoosesItsEmptyLine)
{
    show(write("empty.dat", ""));
    st.sel.select = 3;
    EXPECT_EQ(get_text(st, 13), OutResult::nothing);  // no text there, and it says so
    EXPECT_EQ(st.sel.W_start, 0);
    EXPECT_EQ(kit_take_test_typed(), "");
}

// Without a selection bar Enter acts on the last line of the file, wherever
// the window stands: a plain entry there ends the pop-up without output.
TEST_F(Output, NoBarActsOnTheLastLine)
{
    for (const char* end : {"\r\n", ""}) {
        std::string bytes = join(entries) + rec("Last", "never typed") + end;
        show(write("a.dat", bytes));
        st.win.selectc = -1;
        st.sel.select = 1;
        EXPECT_EQ(get_text(st, 13), OutResult::done);
        EXPECT_EQ(st.sel.W_start, offset_of(entries, entries.size()));
        EXPECT_EQ(kit_take_test_typed(), "");
        EXPECT_FALSE(called("tmux"));
        EXPECT_EQ(get_text(st, 26), OutResult::done);
        EXPECT_EQ(st.AltX, 0);
        close_file(st.pg);
        st.win.selectc = 3;
    }
}

TEST_F(Output, NoBarFollowsALinkOnTheLastLine)
{
    write("b.dat", join({rec("B one", "x")}));
    show(write("a.dat", join({rec("Plain", "text"), rec("Back", "{b.dat,1,1,80,25,1,14,3}")})));
    st.win.selectc = -1;
    EXPECT_EQ(get_text(st, 13), OutResult::link_followed);
    EXPECT_EQ(std::string(st.win.fname), (data / "b.dat").string());
    EXPECT_EQ(st.win.selectc, 3);
}

TEST_F(Output, ALinkOpensItsFileInTheWindowItNames)
{
    write("phones.dat", join({rec("Alice", "555-1234"), rec("Bob", "555-9876")}));
    show(write("a.dat", join({rec("Plain", "text"), rec("Phones", "{phones.dat,10,3,70,22,1,14,3}")})));
    st.sel.select = 2;
    EXPECT_EQ(get_text(st, 13), OutResult::link_followed);
    EXPECT_EQ(std::string(st.win.fname), (data / "phones.dat").string());
    EXPECT_EQ(st.win.w_left, 10);
    EXPECT_EQ(st.win.w_top, 3);
    EXPECT_EQ(st.win.w_right, 70);
    EXPECT_EQ(st.win.w_bottom, 22);
    EXPECT_EQ(st.win.textc, 1);
    EXPECT_EQ(st.win.backc, 14);
    EXPECT_EQ(st.win.selectc, 3);
    EXPECT_EQ(st.sel.W_start, 0);
    EXPECT_EQ(st.win.n_lines, 18);
    ASSERT_NE(st.pg.scrf, nullptr);
    EXPECT_EQ(st.pg.F_end, static_cast<int32_t>(2 * (30 + 8 + 2)));
    // Drawn: the first line of the new file in the new window's first row.
    EXPECT_EQ(screen(4, 11, 13), "Alice        ");
    EXPECT_EQ(kit_take_test_typed(), "");
    EXPECT_FALSE(called("tmux"));
    EXPECT_EQ(spk_log().signals, 0u);
}

TEST_F(Output, ALinkWithOnlyAPathKeepsTheWindow)
{
    write("b.dat", "b\r\n");
    show(write("a.dat", join({rec("B", "{b.dat}")})));
    st.win.w_left = 3, st.win.textc = 2;
    EXPECT_EQ(get_text(st, 13), OutResult::link_followed);
    EXPECT_EQ(std::string(st.win.fname), (data / "b.dat").string());
    EXPECT_EQ(st.win.w_left, 3);
    EXPECT_EQ(st.win.w_top, 5);
    EXPECT_EQ(st.win.w_right, 75);
    EXPECT_EQ(st.win.textc, 2);
    EXPECT_EQ(st.win.selectc, 3);
}

TEST_F(Output, EmptyPiecesVanishSoAValueMovesUp)
{
    write("b.dat", "b\r\n");
    show(write("a.dat", join({rec("B", "{b.dat,,,60}")})));
    EXPECT_EQ(get_text(st, 13), OutResult::link_followed);
    EXPECT_EQ(st.win.w_left, 60);
    EXPECT_EQ(st.win.w_top, 5);
}

TEST_F(Output, ALinkWithoutABarShowsItsFileWithout)
{
    write("notes.dat", join({rec("First", "x"), rec("Last", "{a.dat}")}));
    show(write("a.dat", join({rec("Notes", "{notes.dat,1,1,80,25,0,7,-1}")})));
    EXPECT_EQ(get_text(st, 13), OutResult::link_followed);
    EXPECT_LT(st.win.selectc, 0);
    // Enter there acts on the last line, a link back.
    EXPECT_EQ(get_text(st, 13), OutResult::link_followed);
    EXPECT_EQ(std::string(st.win.fname), (data / "a.dat").string());
}

TEST_F(Output, LinkValuesAreBroughtOntoTheScreen)
{
    write("b.dat", "b\r\n");
    show(write("a.dat", join({rec("B", "{b.dat,0,-3,200,99}")})));
    EXPECT_EQ(get_text(st, 13), OutResult::link_followed);
    EXPECT_GE(st.win.w_left, 1);
    EXPECT_GE(st.win.w_top, 1);
    EXPECT_LE(st.win.w_right, 80);
    EXPECT_LE(st.win.w_bottom, 25);
    EXPECT_GE(st.win.w_right - st.win.w_left, 2);
    EXPECT_GE(st.win.w_bottom - st.win.w_top, 2);
}

TEST_F(Output, RelativeLinksBelongToTheDirectoryOfTheirFile)
{
    write("sub/b.dat", "in sub\r\n");
    write("b.dat", "beside the program\r\n");
    show(write("sub/a.dat", join({rec("B", "{b.dat}")})));
    fs::path old_cwd = fs::current_path();
    fs::current_path(data);  // where the program happens to run must not matter
    OutResult r = get_text(st, 13);
    fs::current_path(old_cwd);
    EXPECT_EQ(r, OutResult::link_followed);
    EXPECT_EQ(std::string(st.win.fname), (data / "sub/b.dat").string());
    get_line(st.pg, 0);
    EXPECT_STREQ(st.pg.line_buf, "in sub");
}

TEST_F(Output, AbsoluteLinksAreTakenAsWritten)
{
    fs::path other = write("elsewhere/c.dat", "c\r\n");
    show(write("sub/a.dat", join({rec("C", "{" + other.string() + "}")})));
    EXPECT_EQ(get_text(st, 13), OutResult::link_followed);
    EXPECT_EQ(std::string(st.win.fname), other.string());
}

TEST_F(Output, LinksInTheHelpViewBelongToTheHelpFilesDirectory)
{
    fs::path help =
        write("prog/TYPELARK.HLP", join({rec("Help", "text"), rec("Samples", "{sample.dat,5,5,75,20,4,15,3}")}));
    write("prog/sample.dat", "sample\r\n");
    std::strcpy(st.opt.help_file, help.c_str());
    show(help);
    st.win.fname[0] = '\0';
    st.win.selectc = -1;
    EXPECT_EQ(get_text(st, 13), OutResult::link_followed);
    EXPECT_EQ(std::string(st.win.fname), (data / "prog/sample.dat").string());
}

// A refused link changes nothing but W_start: file, window and colours stay.
// A line of up to 4096 bytes is typed and copied whole, whatever its line
// end; one byte more and nothing is typed or copied, and the window says why.
// clang-format off
TEST_F(Output, LongEntriesAreTypedWholeOrNotAtAll)
{
    const struct {
        size_t content;   // bytes of the whole line, name columns included
        const char* end;
        bool whole;
        const char* tail = "";   // the line's last bytes
    } cases[] = {
        {430, "\r\n", true},  {4096, "\r\n", true}, {4096, "\n", true},
        {4096, "", true},     {4097, "\r\n", false}, {4097, "", false},
        {9000, "\n", false},
        // The room ends inside a character: still too long, never cut short.
        {4096, "\r\n", true, "\xc3\xa9"}, {4097, "\r\n", false, "\xc3\xa9"},
        {4098, "", false, "\xe6\x97\xa5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.content << " bytes, end " << testing::PrintToString(std::string(c.end)));
        std::string text;
        for (size_t i = 0; text.size() < c.content - 30 - std::strlen(c.tail); ++i)
            text += static_cast<char>('a' + i % 26);
        text += c.tail;
        const std::string line = rec("Long", text);
        ASSERT_EQ(line.size(), c.content);
        close_file(st.pg);
        con_reset();
        // Without a line end it is the file's last line.
        const std::string after = c.end[0] ? rec("After", "x") + "\r\n" : "";
        show(write("long.dat", rec("Short", "s") + "\r\n" + line + c.end + after));
        st.sel.select = 2;
        unsigned signals = spk_log().signals;
        stored("tmux");
        const OutResult r = get_text(st, 13);
        if (c.whole) {
            EXPECT_EQ(r, OutResult::done);
            EXPECT_EQ(kit_take_test_typed(), text);
            EXPECT_EQ(clip(), text);
            EXPECT_EQ(spk_log().signals, signals);
        } else {
            EXPECT_EQ(r, OutResult::nothing);
            EXPECT_EQ(kit_take_test_typed(), "");
            EXPECT_GT(spk_log().signals, signals);
            EXPECT_EQ(screen(st.win.w_top, st.win.w_left + 1, 14), "Entry too long");
        }
        EXPECT_EQ(st.sel.W_start, offset_of({rec("Short", "s")}, 1));
    }
}
// clang-format on

// A placeholder can make the line longer than the file's: the finished
// text goes where the line was read, after the name, and the name's bytes
// count towards the 4096.
TEST_F(Output, AFilledLineCountsTheNameTowardsTheLimit)
{
    for (size_t finished : {4095u, 4096u, 4097u}) {
        SCOPED_TRACE(testing::Message() << finished << " bytes filled, name included");
        // {{date}} is 8 bytes in the file and 10 (YYYY-MM-DD) once filled.
        const std::string head(finished - 30 - 10, 'a');
        const std::string line = rec("Dated", head + "{{date}}");
        ASSERT_EQ(line.size(), finished - 2);
        close_file(st.pg);
        con_reset();
        show(write("dated.dat", rec("Short", "s") + "\r\n" + line + "\r\n"));
        st.sel.select = 2;
        stored("tmux");
        const OutResult r = get_text(st, 13);
        const std::string typed = kit_take_test_typed();
        if (finished <= 4096) {
            EXPECT_EQ(r, OutResult::done);
            EXPECT_EQ(typed.size(), head.size() + 10);
            EXPECT_EQ(typed.substr(0, head.size()), head);
            EXPECT_TRUE(std::regex_match(typed.substr(head.size()), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}")))
                << typed.substr(head.size());
        } else {
            EXPECT_EQ(r, OutResult::nothing);
            EXPECT_EQ(typed, "");
            EXPECT_EQ(screen(st.win.w_top, st.win.w_left + 1, 14), "Entry too long");
        }
    }
}

struct RefusedCase {
    const char* name;
    std::string link;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class OutputRefused : public Output, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(OutputRefused, BeepsAndChangesNothingButTheWindowStart)
{
    std::vector<std::string> lines = {rec("One", "1"), rec("Two", "2"), rec("Link", GetParam().link)};
    fs::path a = write("a.dat", join(lines));
    show(a);
    std::FILE* before = st.pg.scrf;
    const Window saved = st.win;
    const int32_t saved_end = st.pg.F_end;
    st.sel.select = 3;
    unsigned signals = spk_log().signals;

    EXPECT_EQ(get_text(st, 13), OutResult::nothing);
    EXPECT_GT(spk_log().signals, signals);
    EXPECT_EQ(st.sel.W_start, offset_of(lines, 2));
    EXPECT_STREQ(st.win.fname, a.c_str());
    EXPECT_EQ(st.pg.scrf, before);
    EXPECT_EQ(st.pg.F_end, saved_end);
    EXPECT_EQ(st.win.w_left, saved.w_left);
    EXPECT_EQ(st.win.w_top, saved.w_top);
    EXPECT_EQ(st.win.w_right, saved.w_right);
    EXPECT_EQ(st.win.w_bottom, saved.w_bottom);
    EXPECT_EQ(st.win.textc, saved.textc);
    EXPECT_EQ(st.win.backc, saved.backc);
    EXPECT_EQ(st.win.selectc, saved.selectc);
    EXPECT_EQ(kit_take_test_typed(), "");
    EXPECT_FALSE(called("tmux"));
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputRefused,
                         ::testing::Values(RefusedCase{"Missing", "{missing.dat,1,1,80,25,1,2,3}"},
                                           RefusedCase{"BraceAlone", "{"}, RefusedCase{"EmptyBraces", "{}"},
                                           RefusedCase{"EmptyPathWithValues", "{,1,1,80,25}"},
                                           RefusedCase{"MissingDirectory", "{nodir/x.dat}"}));

TEST_F(Output, ALinkPathThatDoesNotFitIsRefused)
{
    write("b.dat", "b\r\n");
    show(write("a.dat", join({rec("B", "{b.dat}")})));
    // The link's own path fits a line; joined to its file's directory it
    // would not fit any path.
    std::string deep = "/" + std::string(PATH_MAX - 6, 'd') + "/a.dat";
    std::strcpy(st.win.fname, deep.substr(0, sizeof st.win.fname - 1).c_str());
    EXPECT_EQ(get_text(st, 13), OutResult::nothing);
    EXPECT_EQ(st.sel.W_start, 0);
}

// A path that exists but is no data file: the low tone, and the window goes
// back to the file and the geometry the link came from, so that the next
// pop-up still finds its file.
TEST_F(Output, ALinkToSomethingUnreadableGoesBack)
{
    fs::create_directories(data / "adir");
    std::vector<std::string> lines = {rec("One", "1"), rec("Dir", "{adir,1,1,80,25,1,2,-1}")};
    fs::path a = write("a.dat", join(lines));
    show(a);
    st.sel.select = 2;
    unsigned signals = spk_log().signals;

    EXPECT_EQ(get_text(st, 13), OutResult::link_followed);
    EXPECT_GT(spk_log().signals, signals);
    EXPECT_STREQ(st.win.fname, a.c_str());
    EXPECT_EQ(st.win.w_left, 5);
    EXPECT_EQ(st.win.w_bottom, 20);
    EXPECT_EQ(st.win.textc, 4);
    EXPECT_EQ(st.win.selectc, 3);
    ASSERT_NE(st.pg.scrf, nullptr);
    EXPECT_EQ(st.pg.F_end, static_cast<int32_t>(join(lines).size()));
    EXPECT_EQ(st.sel.W_start, 0);
    EXPECT_EQ(screen(6, 6, 3), "One");
}

TEST_F(Output, FromTheHelpViewAnUnreadableLinkGoesBackToTheHelp)
{
    fs::create_directories(data / "prog/adir");
    fs::path help = write("prog/TYPELARK.HLP", join({rec("Help", "text"), rec("Dir", "{adir}")}));
    std::strcpy(st.opt.help_file, help.c_str());
    show(help);
    st.win.fname[0] = '\0';
    st.win.selectc = -1;
    EXPECT_EQ(get_text(st, 13), OutResult::link_followed);
    EXPECT_STREQ(st.win.fname, "");
    ASSERT_NE(st.pg.scrf, nullptr);
    get_line(st.pg, 0);
    EXPECT_EQ(std::string(st.pg.line_buf), rec("Help", "text"));
}

TEST_F(Output, NoOpenFileReadsAsAnEmptyOne)
{
    show(write("a.dat", join(entries)));
    close_file(st.pg);
    st.sel.select = 4;
    EXPECT_EQ(get_text(st, 13), OutResult::nothing);
    EXPECT_EQ(st.sel.W_start, 0);
    EXPECT_EQ(kit_take_test_typed(), "");
}

}  // namespace
