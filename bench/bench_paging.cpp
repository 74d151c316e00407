// Opening a data file, jumping to its end and paging back to the top of the
// last few windows: the cost must not depend on how large the file is, since
// only the lines near the window are ever read. Files of 1 KB and 1 GB are
// generated in the temporary directory once and removed at the end; so are
// two absurd files of 2 GiB less a byte, where a key may read the file once
// at most.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/speaker.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"
#include "popup/win/search.h"
#include "popup/win/model.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// The pop-up object under test.
Popup st;

std::string bench_file(int64_t size)
{
    fs::path p = fs::temp_directory_path() /
                 ("tl_bench_paging_" + std::to_string(size) + "_" + std::to_string(getpid()) + ".dat");
    if (fs::exists(p) && static_cast<int64_t>(fs::file_size(p)) == size)
        return p.string();
    std::string block;
    for (int i = 0; block.size() < (1 << 20); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "Entry %-24dtext of entry %d\r\n", i, i);
        block += line;
    }
    std::FILE* f = std::fopen(p.c_str(), "wb");
    for (int64_t left = size; left > 0;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
        std::fwrite(block.data(), 1, n, f);
        left -= static_cast<int64_t>(n);
    }
    std::fclose(f);
    return p.string();
}

void setup_window()
{
    st = Popup{};
    con_reset();
    spk_fake(true);
    create_window(st.win);
}

// Open, Ctrl-PgDn, then PgUp five times, as a user looking at the end does.
void BM_OpenEndAndPageBack(benchmark::State& state)
{
    std::string path = bench_file(state.range(0));
    setup_window();
    for (auto _ : state) {
        if (!open_shown(st, path.c_str())) {
            state.SkipWithError("cannot open the generated file");
            break;
        }
        st.sel.W_start = 0;
        refresh_window(st.win, st.pg, st.sel, st.find.search);
        cPgDn(st.win, st.pg, st.sel, st.find.search);
        for (int i = 0; i < 5; ++i)
            PgUp(st.win, st.pg, st.sel, st.find.search);
        benchmark::DoNotOptimize(st.sel.W_start);
        close_file(st.pg);
    }
    state.counters["file_bytes"] = static_cast<double>(state.range(0));
}

// The same moves on a file already open: only reading and drawing.
void BM_EndAndPageBack(benchmark::State& state)
{
    std::string path = bench_file(state.range(0));
    setup_window();
    open_shown(st, path.c_str());
    for (auto _ : state) {
        cPgUp(st.win, st.pg, st.sel, st.find.search);
        cPgDn(st.win, st.pg, st.sel, st.find.search);
        for (int i = 0; i < 5; ++i)
            PgUp(st.win, st.pg, st.sel, st.find.search);
        benchmark::DoNotOptimize(st.sel.W_start);
    }
    close_file(st.pg);
}

// Absurd files just under 2 GiB: all NULs without a line end, and one line
// of nearly all of it between two short ones. Each round opens the file,
// draws the window and takes one key, the most a key can cost (later keys
// find the long line's ends remembered). Beside it, in the same run, one
// reading of the whole file through a buffer of the same size: the floor.
constexpr int64_t ABSURD_SIZE = (int64_t(1) << 31) - 1;

std::string absurd_file(int kind)
{
    fs::path p = fs::temp_directory_path() /
                 ("tl_bench_absurd_" + std::to_string(kind) + "_" + std::to_string(getpid()) + ".dat");
    if (fs::exists(p) && static_cast<int64_t>(fs::file_size(p)) == ABSURD_SIZE)
        return p.string();
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::string block(1 << 20, kind == 0 ? '\0' : 'x');
    const std::string head = kind == 0 ? "" : "Short                         first\r\n";
    const std::string tail = kind == 0 ? "" : "\r\nShort                         last\r\n";
    std::fwrite(head.data(), 1, head.size(), f);
    for (int64_t left = ABSURD_SIZE - static_cast<int64_t>(head.size() + tail.size()); left > 0;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
        std::fwrite(block.data(), 1, n, f);
        left -= static_cast<int64_t>(n);
    }
    std::fwrite(tail.data(), 1, tail.size(), f);
    std::fclose(f);
    return p.string();
}

