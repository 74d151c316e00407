// The entry editor in whole pop-ups driven by scripted keys: the bytes each
// form leaves in the data file, where the window stands afterwards, what is
// never written. Expected bytes are written out by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_tools.h"
#include "popup_fixture.h"
#include "platform/console/console.h"
#include "platform/console/heap.h"
#include "platform/console/key_names.h"
#include "platform/console/keyboard.h"
#include "platform/console/keys_in.h"
#include "platform/console/speaker.h"
#include "popup/win/edit.h"
#include "popup/win/editor.h"
#include "popup/win/loop.h"
#include "popup/win/paging.h"
#include "popup/win/model.h"

using namespace tl;
using tl::test::K;
using tl::test::popup_reset;
using tl::test::rec;
using tl::test::slurp;
using tl::test::st;
namespace fs = std::filesystem;

namespace {

std::string crlf(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "\r\n";
    return out;
}

struct Place {
    int32_t W_start;
    int select;
};
std::vector<Place> places;
void take_place() { places.push_back({st.sel.W_start, st.sel.select}); }

class Editor : public ::testing::Test {
protected:
    fs::path dir;
    std::string path;

    void SetUp() override
    {
        popup_reset();
        places.clear();
        display_set_key_hook(take_place);
        dir = fs::temp_directory_path() / ("tl_editor_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        display_set_key_hook(nullptr);
        close_file(st.pg);
        chmod(dir.c_str(), 0755);
        fs::remove_all(dir);
    }
    void use(const std::string& bytes)
    {
        path = (dir / "data.dat").string();
        std::ofstream(path, std::ios::binary) << bytes;
        snprintf(st.win.fname, sizeof st.win.fname, "%s", path.c_str());
    }
    void run(const std::string& keys)
    {
        places.clear();
        kbd_script_codes(K(keys));
        (void)display(st);
    }
    // Where the window stood when the loop read its last key (the Esc that
    // ends the pop-up).
    Place last() const { return places.empty() ? Place{-1, -1} : places.back(); }
};

const std::vector<std::string> three = {rec("Alpha", "first text"), rec("Beta", "second text"),
                                        rec("Gamma", "third text")};

struct FormCase {
    const char* what;
    std::string before;
    std::string keys;
    std::string after;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.what; }

class EditorForms : public Editor, public ::testing::WithParamInterface<FormCase> {};

TEST_P(EditorForms, LeaveTheseBytes)
{
    const FormCase& c = GetParam();
    use(c.before);
    run(c.keys);
    EXPECT_EQ(slurp(path), c.after);
    EXPECT_EQ(fs::directory_iterator(dir) == fs::directory_iterator(), false);
    size_t files = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it)
        ++files;
    EXPECT_EQ(files, 1u) << "something left beside the data file";
}

const std::string name29 = "N234567890123456789012345678Z";
const std::string long_text = std::string(73, 't') + "CUT";
// 151 characters, as real ones are.
const std::string ssh_line = "ssh -o ServerAliveInterval=30 -o StrictHostKeyChecking=accept-new -L 8080:localhost:80 "
                             "-J jump.example.org:2222 deploy@build-07.internal.example.org -t tmux a^M";

INSTANTIATE_TEST_SUITE_P(
    Cases, EditorForms,
    ::testing::Values(
        // Alt-E.
        FormCase{"change, nothing edited: the same bytes", crlf(three), "Alt-E Enter Enter", crlf(three)},
        FormCase{"change the text", crlf(three), "Down Alt-E Enter End ' more' Enter",
                 crlf({three[0], rec("Beta", "second text more"), three[2]})},
        FormCase{"change the name", crlf(three), "Alt-E Ctrl-Y 'Omega' Enter Enter",
                 crlf({rec("Omega", "first text"), three[1], three[2]})},
        FormCase{"blank name", crlf(three), "Alt-E Ctrl-Y Enter Enter",
                 crlf({rec("", "first text"), three[1], three[2]})},
        FormCase{"Up and Down keep the edits", crlf(three), "Alt-E End 'X' Down End 'Y' Up End 'Z' Enter Enter",
                 crlf({rec("AlphaXZ", "first textY"), three[1], three[2]})},
        FormCase{"Esc in the name field", crlf(three), "Alt-E 'zzz' Esc", crlf(three)},
        FormCase{"Esc in the text field", crlf(three), "Alt-E Enter 'zzz' Esc", crlf(three)},
        FormCase{"empty text writes nothing", crlf(three), "Alt-E Enter Ctrl-Y Enter", crlf(three)},
        FormCase{"the 30th column becomes a blank", crlf({"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123text"}), "Alt-E Enter Enter",
                 crlf({"ABCDEFGHIJKLMNOPQRSTUVWXYZ012 text"})},
        FormCase{"a text longer than its field comes back whole", crlf({rec("Long", long_text)}), "Alt-E Enter Enter",
                 crlf({rec("Long", long_text)})},
        FormCase{"a long ssh line, unchanged", crlf({rec("ssh", ssh_line), three[0]}), "Alt-E Enter Enter",
                 crlf({rec("ssh", ssh_line), three[0]})},
        FormCase{"a long text edited at its end", crlf({rec("Long", long_text)}), "Alt-E Enter End '!' Enter",
                 crlf({rec("Long", long_text + "!")})},
        FormCase{"trailing blanks of the text stay", crlf({rec("B", "text   ")}), "Alt-E Enter Enter",
                 crlf({rec("B", "text   ")})},
        FormCase{"a blank typed at the end is kept", crlf(three), "Alt-A 'sudo' Enter 'sudo ' Enter",
                 crlf({three[0], three[1], three[2], rec("sudo", "sudo ")})},
        FormCase{"LF file stays LF", "a\nb" + std::string(29, ' ') + "old\nc\n", "Down Alt-E Enter Ctrl-Y 'new' Enter",
                 "a\n" + rec("b", "new") + "\nc\n"},
        FormCase{"last line without a line end", "x\r\n" + rec("y", "old"), "Down Alt-E Enter Enter",
                 "x\r\n" + rec("y", "old") + "\r\n"},
        FormCase{"UTF-8 name aligned by columns", crlf({"Caf\xc3\xa9" + std::string(26, ' ') + "au lait"}),
                 "Alt-E Enter Enter", crlf({"Caf\xc3\xa9" + std::string(26, ' ') + "au lait"})},
        FormCase{"wide characters", crlf({"\xe6\x97\xa5\xe6\x9c\xac" + std::string(26, ' ') + "Nihon"}),
                 "Alt-E Enter End '!' Enter", crlf({"\xe6\x97\xa5\xe6\x9c\xac" + std::string(26, ' ') + "Nihon!"})},
        // Alt-I: after the selected line, the name with "+".
        FormCase{"insert", crlf(three), "Down Alt-I Enter 'new' Enter",
                 crlf({three[0], three[1], rec("Beta+", "new"), three[2]})},
        FormCase{"insert, 29-column name: the + does not fit", crlf({rec(name29, "t")}), "Alt-I Enter 'n' Enter",
                 crlf({rec(name29, "t"), rec(name29, "n")})},
        FormCase{"insert after a blank name", crlf({rec("", "t")}), "Alt-I Enter 'n' Enter",
                 crlf({rec("", "t"), rec("+", "n")})},
        FormCase{"insert, Esc", crlf(three), "Alt-I Enter 'new' Esc", crlf(three)},
        // Alt-A: after the last line, from wherever the bar was.
        FormCase{"append", crlf(three), "Alt-A 'Zeta' Enter 'last' Enter",
                 crlf({three[0], three[1], three[2], rec("Zeta", "last")})},
        FormCase{"append to an empty file: LF", "", "Alt-A 'One' Enter 'only' Enter", rec("One", "only") + "\n"},
        FormCase{"append after a last line without a line end", "x\n" + rec("y", "z"), "Alt-A 'n' Enter 't' Enter",
                 "x\n" + rec("y", "z") + "\n" + rec("n", "t") + "\n"},
        FormCase{"append, empty text", crlf(three), "Alt-A 'Zeta' Enter Enter", crlf(three)},
        // A CR inside a line ends what the window shows of it: such a line
        // is never changed or deleted, which would lose the rest; lines
        // beside it are copied byte for byte.
        FormCase{"lone CR: Alt-E changes nothing", "a\r\n" + rec("B", "one\rtwo") + "\r\nc\r\n",
                 "Down Alt-E Ctrl-Y 'x' Enter Enter", "a\r\n" + rec("B", "one\rtwo") + "\r\nc\r\n"},
        FormCase{"lone CR: Alt-D deletes nothing", "a\n" + rec("B", "one\rtwo") + "\nc\n", "Down Alt-D",
                 "a\n" + rec("B", "one\rtwo") + "\nc\n"},
        FormCase{"a CR-only file: Alt-E changes nothing", rec("A", "a") + "\r" + rec("B", "b") + "\r",
                 "Alt-E Enter 'x' Enter", rec("A", "a") + "\r" + rec("B", "b") + "\r"},
        FormCase{"a CR-only file: Alt-D deletes nothing", rec("A", "a") + "\r" + rec("B", "b") + "\r", "Alt-D",
                 rec("A", "a") + "\r" + rec("B", "b") + "\r"},
        FormCase{"lone CR: Alt-I after it keeps it whole", "a\n" + rec("B", "one\rtwo") + "\nc\n",
                 "Down Alt-I Enter 'new' Enter", "a\n" + rec("B", "one\rtwo") + "\n" + rec("B+", "new") + "\nc\n"},
        FormCase{"a line longer than an entry: Alt-E changes nothing", crlf({rec("L", std::string(5000, 'x'))}),
                 "Alt-E Enter End 'y' Enter", crlf({rec("L", std::string(5000, 'x'))})},
        // However long the line, what tells is whether it fits an entry
        // (4096 bytes): one that does goes, one a byte longer stays whole.
        FormCase{"a line as long as an entry: Alt-D deletes it", crlf({rec("L", std::string(4066, 'x')), three[0]}),
                 "Alt-D", crlf({three[0]})},
        FormCase{"a line a byte longer than an entry: Alt-D deletes nothing",
                 crlf({rec("L", std::string(4067, 'x')), three[0]}), "Alt-D",
                 crlf({rec("L", std::string(4067, 'x')), three[0]})},
        FormCase{"a long line with a CR far inside: Alt-D deletes nothing",
                 crlf({rec("L", std::string(6000, 'x') + "\r" + std::string(10, 'y')), three[0]}), "Alt-D",
                 crlf({rec("L", std::string(6000, 'x') + "\r" + std::string(10, 'y')), three[0]})},
        FormCase{"Alt-I after a line longer than an entry", crlf({rec("L", std::string(6000, 'x')), three[0]}),
                 "Alt-I Enter 'new' Enter", crlf({rec("L", std::string(6000, 'x')), rec("L+", "new"), three[0]})},
        FormCase{"Alt-I after a long last line without a line end", rec("L", std::string(6000, 'x')),
                 "Alt-I Enter 'new' Enter", rec("L", std::string(6000, 'x')) + "\n" + rec("L+", "new") + "\n"},
        FormCase{"Alt-I after a long line, then Alt-U", crlf({rec("L", std::string(6000, 'x')), three[0]}),
                 "Alt-I Enter 'new' Enter Alt-U", crlf({rec("L", std::string(6000, 'x')), three[0]})},
        FormCase{"a line that ends in CR at the end of the file is whole", rec("A", "a") + "\r",
                 "Alt-E Enter End 'x' Enter", rec("A", "ax") + "\n"},
        // Alt-D: no form.
        FormCase{"delete", crlf(three), "Down Alt-D", crlf({three[0], three[2]})},
        FormCase{"delete the last", crlf(three), "End Alt-D", crlf({three[0], three[1]})},
        FormCase{"delete a name without a text: nothing", crlf({"Only a name", three[0]}), "Alt-D",
                 crlf({"Only a name", three[0]})},
        FormCase{"delete a blank line: nothing", crlf({"", three[0]}), "Alt-D", crlf({"", three[0]})}));

// Alt-U takes the last change back: the file is byte for byte what it was,
// whatever its line ends, and the bar is on the line that was changed.
TEST_F(Editor, UndoPutsTheFileBackAsItWas)
{
    const std::string mixed = "a\n" + rec("B", "two") + "\r\n" + rec("C", "three");  // no end on the last
    const struct {
        const char* what;
        std::string before;
        const char* keys;  // a change, then Alt-U
        int line;          // selected afterwards
    } cases[] = {
        {"Alt-D", crlf(three), "Down Alt-D Alt-U", 1},
        {"Alt-D of the first line", crlf(three), "Alt-D Alt-U", 0},
        {"Alt-D of the last line", crlf(three), "End Alt-D Alt-U", 2},
        {"Alt-E", crlf(three), "Down Alt-E Ctrl-Y 'x' Enter 'y' Enter Alt-U", 1},
        {"Alt-I", crlf(three), "Alt-I Enter 'new' Enter Alt-U", 0},
        {"Alt-A", crlf(three), "Alt-A 'n' Enter 'new' Enter Alt-U", 2},
        {"Alt-A on an empty file", "", "Alt-A 'n' Enter 'new' Enter Alt-U", 0},
        {"Alt-E in a file of mixed line ends", mixed, "Down Alt-E Enter End 'x' Enter Alt-U", 1},
        {"Alt-A after a last line without an end", mixed, "Alt-A 'n' Enter 'new' Enter Alt-U", 2},
        {"Alt-D of a last line without an end", mixed, "End Alt-D Alt-U", 2},
    };
    for (const auto& c : cases) {
        st.undo = Undo{};
        use(c.before);
        st.sel.resume = 0;
        st.sel.select = 1;
        spk_reset();
        run(c.keys);
        EXPECT_EQ(slurp(path), c.before) << c.what;
        EXPECT_EQ(spk_log().signals, 0u) << c.what;
        EXPECT_EQ(last().W_start, 0) << c.what;
        EXPECT_EQ(last().select, c.line + 1) << c.what;
    }
}

TEST_F(Editor, UndoIsRefusedWhenThereIsNothingToTakeBack)
{
    const struct {
        const char* what;
        const char* keys;
        std::string after;
    } cases[] = {
        {"no change yet", "Alt-U", crlf(three)},
        {"a change taken back cannot be taken back", "Alt-D Alt-U Alt-U", crlf(three)},
        {"an edit that wrote nothing", "Alt-E Esc Alt-U", crlf(three)},
        {"only the last change", "Alt-D Alt-D Alt-U", crlf({three[1], three[2]})},
    };
    for (const auto& c : cases) {
        st.undo = Undo{};
        use(crlf(three));
        st.sel.resume = 0;
        st.sel.select = 1;
        spk_reset();
        run(c.keys);
        EXPECT_EQ(slurp(path), c.after) << c.what;
        bool refused = std::string(c.what) != "only the last change";
        EXPECT_EQ(spk_log().signals, refused ? 1u : 0u) << c.what;
    }
    // Another data file: nothing of this one's to take back.
    st.undo = Undo{};
    use(crlf(three));
    run("Alt-D");
    const std::string other = (dir / "other.dat").string();
    std::ofstream(other, std::ios::binary) << crlf(three);
    snprintf(st.win.fname, sizeof st.win.fname, "%s", other.c_str());
    spk_reset();
    run("Alt-U");
    EXPECT_EQ(slurp(other), crlf(three));
    EXPECT_EQ(slurp(path), crlf({three[1], three[2]}));
    EXPECT_EQ(spk_log().signals, 1u);
}

// A file changed by someone else after the change: taking the change back
// would undo theirs too, so nothing is written and the window says why.
TEST_F(Editor, UndoIsRefusedAfterAChangeOnDisk)
{
    use(crlf(three));
    run("Down Alt-D");
    ASSERT_EQ(slurp(path), crlf({three[0], three[2]}));
    const std::string theirs = crlf({three[0], three[2], rec("Theirs", "added outside")});
    std::ofstream(path, std::ios::binary | std::ios::trunc) << theirs;
    static Console seen;
    display_set_key_hook([] { seen = con; });
    run("Alt-U");
    display_set_key_hook(take_place);
    EXPECT_EQ(slurp(path), theirs);
    // The window shows the file as it is now.
    std::string row;
    for (int col = 6; col < 6 + 6; ++col)
        row += static_cast<char>(seen.cells[7][col - 1].ch);
    EXPECT_EQ(row, "Theirs");
    // And the undo is gone: a second try changes nothing either.
    run("Alt-U");
    EXPECT_EQ(slurp(path), theirs);
}

// On a narrow terminal the fields are narrow, and the text still whole.
TEST_F(Editor, ANarrowTerminalKeepsTheWholeText)
{
    const std::string text73 = "scp -r ./build/artifacts deploy@build-07.internal.example.org:/srv/rel/v2";
    ASSERT_EQ(text73.size(), 73u);
    for (int cols : {40, 16}) {
        SCOPED_TRACE(cols);
        con_set_size(cols, 25);
        use(crlf({rec("Copy", text73), rec(name29, "t")}));
        run("Alt-E Enter Enter Down Alt-E End 'x' Enter Enter");
        EXPECT_EQ(slurp(path), crlf({rec("Copy", text73), rec(name29, "t")}));
    }
    con_set_size(CON_COLS, CON_ROWS);
}

// Where the window and the bar stand after each operation in a file longer
// than the window (14 rows).
std::vector<std::string> forty()
{
    std::vector<std::string> v;
    for (int i = 0; i < 40; ++i)
        v.push_back(rec("Entry " + std::to_string(100 + i), "text"));
    return v;
}
int32_t start_of(int line) { return line * static_cast<int32_t>(rec("Entry 100", "text").size() + 2); }

TEST_F(Editor, WindowAfterwards)
{
    struct {
        const char* what;
        std::string keys;
        Place place;
    } cases[] = {
        // The changed entry is the top line, selected.
        {"change on row 3", "Down Down Alt-E Enter Enter", {start_of(2), 1}},
        {"insert on row 3", "Down Down Alt-I Enter 'x' Enter", {start_of(3), 1}},
        {"delete on row 3: the next entry on top", "Down Down Alt-D", {start_of(2), 1}},
        // In the last full window: the end of the file, the bar on its row.
        {"append", "Alt-A 'n' Enter 't' Enter", {start_of(41 - 14), 14}},
        {"change at the end", "Ctrl-PgDn Alt-E Enter Enter", {start_of(40 - 14), 14}},
        {"delete in the last full window: the next entry, one row lower",
         "Ctrl-PgDn Up Up Up Alt-D",
         {start_of(39 - 14), 12}},
        {"delete the last line: the new last one", "Ctrl-PgDn Alt-D", {start_of(39 - 14), 14}},
        // Nothing written: the window as it was.
        {"Esc", "Down Down Alt-E Esc", {0, 3}},
        {"empty text", "PgDn Down Alt-E Enter Ctrl-Y Enter", {start_of(14), 2}},
        {"insert with an empty text", "PgDn Down Alt-I Enter Enter", {start_of(14), 2}},
    };
    for (const auto& c : cases) {
        use(crlf(forty()));
        st.sel.resume = 0;
        st.sel.select = 1;
        run(c.keys);
        EXPECT_EQ(last().W_start, c.place.W_start) << c.what;
        EXPECT_EQ(last().select, c.place.select) << c.what;
    }
}

// Refused so, the undo leaves the window where it stood, not on the line
// it would have put back.
TEST_F(Editor, AnUndoRefusedLeavesTheWindowWhereItStood)
{
    use(crlf(forty()));
    run("Down Down Alt-D");
    std::ofstream(path, std::ios::binary | std::ios::app) << crlf({rec("Theirs", "added outside")});
    run("PgDn Alt-U");
    ASSERT_EQ(places.size(), 3u);
    EXPECT_GT(places[1].W_start, start_of(2)) << "PgDn moved on";
    EXPECT_EQ(last().W_start, places[1].W_start);
    EXPECT_EQ(last().select, places[1].select);
}

// The form over the screen of the program underneath, which grab mode
// copies from; the file name at column 38.
// The form stands on the screen's last three rows, whatever the terminal's
// size; the rows above keep the screen underneath.
TEST_F(Editor, FormOverTheScreenUnderneath)
{
    const struct {
        int cols, rows;
    } sizes[] = {{80, 25}, {80, 20}, {100, 40}, {60, 16}};
    for (const auto& z : sizes) {
        SCOPED_TRACE(testing::Message() << z.cols << " x " << z.rows);
        con_set_size(z.cols, z.rows);
        for (int r = 0; r < z.rows; ++r)
            for (int c = 0; c < z.cols; ++c)
                con.cells[r][c] = ConCell{static_cast<uint8_t>('a' + (r + c) % 26), 0x07};
        use(crlf(three));
        static std::vector<Console> seen;
        seen.clear();
        edit_set_key_hook([] { seen.push_back(con); });
        run("Alt-E Enter Enter");
        edit_set_key_hook(nullptr);
        ASSERT_FALSE(seen.empty());
        const Console& c = seen.front();
        auto text_at = [&](int row, int col, int len) {
            std::string s;
            for (int i = 0; i < len; ++i)
                s += static_cast<char>(c.cells[row - 1][col - 1 + i].ch);
            return s;
        };
        const int name_row = z.rows - 1, text_row = z.rows;
        for (int r = 1; r <= z.rows - 3; ++r)
            for (int col = 1; col <= z.cols; ++col)
                ASSERT_EQ(c.cells[r - 1][col - 1].ch, static_cast<char32_t>('a' + (r - 1 + col - 1) % 26))
                    << r << "," << col;
        EXPECT_EQ(text_at(name_row, 1, 5), "Name:");
        EXPECT_EQ(text_at(text_row, 1, 5), "Type:");
        EXPECT_EQ(text_at(name_row, 6, 5), "Alpha");
        if (z.cols >= 80) {
            EXPECT_EQ(text_at(name_row, 38, 20), path.substr(0, 20));
        }
        EXPECT_EQ(text_at(text_row, 6, 10), "first text");  // shown before it is reached
        ASSERT_EQ(seen.size(), 2u);
        const Console& t = seen[1];
        std::string name, text;
        for (int i = 0; i < 10; ++i) {
            name += static_cast<char>(t.cells[name_row - 1][5 + i].ch);
            text += static_cast<char>(t.cells[text_row - 1][5 + i].ch);
        }
        EXPECT_EQ(name, "Alpha     ");
        EXPECT_EQ(text, "first text");
        close_file(st.pg);
    }
    con_set_size(CON_COLS, CON_ROWS);
}

// A data file that cannot be written shows the form's message, waits for a
// key, and nothing changes; a deletion there leaves nothing behind either.
TEST_F(Editor, ReadOnlyFile)
{
    use(crlf(three));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // The key after Alt-E is the one the message waits for, so 'x' never
    // reaches a field.
    run("Alt-E 'x' Alt-D");
    EXPECT_EQ(slurp(path), crlf(three));
    EXPECT_TRUE(kbd_script_exhausted());
    size_t files = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it)
        ++files;
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(spk_log().paused_ms, 3000u);  // the deletion's message
}

