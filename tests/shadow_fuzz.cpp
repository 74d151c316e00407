// Whatever a program prints reaches the shadow, and libvterm 0.1.4 under it
// has faults that some output drives it into. Random output, built from the
// pieces of real sequences and cut at random, with the screen resized to
// any size down to one row or one column, and the inputs of the corpus
// (tests/fuzz/corpus/shadow/*.ops) taken apart and put together again, must
// never make the shadow touch memory it does not own or leave its cursor
// off the screen; this program is built with the address and
// undefined-behaviour sanitizers.
//
//   shadow_fuzz               the corpus, then random rounds (tests/fuzz/fuzz.h)
//   shadow_fuzz FILE.ops...   each file replayed once
//
// An .ops file is one operation a line: "I rows cols" starts a shadow of
// that size, "R rows cols" resizes it, "F hex" feeds it the bytes written
// in hex. A round's input is such a text, so a finding written out by the
// driver is an .ops file to replay.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/console/console.h"
#include "platform/console/render.h"
#include "platform/kit/overlay.h"
#include "platform/kit/shadow.h"

using namespace tl;

namespace {

struct Op {
    char kind = 'F';  // I, R or F
    int rows = 0, cols = 0;
    std::string bytes;
};

std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<Op> parse(const std::string& text)
{
    std::vector<Op> ops;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        Op op;
        if (!(ls >> op.kind))
            continue;
        if (op.kind == 'I' || op.kind == 'R') {
            ls >> op.rows >> op.cols;
        } else if (op.kind == 'F') {
            std::string h;
            ls >> h;
            op.bytes = unhex(h);
        } else {
            continue;
        }
        ops.push_back(op);
    }
    return ops;
}

std::string format(const std::vector<Op>& ops)
{
    std::string out;
    for (const Op& op : ops) {
        if (op.kind == 'F')
            out += "F " + hex(op.bytes) + "\n";
        else
            out += std::string(1, op.kind) + " " + std::to_string(op.rows) + " " + std::to_string(op.cols) + "\n";
    }
    return out;
}

// The sizes a terminal can have, for the shadow: the console's limits above,
// and anything down to one cell below them, where libvterm is weakest.
int clamp_size(int n, int most) { return std::clamp(n, 1, most); }

// Runs the operations on fresh shadows and everything a pop-up asks of one
// afterwards; the sanitizers see any fault, and the checks what the
// shadow says about itself.
unsigned rebuilt = 0;  // how often libvterm was found lost, over every shadow run

void run_ops(fz::Run& run, const std::vector<Op>& ops)
{
    static RendUnderlay under;
    int rows = 0, cols = 0;
    auto settle = [&]() {
        if (rows == 0)
            return;
        int r = 0, c = 0;
        shadow_size(&r, &c);
        run.check(r == rows && c == cols, "the shadow's size is not the one it was given");
        shadow_cursor(&r, &c);
        run.check(r >= 0 && r < rows && c >= 0 && c < cols,
                  "the cursor off the screen: " + std::to_string(r) + "," + std::to_string(c));
        std::string bytes;
        overlay_redraw_rows(0, rows, bytes);
        overlay_snapshot(con, under);
        for (int y = 0; y < rows + 2; y += 1 + rows / 4) {
            overlay_redraw_span(y, 0, cols + 2, bytes);
            ShadowLook l;
            shadow_look(y, cols - 1, &l);
            (void)shadow_row_known(y);
        }
        shadow_pen_sgr(bytes);
        (void)shadow_pending_wrap();
    };
    for (const Op& op : ops) {
        if (op.kind == 'I') {
            settle();
            if (rows)
                rebuilt += shadow_rebuilds();
            rows = clamp_size(op.rows, CON_MAX_ROWS);
            cols = clamp_size(op.cols, CON_MAX_COLS);
            shadow_init(rows, cols);
        } else if (rows == 0) {
            continue;  // nothing started yet
        } else if (op.kind == 'R') {
            rows = clamp_size(op.rows, CON_MAX_ROWS);
            cols = clamp_size(op.cols, CON_MAX_COLS);
            shadow_resize(rows, cols);
        } else {
            shadow_feed(op.bytes.data(), op.bytes.size());
        }
    }
    settle();
    rebuilt += shadow_rebuilds();
    shadow_free();
}

