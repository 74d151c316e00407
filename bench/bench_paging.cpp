// Opening a data file, jumping to its end and paging back to the top of the
// last few windows: the cost must not depend on how large the file is, since
// only the lines near the window are ever read. Files of 1 KB and 1 GB are
// generated in the temporary directory once and removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/console/console.h"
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

std::string bench_file(int64_t size)
{
    fs::path p = fs::temp_directory_path() / ("tl_bench_paging_" + std::to_string(size) + "_" +
                                              std::to_string(getpid()) + ".dat");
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
    for (int64_t size : {int64_t(1) << 10, int64_t(1) << 20, int64_t(1) << 30})
        fs::remove(fs::temp_directory_path() /
                   ("tl_bench_paging_" + std::to_string(size) + "_" + std::to_string(getpid()) + ".dat"));
    return 0;
}