// The help is no data file: Alt-E, Alt-I, Alt-A and Alt-D in it each say it
// cannot be changed (the message's pause), and nothing is written.
TEST_F(Editor, TheHelpCannotBeChanged)
{
    use(crlf(three));
    const std::string help = (dir / "TYPELARK.HLP").string();
    std::ofstream(help, std::ios::binary) << crlf(three);
    snprintf(st.opt.help_file, sizeof st.opt.help_file, "%s", help.c_str());
    run("F1 Alt-E Alt-I Alt-A Alt-D");
    EXPECT_EQ(slurp(help), crlf(three));
    EXPECT_EQ(slurp(path), crlf(three));
    EXPECT_EQ(spk_log().paused_ms, 4 * 3000u);
    size_t files = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it)
        ++files;
    EXPECT_EQ(files, 2u);
}

// Changed by another program after the window read it: nothing written, the
// message shown, and the window shows the file as it is now.
TEST_F(Editor, ChangedOnDiskSinceOpened)
{
    use(crlf(three));
    static std::string victim;
    victim = path;
    display_set_key_hook([] {
        places.push_back({st.sel.W_start, st.sel.select});
        if (places.size() == 1)
            std::ofstream(victim, std::ios::app | std::ios::binary) << rec("Delta", "added elsewhere") << "\r\n";
    });
    run("Alt-E Enter Ctrl-Y 'mine' Enter End");
    EXPECT_EQ(slurp(path), crlf({three[0], three[1], three[2], rec("Delta", "added elsewhere")}));
    EXPECT_EQ(spk_log().paused_ms, 3000u);
    // End went to the last row; the loop keeps the bar on the lines there
    // are, four of them now.
    EXPECT_EQ(last().select, 4);
}