void (*const absurd_keys[])() = {
    [] { go_down(st.win, st.pg, st.sel); },
    [] { go_up(st.win, st.pg, st.sel); },
    [] { PgDn(st.win, st.pg, st.sel, st.find.search); },
    [] { PgUp(st.win, st.pg, st.sel, st.find.search); },
    [] { cPgDn(st.win, st.pg, st.sel, st.find.search); },
    [] { cPgUp(st.win, st.pg, st.sel, st.find.search); },
    [] {
        st.find.search[0] = '\0';
        move_to(st, 'Z');
    },
    [] {
        std::snprintf(st.find.search, sizeof st.find.search, "%s", "needle");
        kbd_script_codes({0x1C0D});
        search_string(st, true);
    },
};
const char* const absurd_key_names[] = {"Down",      "Up",        "PgDn",         "PgUp",
                                        "Ctrl-PgDn", "Ctrl-PgUp", "type-ahead Z", "search, no match"};

void BM_AbsurdOpenAndKey(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const int key = static_cast<int>(state.range(1));
    std::string path = absurd_file(kind);
    setup_window();
    for (auto _ : state) {
        if (!open_shown(st, path.c_str())) {
            state.SkipWithError("cannot open the generated file");
            break;
        }
        refresh_window(st.win, st.pg, st.sel, st.find.search);
        absurd_keys[key]();
        benchmark::DoNotOptimize(st.sel.W_start);
        close_file(st.pg);
    }
    state.SetLabel(std::string(kind == 0 ? "NULs, " : "one long line, ") + absurd_key_names[key]);
}

void BM_AbsurdReadOnce(benchmark::State& state)
{
    std::string path = absurd_file(static_cast<int>(state.range(0)));
    std::vector<char> buf(8192);
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::setvbuf(f, nullptr, _IONBF, 0);
        int64_t total = 0;
        for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;)
            total += static_cast<int64_t>(n);
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
}

// What the entry editor reads of the selected line before it can tell that
// the line is too long to be an entry: all of it, at once.
void BM_AbsurdLineBytes(benchmark::State& state)
{
    std::string path = absurd_file(static_cast<int>(state.range(0)));
    setup_window();
    if (!open_shown(st, path.c_str())) {
        state.SkipWithError("cannot open the generated file");
        return;
    }
    const int32_t line = backward(st.pg, backward(st.pg, st.pg.F_end));
    for (auto _ : state) {
        std::string bytes = get_bytes(st.pg, line, forward(st.pg, line));
        benchmark::DoNotOptimize(bytes.data());
    }
    close_file(st.pg);
}

BENCHMARK(BM_AbsurdReadOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AbsurdLineBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AbsurdOpenAndKey)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// 1 KB fits the buffer and is read once; 1 MB and 1 GB are read near their
// end only, so they cost the same.
BENCHMARK(BM_OpenEndAndPageBack)->Arg(1 << 10)->Arg(1 << 20)->Arg(1 << 30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EndAndPageBack)->Arg(1 << 10)->Arg(1 << 20)->Arg(1 << 30)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int kind : {0, 1})
        fs::remove(fs::temp_directory_path() /
                   ("tl_bench_absurd_" + std::to_string(kind) + "_" + std::to_string(getpid()) + ".dat"));
    for (int64_t size : {int64_t(1) << 10, int64_t(1) << 20, int64_t(1) << 30})
        fs::remove(fs::temp_directory_path() /
                   ("tl_bench_paging_" + std::to_string(size) + "_" + std::to_string(getpid()) + ".dat"));
    return 0;
}
