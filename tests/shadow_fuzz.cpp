// Whatever a program prints reaches the shadow. Random output, built from
// the pieces of real sequences and cut at random, with the screen resized
// now and then, must never make it touch memory it does not own; this
// program is built with the address and undefined-behaviour sanitizers.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "platform/console/console.h"
#include "platform/console/render.h"
#include "platform/kit/overlay.h"
#include "platform/kit/shadow.h"

using namespace tl;

namespace {

// A cell's text as UTF-8 ("" when empty), its SGR from a reset and its width.
void cell_parts(int row, int col, std::string* text, std::string* sgr, int* width)
{
    ShadowLook l;
    shadow_look(row, col, &l);
    *text = l.text;
    *sgr = l.sgr;
    *width = l.width;
}

}  // namespace

int main()
{
    static const char* const pieces[] = {
        "\x1b", "[", "]", "P", "?", ">", "<", "=", ";", ":", "0", "1", "2", "5", "9", "38", "48", "99999",
        "m", "H", "r", "h", "l", "J", "K", "b", "t", "q", "@", "L", "M", "X", "S", "T", "u", "s", "n", "c",
        "\x07", "\x1b\\", "\r", "\n", "\t", "\b", "a", "Z", " ", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
        "\xcc\x81", "\x80", "\xff", "(", ")", "B", "#", "8", "7", "D", "E", "!", "p", "\"", "$", "'", "*", "x",
        "\x18", "\x1a", "\x0e", "\x0f", "\x90", "\x9b", "1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1",
        ":::::::::::::::::::", "99999;99999;99999;99999;99999;99999;99999;99999;99999", "\x1b[?", "\x1bP",
        "\x1b]", "\x1b[>", "\x1b#", "\x1b(", "\xc2\x89", "\xc2\x9b",
    };
    const unsigned np = sizeof pieces / sizeof pieces[0];
    // Outputs that once made libvterm or the shadow write where they must not.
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
    for (const char* k : known)
        for (int size : {1, 25}) {
            shadow_init(size, size * 3);
            shadow_feed(k, strlen(k));
            shadow_free();
        }
    static RendUnderlay under;
    for (unsigned round = 0; round < 4000; ++round) {
        std::mt19937 rng(round);
        int rows = 1 + static_cast<int>(rng() % 40), cols = 1 + static_cast<int>(rng() % 120);
        shadow_init(rows, cols);
        // Half the rounds mix in bytes of any value.
        const bool raw = round % 2 == 1;
        std::string out;
        for (unsigned k = rng() % 3000; k > 0; --k) {
            if (raw && rng() % 2)
                out += static_cast<char>(rng() % 256);
            else
                out += pieces[rng() % np];
        }
        for (size_t at = 0; at < out.size();) {
            size_t n = std::min<size_t>(1 + rng() % 200, out.size() - at);
            shadow_feed(out.data() + at, n);
            at += n;
            if (rng() % 50 == 0) {
                rows = 1 + static_cast<int>(rng() % 40);
                cols = 1 + static_cast<int>(rng() % 120);
                shadow_resize(rows, cols);
            }
        }
        // Everything a pop-up asks of it afterwards.
        std::string bytes;
        overlay_redraw_rows(0, rows, bytes);
        overlay_snapshot(con, under);
        for (int k = 0; k < 10; ++k) {
            int r = static_cast<int>(rng() % 45), a = static_cast<int>(rng() % 130), b = static_cast<int>(rng() % 130);
            overlay_redraw_span(r, a, b, bytes);
            std::string text, sgr;
            int width = 0;
            cell_parts(r, a, &text, &sgr, &width);
            (void)shadow_row_known(r);
        }
        shadow_pen_sgr(bytes);
        (void)shadow_pending_wrap();
        shadow_free();
    }
    puts("ok");
    return 0;
}
