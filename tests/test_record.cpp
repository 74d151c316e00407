// One line, one name and one text: the window (Enter), the entry editor
// and tl2html split an entry's line alike, by its first 30 display columns
// or at a TAB in them, as a line written in an editor has it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "export/tl2html.h"
#include "popup_fixture.h"
#include "platform/console/console.h"
#include "platform/console/speaker.h"
#include "platform/console/text.h"
#include "platform/kit/kit.h"
#include "popup/win/editor.h"
#include "popup/win/output.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/model.h"

using namespace tl;
using tl::test::st;
namespace fs = std::filesystem;

namespace {

struct TabCase {
    const char* title;
    std::string line;
    std::string name;
    std::string text;
};

const std::string pad26(26, ' ');

const TabCase tab_cases[] = {
    {"a TAB ends the name", "ssh\tssh me@host", "ssh", "ssh me@host"},
    {"a run of TABs is one end", "ssh\t\t\tssh me@host", "ssh", "ssh me@host"},
    {"blanks before the TAB are padding", "ssh  \tls -l", "ssh", "ls -l"},
    {"no TAB: the first 30 columns", "Cafe" + pad26 + "cafe au lait", "Cafe", "cafe au lait"},
    {"a TAB in column 30 still ends the name", std::string(29, 'n') + "\tx", std::string(29, 'n'), "x"},
    {"a TAB in column 1: no name", "\tls", "", "ls"},
    {"a TAB after column 30 belongs to the text", "Tab" + std::string(27, ' ') + "a\tb", "Tab", "a\tb"},
    {"a TAB past the 30 columns of a name is text", std::string(30, 'n') + "\tx", std::string(29, 'n'), "\tx"},
    {"wide characters before the TAB", "\xe6\x97\xa5\xe6\x9c\xac\tNihon", "\xe6\x97\xa5\xe6\x9c\xac", "Nihon"},
    {"a name and a TAB alone: no text", "ssh\t", "ssh", ""},
};

class Record : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        tl::test::popup_reset();
        kit_take_test_typed();
        char tmpl[] = "/tmp/tl-record-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        Screen(ScreenOp::save);
    }
    void TearDown() override
    {
        close_file(st.pg);
        fs::remove_all(dir);
    }
};

TEST_F(Record, WindowEditorAndTl2htmlSplitALineAlike)
{
    for (const TabCase& c : tab_cases) {
        SCOPED_TRACE(c.title);
        // The window: Enter types the text, or says there is none.
        const fs::path p = dir / "t.dat";
        std::ofstream(p, std::ios::binary) << c.line << "\r\n";
        close_file(st.pg);
        std::strcpy(st.win.fname, p.c_str());
        st.sel.W_start = 0;
        st.sel.select = 1;
        create_window(st.win);
        ASSERT_TRUE(open_shown(st, st.win.fname));
        refresh_window(st.win, st.pg, st.sel, st.find.search);
        spk_reset();
        const OutResult r = get_text(st, 13);
        EXPECT_EQ(r, c.text.empty() ? OutResult::nothing : OutResult::done);
        EXPECT_EQ(kit_take_test_typed(), c.text);

        // The entry editor's form.
        std::string name, text;
        entry_split(c.line, &name, &text);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(text, c.text);

        // tl2html: a list item of the name padded to 30 columns and the
        // text; a line without a text is none, one whose text starts with
        // a control is skipped.
        std::string raw = c.line + "\n", item;
        const int got = html::entry(raw.data(), item);
        if (c.text.empty()) {
            EXPECT_EQ(got, html::ENTRY_SHORT);
        } else if (static_cast<unsigned char>(c.text[0]) < 32) {
            EXPECT_EQ(got, html::ENTRY_SKIPPED);
        } else {
            EXPECT_EQ(got, html::ENTRY_ITEM);
            const int cols = u8_columns(c.name);
            EXPECT_EQ(item,
                      "<li>" + c.name + std::string(static_cast<size_t>(30 - cols), ' ') + " [" + c.text + "]</li>\n");
        }
    }
}

// A combining mark on the name's 30th column belongs to that character:
// Enter types the text without it, tl2html keeps it in the name. (The
// entry editor's field is narrower and cuts the name before it.)
TEST_F(Record, AMarkOnTheLastColumnOfTheNameStaysWithTheName)
{
    const std::string name = std::string(29, 'n') + "e\xcc\x81";
    const std::string line = name + "x";
    const fs::path p = dir / "t.dat";
    std::ofstream(p, std::ios::binary) << line << "\r\n";
    close_file(st.pg);
    std::strcpy(st.win.fname, p.c_str());
    st.sel.W_start = 0;
    st.sel.select = 1;
    create_window(st.win);
    ASSERT_TRUE(open_shown(st, st.win.fname));
    refresh_window(st.win, st.pg, st.sel, st.find.search);
    EXPECT_EQ(get_text(st, 13), OutResult::done);
    EXPECT_EQ(kit_take_test_typed(), "x");
    std::string raw = line + "\n", item;
    EXPECT_EQ(html::entry(raw.data(), item), html::ENTRY_ITEM);
    EXPECT_EQ(item, "<li>" + name + " [x]</li>\n");
}

// The list shows a name ended by a TAB padded to its 30 columns, the text
// in column 31, as every other entry stands.
TEST_F(Record, TheListShowsATabbedNameInItsColumns)
{
    const struct {
        std::string line, row;
    } cases[] = {
        {"ssh\tssh me@host", "ssh" + std::string(27, ' ') + "ssh me@host"},
        {"ssh\t\tls", "ssh" + std::string(27, ' ') + "ls"},
        {"\xe6\x97\xa5\xe6\x9c\xac\tNihon", "\xe6\x97\xa5\xe6\x9c\xac" + std::string(26, ' ') + "Nihon"},
        // The mark is drawn on the name's last cell, not in the text's column.
        {std::string(29, 'n') + "e\xcc\x81"
                                "x",
         std::string(29, 'n') + "e\xcc\x81"
                                "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const fs::path p = dir / "t.dat";
        std::ofstream(p, std::ios::binary) << c.line << "\r\n";
        close_file(st.pg);
        std::strcpy(st.win.fname, p.c_str());
        st.sel.W_start = 0;
        create_window(st.win);
        ASSERT_TRUE(open_shown(st, st.win.fname));
        refresh_window(st.win, st.pg, st.sel, st.find.search);
        std::string row;
        for (int i = 0; i < static_cast<int>(c.row.size()) + 2; ++i) {
            const ConCell& cell = con.cells[st.win.w_top][st.win.w_left + i];
            if (cell.ch != CON_RIGHT_HALF)
                u8_append(row, cell.ch);
            for (char32_t m : con_marks(cell))
                if (m)
                    u8_append(row, m);
        }
        EXPECT_EQ(row.substr(0, c.row.size()), c.row);
        EXPECT_EQ(row.substr(c.row.size(), 2), "  ");
    }
}

}  // namespace
