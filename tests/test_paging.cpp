// Reading a data file through the paging buffer. Most cases run with the
// smallest buffer (128 bytes), so that lines cross the buffer's ends and
// moving back and forth reloads it; each file is checked line by line
// against a plain reading of the same bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/heap.h"
#include "platform/console/speaker.h"
#include "popup/win/paging.h"
#include "popup/win/model.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// The pop-up object under test.
Popup st;

// 64 shifted left by 20 gives 67108864 bytes. SetUp and TearDown both restore this, so a test that
// shrinks the heap cannot starve the next one.
constexpr size_t DEFAULT_HEAP = size_t(64) << 20;

class Paging : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        st = Popup{};
        con_reset();
        spk_fake(true);
        spk_reset();
        heap_set_capacity(DEFAULT_HEAP);
        dir = fs::temp_directory_path() / ("tl_paging_" + std::to_string(getpid()));
        fs::create_directories(dir);
        st.win.n_lines = 14;
    }
    void TearDown() override
    {
        close_file(st.pg);
        heap_set_capacity(DEFAULT_HEAP);
        fs::remove_all(dir);
    }
    std::string write(const std::string& name, const std::string& bytes)
    {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // Leaves room for one buffer of `size` bytes and nothing larger.
    static void only_room_for(size_t size) { heap_set_capacity(size + size / 2); }
};

// The line starts of a file, read plainly.
std::vector<int32_t> starts_of(const std::string& b)
{
    std::vector<int32_t> s;
    if (b.empty())
        return s;
    s.push_back(0);
    // Stopping one byte short means that a final LF opens no further line: "a\nb\nc" gives 0, 2,
    // 4, and "a\n" gives just 0.
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == '\n')
            s.push_back(static_cast<int32_t>(i + 1));
    return s;
}

// What line_buf must hold for the line [from, to): at most 4096 bytes, cut
// at the first CR or LF after another byte; nothing but a line end is empty.
std::string content_of(const std::string& b, int32_t from, int32_t to)
{
    // The range still includes the line end. 4095 letters plus CR LF keep the CR as byte 4096,
    // which the loop then cuts off; 4096 letters fill the limit and lose the CR LF here.
    std::string l = b.substr(from, std::min<size_t>(to - from, 4096));
    // Starting at 1 lets a leading CR survive when text follows: "\rabc\r\n" becomes "\rabc". For
    // "\r\n" the LF at index 1 cuts the line to a lone CR, which the test after the loop turns
    // into an empty line.
    for (size_t i = 1; i < l.size(); ++i)
        if (l[i] == '\r' || l[i] == '\n') {
            l.resize(i);
            break;
        }
    if (l.size() == 1 && (l[0] == '\r' || l[0] == '\n'))
        l.clear();
    // The tests read line_buf as a C string, so the expectation must also end at a NUL: "ab\0cd"
    // counts as "ab". Without a NUL, find gives npos and the whole line is kept.
    return l.substr(0, l.find('\0'));
}

std::string numbered(int n, const char* eol)
{
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += "Entry " + std::to_string(i) + std::string(24 - std::to_string(i).size(), ' ') + "text " +
             std::to_string(i) + eol;
    return s;
}

struct FileCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string bytes;
};

std::vector<FileCase> file_cases()
{
    std::string longline(5000, 'x');
    return {
        {"lf", numbered(40, "\n")},
        {"crlf", numbered(40, "\r\n")},
        {"empty", ""},
        {"one_line_no_end", "Address                       1 Main Street"},
        {"last_line_no_end", numbered(20, "\r\n") + "Last                          no end"},
        {"ctrl_z_after_last_line", numbered(12, "\r\n") + "\x1a"},
        {"ctrl_z_inside", "A\x1a"
                          "B\r\nC\r\n"},
        {"empty_lines_lf", "\n\n\nabc\n\n"},
        {"empty_lines_crlf", "\r\n\r\nabc\r\n\r\n"},
        {"lone_cr_inside", "ab\rcd\r\nef\r\n"},
        {"leading_cr", "\rabc\r\n\r\r\nx"},
        {"long_lines", "short\r\n" + longline + "\r\n" + longline + longline + "\nend\n" + longline},
        {"lines_about_the_limit", std::string(4094, 'a') + "\r\n" + std::string(4095, 'b') + "\r\n" +
                                      std::string(4096, 'c') + "\r\n" + std::string(4097, 'd') + "\n"},
        {"single_lf", "\n"},
        {"nul_byte", std::string("ab\0cd\r\nxy\r\n", 11)},
    };
}

