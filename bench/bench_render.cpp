// What the renderer writes for the updates the pop-up makes most: bytes per
// update as the "bytes" counter, time per flush as the benchmark's own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/console.h"
#include "platform/console/render.h"

using namespace tl;

namespace {

// Entries of a data file: a name in 30 columns, then the text.
const char* const entries[] = {
    "Address home                  12 Long Lane, Little Hampton", "Greeting formal               Dear Sir or Madam,",
    "Sign-off                      With kind regards, A. Smith",  "Phone                         +44 20 7946 0958",
    "Build                         cmake --build build -j4",      "Mail                          a.smith@example.org",
    "Web                           https://example.org/docs/",
};

const char* entry(int i) { return entries[i % 7]; }

// A pop-up as the browser draws it: a framed window over a screen of text,
// a 15-row list with a selection bar.
void draw_popup()
{
    con_reset();
    for (int y = 1; y <= 25; ++y) {
        gotoxy(1, y);
        cprintf("user@host:~/src/project$ make -j4 && ./run --verbose %02d", y);
    }
    window(10, 4, 70, 20);
    textcolor(15);
    textbackground(1);
    clrscr();
    gotoxy(48, 1);
    cputs("Typelark 1.20");
    window(11, 5, 69, 19);
    textcolor(1);
    textbackground(7);
    clrscr();
    for (int r = 1; r <= 15; ++r) {
        gotoxy(1, r);
        cprintf("%.59s", entry(r));
    }
    window(1, 1, 80, 25);
    gotoxy(11, 5);
}

void report(benchmark::State& state, size_t bytes)
{
    state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

struct Palette {
    Palette(benchmark::State& state)
    {
        if (state.range(0))
            setenv("COLORTERM", "truecolor", 1);
        else
            unsetenv("COLORTERM");
        state.SetLabel(state.range(0) ? "24-bit" : "16 colours");
    }
};

void BM_FullFirstFrame(benchmark::State& state)
{
    Palette p(state);
    draw_popup();
    std::string sink;
    size_t bytes = 0;
    for (auto _ : state) {
        sink.clear();
        rend_attach_sink(&sink, RendMode::Alternate, 80, 25);
        size_t before = rend_bytes_written();
        rend_flush();
        bytes += rend_bytes_written() - before;
        rend_detach();
    }
    report(state, bytes);
}
BENCHMARK(BM_FullFirstFrame)->Arg(0)->Arg(1);

// The kit's case: the screen beneath is already there, so popping up sends
// the window only.
void BM_OverlayPopUp(benchmark::State& state)
{
    Palette p(state);
    static RendUnderlay under;
    con_reset();
    for (int y = 1; y <= 25; ++y) {
        gotoxy(1, y);
        cprintf("user@host:~/src/project$ make -j4 && ./run --verbose %02d", y);
    }
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 80; ++x) {
            under.cells[y][x].approx = con.cells[y][x];
            under.cells[y][x].draw = std::string("\033[0;38;2;200;200;200m") + static_cast<char>(con.cells[y][x].ch);
        }
    ConCell saved[25][80];
    std::copy(&con.cells[0][0], &con.cells[0][0] + 25 * 80, &saved[0][0]);
    std::string sink;
    size_t bytes = 0;
    rend_set_underlay(&under);
    for (auto _ : state) {
        std::copy(&saved[0][0], &saved[0][0] + 25 * 80, &con.cells[0][0]);
        sink.clear();
        rend_attach_sink(&sink, RendMode::Overlay, 80, 25);
        window(10, 4, 70, 20);
        textcolor(15);
        textbackground(1);
        clrscr();
        window(1, 1, 80, 25);
        size_t before = rend_bytes_written();
        rend_flush();
        bytes += rend_bytes_written() - before;
        rend_detach();
    }
    rend_set_underlay(nullptr);
    report(state, bytes);
}
BENCHMARK(BM_OverlayPopUp)->Arg(0)->Arg(1);

// Runs update() then a flush, on a terminal showing the pop-up.
template <typename F>
void measure(benchmark::State& state, F update)
{
    Palette p(state);
    draw_popup();
    std::string sink;
    rend_attach_sink(&sink, RendMode::Alternate, 80, 25);
    rend_flush();
    size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        update(i++);
        sink.clear();
        size_t before = rend_bytes_written();
        rend_flush();
        bytes += rend_bytes_written() - before;
    }
    rend_detach();
    report(state, bytes);
}

void BM_OneCell(benchmark::State& state)
{
    measure(state, [](int i) { con.cells[10][30].ch = static_cast<uint8_t>('A' + i % 26); });
}
BENCHMARK(BM_OneCell)->Arg(0)->Arg(1);

// The selection bar moving down one row: two rows change colour.
void BM_SelectionBar(benchmark::State& state)
{
    measure(state, [](int i) {
        int from = 4 + i % 15, to = 4 + (i + 1) % 15;
        for (int x = 10; x < 69; ++x) {
            con.cells[from][x].attr = 0x71;
            con.cells[to][x].attr = 0x2F;
        }
    });
}
BENCHMARK(BM_SelectionBar)->Arg(0)->Arg(1);

void BM_OneRow(benchmark::State& state)
{
    measure(state, [](int i) {
        window(11, 12, 69, 12);
        textcolor(1);
        textbackground(7);
        clrscr();
        cprintf("Entry %-24d another text, row %d", i, i);
        window(1, 1, 80, 25);
    });
}
BENCHMARK(BM_OneRow)->Arg(0)->Arg(1);

// Scrolling the 15-row list by one line, as the cursor keys do.
void BM_ScrollList(benchmark::State& state)
{
    measure(state, [](int i) {
        window(11, 5, 69, 19);
        textcolor(1);
        textbackground(7);
        gotoxy(1, 1);
        delline();
        gotoxy(1, 15);
        cprintf("%.59s", entry(i + 16));
        window(1, 1, 80, 25);
    });
}
BENCHMARK(BM_ScrollList)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