TEST(EntrySplit, NameAndText)
{
    struct {
        std::string line, name, text;
    } cases[] = {
        {"", "", ""},
        {"Name only", "Name only", ""},
        {rec("Alpha", "text"), "Alpha", "text"},
        {std::string(30, 'x'), std::string(29, 'x'), ""},
        {std::string(30, 'x') + "t", std::string(29, 'x'), "t"},
        {"Caf\xc3\xa9" + std::string(26, ' ') + "t", "Caf\xc3\xa9", "t"},
        // A wide character across columns 30 and 31 is the separator's, as
        // when the entry is used.
        {std::string(29, 'x') + "\xe6\x97\xa5t", std::string(29, 'x'), "t"},
        // One across columns 29 and 30 fits neither.
        {std::string(28, 'x') + "\xe6\x97\xa5t", std::string(28, 'x'), "t"},
    };
    for (const auto& c : cases) {
        std::string name, text;
        entry_split(c.line, &name, &text);
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(text, c.text) << c.line;
    }
    EXPECT_EQ(entry_record("Caf\xc3\xa9", "t"), "Caf\xc3\xa9" + std::string(26, ' ') + "t");
    EXPECT_EQ(entry_record("\xe6\x97\xa5", "t"), "\xe6\x97\xa5" + std::string(28, ' ') + "t");
    EXPECT_EQ(entry_record("", "t"), std::string(30, ' ') + "t");
}

}  // namespace