// GoogleTest finds this by overload and prints the short name on failure instead of dumping
// thousands of bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class PagingFiles : public Paging, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PagingFiles, EveryLineReadsAsThePlainBytesSay)
{
    const FileCase& fc = GetParam();
    only_room_for(128);
    ASSERT_TRUE(open_shown(st, write("f.dat", fc.bytes).c_str()));
    ASSERT_EQ(st.pg.bufsize, 128);
    const int32_t end = static_cast<int32_t>(fc.bytes.size());
    EXPECT_EQ(st.pg.F_end, end);
    std::vector<int32_t> s = starts_of(fc.bytes);

    // Forwards through the file, then backwards, then forwards again from
    // far away, so that the buffer is reloaded in both directions.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < s.size(); ++i) {
            int32_t next = i + 1 < s.size() ? s[i + 1] : end;
            EXPECT_EQ(forward(st.pg, s[i]), next) << "line " << i;
            EXPECT_EQ(get_line(st.pg, s[i]).next, next) << "line " << i;
            EXPECT_EQ(std::string(st.pg.line_buf), content_of(fc.bytes, s[i], next)) << "line " << i;
        }
        for (size_t i = s.size(); i-- > 0;) {
            int32_t at = i + 1 < s.size() ? s[i + 1] : end;
            EXPECT_EQ(backward(st.pg, at), s[i]) << "line " << i;
        }
    }
    EXPECT_EQ(backward(st.pg, 0), 0);
    EXPECT_EQ(forward(st.pg, end), end);
    EXPECT_EQ(get_line(st.pg, end).next, end);
    EXPECT_STREQ(st.pg.line_buf, "");
    for (int32_t off = 0; off < end; ++off)
        ASSERT_EQ(get_char(st.pg, off), static_cast<unsigned char>(fc.bytes[off])) << "offset " << off;
    // Any span read at once is the same bytes, from any buffer position.
    for (int32_t from : {0, 1, end / 3, end - 1}) {
        for (int32_t to : {from, from + 1, end / 2, end, end + 5}) {
            const std::string want =
                from < 0 || from >= end ? std::string() : fc.bytes.substr(from, std::max(0, std::min(to, end) - from));
            EXPECT_EQ(get_bytes(st.pg, from, to), want) << from << ".." << to;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PagingFiles, ::testing::ValuesIn(file_cases()),
                         [](const ::testing::TestParamInfo<FileCase>& p) { return std::string(p.param.name); });

// How many lines the window may select and where its last full window starts.
struct WindowCase {
    int lines;
    int n_lines;
    int32_t last_w_line;  // index of the line Last_W names
    int max_select;
};

TEST_F(Paging, LastWindowAndSelectableRows)
{
    const WindowCase cases[] = {
        {0, 14, 0, 1}, {3, 14, 0, 3}, {14, 14, 0, 14}, {15, 14, 1, 14}, {40, 14, 26, 14}, {40, 1, 39, 1}, {1, 1, 0, 1},
    };
    for (const WindowCase& c : cases) {
        std::string bytes = numbered(c.lines, "\r\n");
        st.win.n_lines = static_cast<int16_t>(c.n_lines);
        ASSERT_TRUE(open_shown(st, write("w.dat", bytes).c_str()));
        std::vector<int32_t> s = starts_of(bytes);
        EXPECT_EQ(st.sel.Last_W, s.empty() ? 0 : s[c.last_w_line]) << c.lines << " lines, " << c.n_lines << " rows";
        EXPECT_EQ(st.sel.max_select, c.max_select) << c.lines << " lines, " << c.n_lines << " rows";
        EXPECT_EQ(st.sel.W_start, 0);
        EXPECT_EQ(st.sel.W_end, 0);
        EXPECT_EQ(st.find.last_find, 0);
    }
}

TEST_F(Paging, LastWindowOfAFileWithoutFinalLineEnd)
{
    st.win.n_lines = 2;
    ASSERT_TRUE(open_shown(st, write("n.dat", "a\nb\nc").c_str()));
    EXPECT_EQ(st.sel.Last_W, 2);
    EXPECT_EQ(backward(st.pg, st.pg.F_end), 4);
    EXPECT_EQ(forward(st.pg, 4), 5);
}

TEST_F(Paging, BufferHalvesUntilTheHeapGrantsOne)
{
    const std::string bytes = numbered(300, "\r\n");
    for (size_t size : {8192u, 4096u, 2048u, 1024u, 512u, 256u, 128u}) {
        only_room_for(size);
        ASSERT_TRUE(open_shown(st, write("h.dat", bytes).c_str()));
        EXPECT_EQ(st.pg.bufsize, static_cast<int16_t>(size));
        EXPECT_EQ(heap_in_use(), size);
        int32_t off = 0, n = 0;
        while (off < st.pg.F_end) {
            off = forward(st.pg, off);
            ++n;
        }
        EXPECT_EQ(n, 300) << "buffer " << size;
        EXPECT_EQ(get_line(st.pg, backward(st.pg, st.pg.F_end)).next, st.pg.F_end);
        EXPECT_STREQ(st.pg.line_buf, "Entry 300                     text 300");
    }
}

TEST_F(Paging, ReloadPutsTheByteInTheMiddleOfTheBuffer)
{
    only_room_for(128);
    ASSERT_TRUE(open_shown(st, write("r.dat", numbered(100, "\r\n")).c_str()));
    get_char(st.pg, 1000);
    EXPECT_EQ(st.pg.B_start, 1000 - 64);
    EXPECT_EQ(st.pg.B_end, 1000 + 64);
    get_char(st.pg, 30);  // near the start: the buffer starts at the file's start
    EXPECT_EQ(st.pg.B_start, 0);
    EXPECT_EQ(st.pg.B_end, 128);
}

TEST_F(Paging, OutOfMemory)
{
    heap_set_capacity(127);
    window(10, 5, 70, 20);
    EXPECT_FALSE(open_shown(st, write("m.dat", "abc\r\n").c_str()));
    const char* msg = "Out of Memory!";
    for (size_t i = 0; i < strlen(msg); ++i)
        EXPECT_EQ(con.cells[5 + 8 - 2][10 + 8 - 2 + i].ch, static_cast<uint8_t>(msg[i]));
    EXPECT_EQ(spk_log().paused_ms, 3000u);
    EXPECT_EQ(st.pg.scrf, nullptr);
    EXPECT_EQ(st.pg.buff, nullptr);
    EXPECT_EQ(heap_in_use(), 0u);
}

TEST_F(Paging, UnopenablePathsSoundTheLowToneAndHoldNothing)
{
    fs::create_directories(dir / "sub");
    fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (std::string path : {(dir / "missing.dat").string(), (dir / "sub").string(), fifo.string(), std::string()}) {
        spk_reset();
        ASSERT_TRUE(open_shown(st, write("ok.dat", "a\r\nb\r\n").c_str()));
        st.sel.W_start = 3;
        EXPECT_FALSE(open_shown(st, path.c_str())) << path;
        EXPECT_EQ(spk_log().signals, 1u) << path;
        EXPECT_EQ(spk_log().paused_ms, 150u) << path;
        EXPECT_EQ(st.pg.scrf, nullptr);
        EXPECT_EQ(st.pg.buff, nullptr);
        EXPECT_EQ(heap_in_use(), 0u);
        // Nothing is open: everything reads as an empty file.
        EXPECT_EQ(st.pg.F_end, 0);
        EXPECT_EQ(st.sel.W_start, 0);
        EXPECT_EQ(st.sel.Last_W, 0);
        EXPECT_EQ(st.sel.max_select, 1);
        EXPECT_EQ(get_line(st.pg, 0).next, 0);
        EXPECT_STREQ(st.pg.line_buf, "");
        EXPECT_EQ(forward(st.pg, 7), 0);
        EXPECT_EQ(backward(st.pg, 7), 0);
        EXPECT_EQ(get_char(st.pg, 0), '\n');
    }
}

TEST_F(Paging, FilesOf2GiBAreRefused)
{
    std::string p = (dir / "big.dat").string();
    {
        std::ofstream(p, std::ios::binary).put('\n');
    }
    ASSERT_EQ(truncate(p.c_str(), int64_t(1) << 31), 0);
    EXPECT_FALSE(open_shown(st, p.c_str()));
    EXPECT_EQ(spk_log().signals, 1u);
    EXPECT_EQ(heap_in_use(), 0u);
}

// Bytes this process has read so far, as the kernel counts them.
int64_t bytes_read()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// A line far longer than the buffer, drawn and moved over again and again,
// is read about once in all: its reach is found a buffer at a time and kept.
TEST_F(Paging, ALongLineIsReadOnceHoweverOftenItIsDrawn)
{
    const int32_t size = 4 << 20;
    for (const std::string& bytes : {std::string(size, '\0'), "a\n" + std::string(size, 'x') + "\r\nb\n"}) {
        std::string p = write("long.dat", bytes);
        st.win.n_lines = 3;
        const int64_t before = bytes_read();
        ASSERT_TRUE(open_shown(st, p.c_str()));
        ASSERT_EQ(st.pg.bufsize, 8192);
        const int32_t first = bytes[1] == '\n' ? 2 : 0;
        const int32_t after = bytes[1] == '\n' ? st.pg.F_end - 2 : st.pg.F_end;
        for (int round = 0; round < 20; ++round) {
            EXPECT_EQ(get_short_line(st.pg, first, list_width(st.win)).next, after);
            EXPECT_EQ(forward(st.pg, first), after);
            EXPECT_EQ(backward(st.pg, after), first);
            EXPECT_EQ(get_line(st.pg, backward(st.pg, st.pg.F_end)).next, st.pg.F_end);
            get_char(st.pg, size / 2);  // the buffer moved away in between
        }
        EXPECT_LT(bytes_read() - before, int64_t(size) + size / 4) << bytes.size() << " bytes";
        close_file(st.pg);
    }
}

// What is kept of a long line is its start and its end, never an offset
// inside it: moving from inside the line and back lands on its start.
TEST_F(Paging, AnOffsetInsideALongLineIsNotTakenForItsStart)
{
    const std::string bytes = "a\n" + std::string(100000, 'x') + "\nb\n";
    const int32_t line = 2, next = static_cast<int32_t>(bytes.size()) - 2;
    st.win.n_lines = 1;
    ASSERT_TRUE(open_shown(st, write("inside.dat", bytes).c_str()));
    for (int32_t inside : {line + 1, line + 50000, next - 2}) {
        EXPECT_EQ(forward(st.pg, inside), next) << inside;
        EXPECT_EQ(backward(st.pg, next), line) << inside;
        EXPECT_EQ(backward(st.pg, inside + 1), line) << inside;
    }
    EXPECT_EQ(get_line(st.pg, line).next, next);
}

TEST_F(Paging, AFileAsSmallAsTheBufferIsReadOnlyOnce)
{
    std::string p = write("once.dat", "one\r\ntwo\r\nthree\r\n");
    ASSERT_TRUE(open_shown(st, p.c_str()));
    // The same bytes changed on disk are not seen: the buffer is not reloaded.
    std::fstream(p, std::ios::in | std::ios::out | std::ios::binary) << "ONE\r\nTWO\r\nTHREE\r\n";
    EXPECT_EQ(get_line(st.pg, get_line(st.pg, backward(st.pg, backward(st.pg, st.pg.F_end))).next).next, st.pg.F_end);
    EXPECT_STREQ(st.pg.line_buf, "three");
    EXPECT_EQ(backward(st.pg, 5), 0);
    get_line(st.pg, 0);
    EXPECT_STREQ(st.pg.line_buf, "one");
}

TEST_F(Paging, AFileThatShrinksWhileOpenYieldsNothingFromOutsideWhatWasRead)
{
    only_room_for(128);
    const std::string bytes = numbered(60, "\r\n");
    std::string p = write("s.dat", bytes);
    ASSERT_TRUE(open_shown(st, p.c_str()));
    ASSERT_EQ(truncate(p.c_str(), 700), 0);
    for (int32_t off = st.pg.F_end - 1; off >= 0; --off) {
        int c = get_char(st.pg, off);
        if (off >= 700) {
            EXPECT_EQ(c, '\n') << off;
        } else if (off >= st.pg.B_start && off < st.pg.B_end) {
            EXPECT_EQ(c, static_cast<unsigned char>(bytes[off])) << off;
        }
    }
    // Read at once, the bytes that can no longer be read are line ends too,
    // and those read before are what they were.
    const std::string got = get_bytes(st.pg, 0, st.pg.F_end);
    ASSERT_EQ(got.size(), static_cast<size_t>(st.pg.F_end));
    for (int32_t off = 0; off < st.pg.F_end; ++off)
        ASSERT_EQ(static_cast<unsigned char>(got[off]), get_char(st.pg, off)) << off;
    EXPECT_EQ(got.substr(700), std::string(got.size() - 700, '\n'));
    // Every operation still ends, and lines keep within line_buf.
    int32_t off = 0, n = 0;
    while (off < st.pg.F_end) {
        off = get_line(st.pg, off).next;
        ASSERT_LT(strlen(st.pg.line_buf), sizeof st.pg.line_buf);
        ++n;
    }
    EXPECT_GT(n, 0);
    EXPECT_LE(backward(st.pg, st.pg.F_end), st.pg.F_end);
    EXPECT_LE(st.pg.B_end, st.pg.F_end);
}

TEST_F(Paging, ShortLinesAreCutToTheListWidth)
{
    st.win.w_left = 5;
    st.win.w_right = 75;  // 69 columns
    std::string line(100, 'y');
    ASSERT_TRUE(open_shown(st, write("w.dat", line + "\r\nnext\r\n").c_str()));
    EXPECT_EQ(get_short_line(st.pg, 0, list_width(st.win)).next, 102);
    EXPECT_EQ(std::string(st.pg.line_buf), std::string(69, 'y'));
    EXPECT_EQ(get_short_line(st.pg, 102, list_width(st.win)).next, 108);
    EXPECT_STREQ(st.pg.line_buf, "next");
}

// Cut by display columns: a wide character that would straddle the edge
// and a character whose bytes do not all fit in line_buf are left out whole.
TEST_F(Paging, LinesAreCutBetweenCharacters)
{
    st.win.w_left = 5;
    st.win.w_right = 75;  // 69 columns
    const std::string wide = std::string(68, 'y') + "\xe6\x97\xa5z";
    const std::string accented = std::string(60, 'y') + "\xc3\xa9\xc3\xa9" + std::string(7, 'y') + "zz";
    const size_t cap = sizeof st.pg.line_buf - 1;  // what line_buf holds of a line
    const std::string cut = std::string(cap - 1, 'a') + "\xc3\xa9" + "bc";
    std::string bytes = wide + "\r\n" + accented + "\r\n" + cut + "\r\n";
    ASSERT_TRUE(open_shown(st, write("u.dat", bytes).c_str()));
    int32_t next = get_short_line(st.pg, 0, list_width(st.win)).next;
    EXPECT_EQ(std::string(st.pg.line_buf), std::string(68, 'y'));
    next = get_short_line(st.pg, next, list_width(st.win)).next;
    EXPECT_EQ(std::string(st.pg.line_buf), std::string(60, 'y') + "\xc3\xa9\xc3\xa9" + std::string(7, 'y'));
    int32_t last = next;
    EXPECT_EQ(get_line(st.pg, last).next, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(std::string(st.pg.line_buf), std::string(cap - 1, 'a'));
}

TEST_F(Paging, OpeningAgainClosesTheFirstFile)
{
    ASSERT_TRUE(open_shown(st, write("a.dat", "a\r\n").c_str()));
    ASSERT_TRUE(open_shown(st, write("b.dat", "bb\r\n").c_str()));
    EXPECT_EQ(heap_in_use(), 8192u);
    EXPECT_EQ(st.pg.F_end, 4);
    close_file(st.pg);
    EXPECT_EQ(heap_in_use(), 0u);
    EXPECT_EQ(st.pg.scrf, nullptr);
    close_file(st.pg);  // twice is harmless
}

}  // namespace
