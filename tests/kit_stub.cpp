// A stand-in program over the kit, for driving the resident layer in tmux
// without the pop-up browser: the same installation steps, and a pop-up
// that draws a small window and acts on a few keys.
//   Esc  close the window      x  close it, leaving it on the screen
//   r    release the copy      t  type a 73-character line and Enter
//   u    type two lines, "echo one" and "echo two"
// Each pop-up appends "popup" to the file named by KIT_STUB_LOG.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console/console.h"
#include "platform/kit/kit.h"
#include "platform/console/keyboard.h"

using namespace tl;

namespace {

uint16_t stub_id = 0;

void stub_log(const char* what)
{
    const char* p = getenv("KIT_STUB_LOG");
    if (!p)
        return;
    FILE* f = fopen(p, "a");
    if (!f)
        return;
    fprintf(f, "%s\n", what);
    fclose(f);
}

void stub_popup()
{
    stub_log("popup");
    static ConCell saved[CON_ROWS * CON_COLS];
    gettext(1, 1, CON_COLS, CON_ROWS, saved);
    window(10, 5, 40, 10);
    textbackground(1);
    textcolor(15);
    clrscr();
    cputs(" kit stub: Esc x r t");
    window(1, 1, CON_COLS, CON_ROWS);
    for (;;) {
        uint16_t k = bioskey(0);
        char c = static_cast<char>(k & 0xFF);
        if (c == 27)
            break;
        if (c == 'x') {
            stub_log("altx");
            return;
        }
        if (c == 'r') {
            stub_log("release");
            TSRELEASE(static_cast<uint8_t>(stub_id & 0xFF));
            break;
        }
        if (c == 'u') {
            static const char lines[] = "echo one\recho two\r";
            TSSTUFFKEYBOARD(stub_id, lines, strlen(lines));
            break;
        }
        if (c == 't') {
            static const char line[] = "The quick brown fox jumps over the lazy dog; 0123456789 ~!@#$%^&*()_+ end\r";
            TSSTUFFKEYBOARD(stub_id, line, strlen(line));
            break;
        }
    }
    puttext(1, 1, CON_COLS, CON_ROWS, saved);
}

void stub_cleanup(int16_t flag) { stub_log(flag ? "cleanup 1" : "cleanup 0"); }

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && strcmp(argv[1], "-R") == 0) {
        printf("\nRemoving Typelark resident copy...\n\n");
        if (TSCHECKRESIDENT("Typelark", &stub_id) == -1)
            TSRELEASE(static_cast<uint8_t>(stub_id & 0xFF));
        return 0;
    }
    if (TSCHECKRESIDENT("Typelark", &stub_id) == -1) {
        printf("\nTypelark is already installed!\n");
        if (stub_id >> 8) {
            printf("But it is currently waiting to be released from memory.\n");
            printf("Attempting to restart Typelark...\n");
            TSRESTART(static_cast<uint8_t>(stub_id & 0xFF));
        }
        return 2;
    }
    if (TSCHECKHOTKEY(0x1E) == -1)
        return 255;
    kit_set_callbacks(stub_popup, stub_cleanup);
    TSDOINIT(0x1E, 0x0A);
    printf("Bad DoInit\n\n");
    return 255;
}