// clang-format off
const char* const pieces[] = {
    "\x1b", "[", "]", "P", "?", ">", "<", "=", ";", ":", "0", "1", "2", "5", "9", "38", "48", "99999",
    "m", "H", "r", "h", "l", "J", "K", "b", "t", "q", "@", "L", "M", "X", "S", "T", "u", "s", "n", "c",
    "\x07", "\x1b\\", "\r", "\n", "\t", "\b", "a", "Z", " ", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
    "\xcc\x81", "\x80", "\xff", "(", ")", "B", "#", "8", "7", "D", "E", "!", "p", "\"", "$", "'", "*", "x",
    "\x18", "\x1a", "\x0e", "\x0f", "\x90", "\x9b", "1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1",
    ":::::::::::::::::::", "99999;99999;99999;99999;99999;99999;99999;99999;99999", "\x1b[?", "\x1bP",
    "\x1b]", "\x1b[>", "\x1b#", "\x1b(", "\xc2\x89", "\xc2\x9b", "\xc3", "\xe4\xb8", "\xf0\x9f", "\xc0",
    "\xf8", "\xfc", "\x7f", "\x1b" "7", "\x1b" "8", "\x1b[?1049h", "\x1b[?1049l", "\x1b[?1048h", "\x1b[?1048l",
    "\x1b[?6h", "\x1b[?69h", "\x1b[2;5s", "\x1b[4h", "\x1b#6", "\x1b#3", "\x1b" "H", "\x1b[3g", "\x1b[9r",
    "\x1b[2;3r", "\x1b[99;99H", "\x1b[I", "\x1b[Z",
};
// clang-format on
const uint32_t npieces = sizeof pieces / sizeof pieces[0];

// Output from the pieces and, in half the rounds, bytes of any value.
std::string random_output(fz::Rng& r, uint32_t most)
{
    const bool raw = r.one_in(2);
    std::string out;
    for (uint32_t k = r.below(most); k > 0; --k) {
        if (raw && r.one_in(2))
            out += static_cast<char>(r.below(256));
        else
            out += pieces[r.below(npieces)];
    }
    return out;
}

// Small sizes often: one row, one column, a few.
void random_size(fz::Rng& r, int* rows, int* cols)
{
    auto one = [&r](int most) {
        return r.one_in(3) ? 1 + static_cast<int>(r.below(3)) : 1 + static_cast<int>(r.below(most));
    };
    *rows = one(40);
    *cols = one(120);
}

// Random output at a random size, cut into random feeds, resized now and
// then.
std::vector<Op> fresh(fz::Rng& r)
{
    std::vector<Op> ops(1);
    ops[0].kind = 'I';
    random_size(r, &ops[0].rows, &ops[0].cols);
    const std::string out = random_output(r, 3000);
    for (size_t at = 0; at < out.size();) {
        const size_t n = std::min<size_t>(1 + r.below(200), out.size() - at);
        Op f;
        f.bytes = out.substr(at, n);
        ops.push_back(f);
        at += n;
        if (r.one_in(30)) {
            Op z;
            z.kind = 'R';
            random_size(r, &z.rows, &z.cols);
            ops.push_back(z);
        }
    }
    return ops;
}

