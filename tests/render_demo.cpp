// A console drawn on the real terminal for the tmux tests: a frame of box
// characters round the whole screen and a coloured box inside it, then one
// key and back. With "--pid FILE" it writes its process id there first, so
// a test can end it by a signal instead.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/console/console.h"
#include "platform/console/render.h"
#include "platform/console/tty.h"

using namespace tl;

int main(int argc, char** argv)
{
    int fd = tty_open_controlling();
    if (fd < 0 || !tty_raw(fd)) {
        fprintf(stderr, "render_demo: no terminal\n");
        return 1;
    }
    if (argc == 3 && strcmp(argv[1], "--pid") == 0) {
        FILE* f = fopen(argv[2], "w");
        if (f) {
            fprintf(f, "%d\n", static_cast<int>(getpid()));
            fclose(f);
        }
    }
    winsize ws{};
    int cols = 80, rows = 25;
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
    rend_attach(fd, RendMode::Alternate, cols, rows);

    con_reset();
    textcolor(7);
    textbackground(0);
    for (int x = 1; x <= 80; ++x) {
        con.cells[0][x - 1] = ConCell{U'\u2550', 0x07};
        con.cells[24][x - 1] = ConCell{U'\u2550', 0x07};
    }
    for (int y = 1; y <= 25; ++y) {
        con.cells[y - 1][0] = ConCell{U'\u2551', 0x07};
        con.cells[y - 1][79] = ConCell{U'\u2551', 0x07};
    }
    con.cells[0][0] = ConCell{U'\u2554', 0x07};
    con.cells[0][79] = ConCell{U'\u2557', 0x07};
    con.cells[24][0] = ConCell{U'\u255a', 0x07};
    con.cells[24][79] = ConCell{U'\u255d', 0x07};

    window(10, 5, 40, 9);
    textcolor(14);
    textbackground(1);
    clrscr();
    // Bytes of a DOS file (not UTF-8) as their glyphs, then UTF-8 itself.
    cputs("\xda\xc4\xc4 Hello \x01 \xb0\xb1\xb2\xdb \xe2\x94\x80\xe2\x94\x80\xe2\x94\x90");
    gotoxy(2, 2);
    cputs("Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 \xf0\x9f\x98\x80|");
    window(10, 7, 40, 7);
    textcolor(12 | 0x80);
    textbackground(4);
    clrscr();
    cputs("blinking red on red");
    con_set_cursor_shape(0, 7);
    window(1, 1, 80, 25);
    gotoxy(12, 8);
    rend_flush();

    char c;
    while (read(fd, &c, 1) < 0) {
    }
    rend_detach();
    tty_restore();
    printf("render_demo done\n");
    return 0;
}
