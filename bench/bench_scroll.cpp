// What one key costs on the wire: the bytes the renderer sends the terminal
// for one move of the bar, one PgDn and one line of scroll, next to the
// number of screen cells that changed. Counters: bytes (per key), cells
// (changed per key) and bytes_per_cell.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/console/console.h"
#include "platform/console/render.h"
#include "platform/console/speaker.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"
#include "popup/win/model.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// The pop-up object under test.
Popup st;

std::string data_file()
{
    fs::path p = fs::temp_directory_path() / ("tl_bench_scroll_" + std::to_string(getpid()) + ".dat");
    std::ofstream f(p, std::ios::binary);
    for (int i = 0; i < 2000; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "Entry %-24dthe text of entry %d, long enough to show\r\n", i, i);
        f << line;
    }
    return p.string();
}

int changed_cells(const Console& a, const Console& b)
{
    int n = 0;
    for (int r = 0; r < CON_ROWS; ++r)
        for (int c = 0; c < CON_COLS; ++c)
            n += !(a.cells[r][c] == b.cells[r][c]);
    return n;
}

enum Action { BAR_DOWN, PAGE_DOWN, SCROLL_DOWN };

// One key as the pop-up loop handles it: bar off, the move, bar on, flush.
void press(Action a)
{
    deselect(st.win, st.sel);
    switch (a) {
    case BAR_DOWN:
        ++st.sel.select;
        break;
    case PAGE_DOWN:
        PgDn(st.win, st.pg, st.sel, st.find.search);
        break;
    case SCROLL_DOWN:
        go_down(st.win, st.pg, st.sel);
        break;
    }
    mark_select(st.win, st.sel.select);
    rend_flush();
}

void BM_KeyOnTheWire(benchmark::State& state)
{
    const Action a = static_cast<Action>(state.range(0));
    std::string path = data_file();
    std::string sink;
    st = Popup{};
    con_reset();
    spk_fake(true);
    rend_attach_sink(&sink, RendMode::Alternate, 80, 25);
    create_window(st.win);
    open_shown(st, path.c_str());
    double bytes = 0, cells = 0;
    int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The same start each time: the file's top, the bar on row 1 for a
        // move, on the last row for a scroll.
        st.sel.W_start = 0;
        st.sel.select = a == SCROLL_DOWN ? st.win.n_lines : 1;
        refresh_window(st.win, st.pg, st.sel, st.find.search);
        mark_select(st.win, st.sel.select);
        rend_flush();
        Console before = con;
        size_t from = rend_bytes_written();
        state.ResumeTiming();

        press(a);

        state.PauseTiming();
        bytes += static_cast<double>(rend_bytes_written() - from);
        cells += changed_cells(before, con);
        ++n;
        sink.clear();
        state.ResumeTiming();
    }
    state.counters["bytes"] = bytes / static_cast<double>(n);
    state.counters["cells"] = cells / static_cast<double>(n);
    state.counters["bytes_per_cell"] = cells > 0 ? bytes / cells : 0;
    close_file(st.pg);
    rend_detach();
    fs::remove(path);
}

BENCHMARK(BM_KeyOnTheWire)->ArgName("bar_pgdn_scroll")->Arg(BAR_DOWN)->Arg(PAGE_DOWN)->Arg(SCROLL_DOWN);

}  // namespace

BENCHMARK_MAIN();