// A corpus input changed a little: sizes, resizes put in or taken out,
// feeds cut, joined, cut short, doubled, given pieces or another input's
// bytes.
std::vector<Op> mutate(fz::Rng& r, std::vector<Op> ops, const std::vector<std::vector<Op>>& corpus)
{
    for (uint32_t k = 1 + r.below(6); k > 0; --k) {
        if (ops.empty())
            break;
        const size_t at = r.below(static_cast<uint32_t>(ops.size()));
        Op& op = ops[at];
        switch (r.below(8)) {
        case 0:
            if (op.kind != 'F')
                random_size(r, &op.rows, &op.cols);
            break;
        case 1: {
            Op z;
            z.kind = 'R';
            random_size(r, &z.rows, &z.cols);
            ops.insert(ops.begin() + static_cast<long>(std::max<size_t>(at, 1)), z);
            break;
        }
        case 2:
            if (op.kind == 'F' && op.bytes.size() > 1) {
                const size_t cut = 1 + r.below(static_cast<uint32_t>(op.bytes.size() - 1));
                Op tail;
                tail.bytes = op.bytes.substr(cut);
                op.bytes.resize(cut);
                ops.insert(ops.begin() + static_cast<long>(at) + 1, tail);
            }
            break;
        case 3:
            if (op.kind == 'F' && !op.bytes.empty()) {
                const size_t from = r.below(static_cast<uint32_t>(op.bytes.size()));
                op.bytes.erase(from, 1 + r.below(16));
            }
            break;
        case 4:
            if (op.kind == 'F')
                op.bytes.insert(r.below(static_cast<uint32_t>(op.bytes.size() + 1)), random_output(r, 8));
            break;
        case 5:
            if (op.kind == 'F' && !op.bytes.empty()) {
                const size_t from = r.below(static_cast<uint32_t>(op.bytes.size()));
                const std::string piece = op.bytes.substr(from, 1 + r.below(64));
                op.bytes.insert(from, piece);
            }
            break;
        case 6: {
            const std::vector<Op>& other = corpus[r.below(static_cast<uint32_t>(corpus.size()))];
            for (const Op& o : other)
                if (o.kind == 'F' && r.one_in(2)) {
                    Op f = o;
                    ops.insert(ops.begin() + static_cast<long>(std::max<size_t>(at, 1)), f);
                    break;
                }
            break;
        }
        default:
            if (op.kind == 'R' || (op.kind == 'F' && r.one_in(4)))
                ops.erase(ops.begin() + static_cast<long>(at));
            break;
        }
    }
    return ops;
}

std::string read_all(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> corpus_files()
{
    std::vector<std::string> files;
    if (DIR* d = opendir(TL_SHADOW_CORPUS)) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".ops") == 0)
                files.push_back(std::string(TL_SHADOW_CORPUS) + "/" + n);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Outputs that once made libvterm or the shadow write where they must not,
// from before the corpus: each on a screen of one row and of 25.
std::vector<std::string> old_faults()
{
    static const char* const known[] = {
        "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1mx",
        "\x1b#[;;;;;;;;;;;;;;;;1]",
        "\x1b\x81[;;;;;;;;;;;;;;;;1[",
        "\x1b[;;;;;;;;;;;;;;;;\x9f",
        "\x1b[;;;;;;;;;;;;;;;;1\x1b\\",
        "\x1b]\x1b\x80[;::::::::::::::::r",
        "\x1bP\x1b\xff[:::::::::::::::::@",
        "\x1b[\x1b[::::::::::::::::T:::::::;;;;;;;;;1P",
        "\xc2\x89~",
        "\x1b[3;1Habc\r\xcc\x81",
    };
    std::vector<std::string> out;
    for (const char* k : known)
        for (int size : {1, 25}) {
            Op i, f;
            i.kind = 'I';
            i.rows = size;
            i.cols = size * 3;
            f.bytes = k;
            out.push_back(format({i, f}));
        }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    fz::Run run("shadow_fuzz");
    if (argc > 1) {
        for (int a = 1; a < argc; ++a) {
            run.one_round(read_all(argv[a]));
            const std::vector<Op> ops = parse(run.current);
            run.check(!ops.empty() && ops[0].kind == 'I', std::string(argv[a]) + ": no operations, or no I first");
            rebuilt = 0;
            run_ops(run, ops);
            std::printf("%s: replayed, no fault; libvterm started afresh %u times\n", argv[a], rebuilt);
        }
        return 0;
    }
    std::vector<std::string> known = old_faults();
    std::vector<std::vector<Op>> corpus;
    for (const std::string& f : corpus_files()) {
        known.push_back(read_all(f));
        corpus.push_back(parse(known.back()));
    }
    run.check(!corpus.empty(), std::string("no corpus in ") + TL_SHADOW_CORPUS);
    const int status = run.go(
        known,
        [&corpus](fz::Rng& r) {
            // Half the rounds start from the corpus.
            if (r.one_in(2))
                return format(mutate(r, corpus[r.below(static_cast<uint32_t>(corpus.size()))], corpus));
            return format(fresh(r));
        },
        [&run](fz::Rng&, const std::string& in) { run_ops(run, parse(in)); });
    // No fault, but output that drove libvterm astray past every guard.
    std::printf("shadow_fuzz: libvterm started afresh %u times\n", rebuilt);
    return status;
}
