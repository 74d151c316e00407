// The data file reader over random files: every line, read forwards and
// backwards through the smallest paging buffer, is what a plain reading of
// the bytes says, and a file that shrinks while open is read as line ends.
#include "platform/console/text.h"
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "fuzz.h"
#include "platform/console/console.h"
#include "platform/console/heap.h"
#include "platform/console/speaker.h"
#include "platform/console/text.h"
#include "popup/win/paging.h"
#include "popup/win/model.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"

using namespace tl;

namespace {

// The pop-up object under test.
// clang-format off
Popup st;

const std::vector<std::string> pieces = {"\n", "\r\n", "\r", "\x1a", std::string(1, '\0'), "a", "Entry",
                                         std::string(30, ' '), std::string(127, 'x'), std::string(300, 'y'), std::string(4000, 'z'),
                                         "{phones.dat}", "\xc3\xa9", "\xff", "\t"};

const std::vector<std::string> known = {"", "\n", std::string(4096, 'a') + "\r\n", std::string(4097, 'b') + "\n",
                                        std::string(1000, '\n'), "ab\0cd\r\n"};

std::vector<int32_t> starts_of(const std::string& b)
{
    std::vector<int32_t> s;
    if (b.empty())
        return s;
    s.push_back(0);
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == '\n')
            s.push_back(static_cast<int32_t>(i + 1));
    return s;
}
// clang-format on

// line_buf for the line [from, to): at most 4096 bytes, cut at the first CR
// or LF after another byte and at a NUL; a line end alone is empty.
std::string content_of(const std::string& b, int32_t from, int32_t to)
{
    const size_t room = sizeof st.pg.line_buf - 1;
    std::string l = b.substr(from, std::min<size_t>(to - from, room));
    bool cut = static_cast<size_t>(to - from) > room && b[from + room] != '\r' && b[from + room] != '\n';
    for (size_t i = 1; i < l.size(); ++i)
        if (l[i] == '\r' || l[i] == '\n') {
            l.resize(i);
            cut = false;
            break;
        }
    // A cut line never ends inside a character.
    if (cut)
        l.resize(l.size() - tl::u8_cut_tail(l));
    if (l.size() == 1 && (l[0] == '\r' || l[0] == '\n'))
        l.clear();
    return l.substr(0, l.find('\0'));
}

}  // namespace

int main()
{
    spk_fake(true);
    char dir[] = "/tmp/fuzz_paging-XXXXXX";
    if (!mkdtemp(dir))
        return 2;
    const std::string path = std::string(dir) + "/f.dat";
    fz::Run run("fuzz_paging");
    int rc = run.go(
        known, [](fz::Rng& r) { return fz::input(r, pieces, 60); },
        [&](fz::Rng& r, const std::string& bytes) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            st = Popup{};
            con_reset();
            spk_reset();
            st.win.n_lines = static_cast<int16_t>(1 + r.below(23));
            heap_set_capacity(192);  // room for the smallest buffer only
            run.check(open_shown(st, path.c_str()), "the file did not open");
            const auto end = static_cast<int32_t>(bytes.size());
            run.check(st.pg.F_end == end, "F_end is not the file's size");
            const std::vector<int32_t> s = starts_of(bytes);
            // A random walk over the lines, jumping now and then.
            size_t i = 0;
            for (int step = 0; step < 200 && !s.empty(); ++step) {
                const int32_t next = i + 1 < s.size() ? s[i + 1] : end;
                run.check(forward(st.pg, s[i]) == next, "forward at line " + std::to_string(i));
                run.check(get_line(st.pg, s[i]).next == next, "get_line at line " + std::to_string(i));
                run.check(std::string(st.pg.line_buf) == content_of(bytes, s[i], next),
                          "line_buf at line " + std::to_string(i));
                run.check(backward(st.pg, next) == s[i], "backward to line " + std::to_string(i));
                const int32_t at = static_cast<int32_t>(r.below(static_cast<uint32_t>(end)));
                run.check(get_char(st.pg, at) == static_cast<unsigned char>(bytes[at]), "get_char");
                const uint32_t move = r.below(8);
                if (move == 0)
                    i = r.below(static_cast<uint32_t>(s.size()));
                else if (move < 5)
                    i = std::min(i + 1, s.size() - 1);
                else if (i > 0)
                    --i;
            }
            // Shrunk while open: what is gone reads as line ends.
            if (end > 0 && r.one_in(4)) {
                const int32_t keep = static_cast<int32_t>(r.below(static_cast<uint32_t>(end)));
                if (truncate(path.c_str(), keep) == 0) {
                    const int32_t at = static_cast<int32_t>(r.below(static_cast<uint32_t>(end)));
                    const int c = get_char(st.pg, at);
                    (void)get_line(st.pg, at);
                    (void)backward(st.pg, at);
                    run.check(at < keep || c == '\n' || c == static_cast<unsigned char>(bytes[at]),
                              "a byte that is gone");
                }
            }
            close_file(st.pg);
        });
    unlink(path.c_str());
    rmdir(dir);
    return rc;
}
