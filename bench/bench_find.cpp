// A type-ahead key and a prompted search whose text is found on the last
// line only, so the whole file is read each time, on files of 1 MB, 100 MB
// and 1 GB (from the page cache after the first round). Beside them, in the
// same run, the floor: reading the file in the same pieces and one memchr
// over each, which no search can beat.
//
// The files are generated in the temporary directory once per run and
// removed at the end: ASCII entries, and entries in Cyrillic and accented
// Latin (every line beyond ASCII) for the searches that must decode.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/heap.h"
#include "platform/console/keyboard.h"
#include "platform/console/speaker.h"
#include "popup/win/paging.h"
#include "popup/win/screen.h"
#include "popup/win/search.h"
#include "popup/win/model.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// The pop-up object under test.
Popup st;

std::vector<std::string> made;

// Lines "Entry n ... text of entry n" (or their UTF-8 kin) up to `size`
// bytes, and a last line that alone sorts after them and holds the needle.
std::string bench_file(int64_t size, bool utf8)
{
    fs::path p = fs::temp_directory_path() /
                 ("tl_bench_find_" + std::to_string(size) + (utf8 ? "u_" : "_") + std::to_string(getpid()) + ".dat");
    if (fs::exists(p))
        return p.string();
    const std::string last = utf8 ? "\xD0\xAF\xD0\xBA\xD0\xBE\xD1\x80\xD1\x8C needle \xD0\xB6\xD1\x83\xD0\xBA-last\r\n"
                                  : "Zebra last line with the needle\r\n";
    std::string block;
    for (int i = 0; block.size() < (1 << 20); ++i) {
        char line[128];
        if (utf8)
            std::snprintf(line, sizeof line, "\xD0\x97\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C %-18d"
                          "\xC3\xA9l\xC3\xA8ve n\xC2\xB0 %d\r\n", i, i);
        else
            std::snprintf(line, sizeof line, "Entry %-24dtext of entry %d\r\n", i, i);
        block += line;
    }
    std::FILE* f = std::fopen(p.c_str(), "wb");
    int64_t body = size - static_cast<int64_t>(last.size());
    for (int64_t left = body; left > 0;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
        // Whole lines only: cut the block at a line end.
        if (n < block.size())
            n = block.rfind('\n', n - 1) + 1;
        if (n == 0)
            break;
        std::fwrite(block.data(), 1, n, f);
        left -= static_cast<int64_t>(n);
    }
    std::fputs(last.c_str(), f);
    std::fclose(f);
    made.push_back(p.string());
    return p.string();
}

bool open_bench(const std::string& path)
{
    st = Popup{};
    con_reset();
    spk_fake(true);
    heap_set_capacity(size_t(64) << 20);
    create_window(st.win);
    return open_shown(st, path.c_str());
}

void BM_TypeAheadKey(benchmark::State& state)
{
    if (!open_bench(bench_file(state.range(0), false))) {
        state.SkipWithError("cannot open the generated file");
        return;
    }
    for (auto _ : state) {
        st.find.search[0] = '\0';
        move_to(st, 'Z');
        benchmark::DoNotOptimize(st.sel.W_start);
    }
    if (st.sel.W_start != st.sel.Last_W || st.sel.select != st.win.n_lines)
        state.SkipWithError("the last line was not selected");
    close_file(st.pg);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Search through the prompt: the field is taken as it stands (Enter).
void search_bench(benchmark::State& state, bool utf8, const char* text)
{
    if (!open_bench(bench_file(state.range(0), utf8))) {
        state.SkipWithError("cannot open the generated file");
        return;
    }
    for (auto _ : state) {
        std::snprintf(st.find.search, sizeof st.find.search, "%s", text);
        kbd_script_codes({0x1C0D});
        search_string(st, true);
        benchmark::DoNotOptimize(st.sel.W_start);
    }
    if (st.find.last_find != st.pg.F_end)
        state.SkipWithError("the last line was not found");
    close_file(st.pg);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_SearchAscii(benchmark::State& state) { search_bench(state, false, "needle"); }
// An ASCII needle among lines that are all beyond ASCII.
void BM_SearchAsciiInUtf8(benchmark::State& state) { search_bench(state, true, "needle"); }
// A needle beyond ASCII but for its last character.
void BM_SearchCyrillic(benchmark::State& state) { search_bench(state, true, "\xD0\xB6\xD1\x83\xD0\xBA-"); }
// The same without any ASCII in the needle.
void BM_SearchNoAscii(benchmark::State& state) { search_bench(state, true, "\xD0\xB6\xD1\x83\xD0\xBA"); }

// The floor: the same pieces read and scanned once with memchr.
void BM_ReadFloor(benchmark::State& state)
{
    std::string path = bench_file(state.range(0), false);
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buf(size_t{1} << 20);
    for (auto _ : state) {
        size_t seen = 0;
        off_t off = 0;
        for (ssize_t n; (n = pread(fd, buf.data(), buf.size(), off)) > 0; off += n)
            seen += std::memchr(buf.data(), '#', static_cast<size_t>(n)) != nullptr;
        benchmark::DoNotOptimize(seen);
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr int64_t MB = 1000 * 1000;

#define SIZES ->Arg(1 * MB)->Arg(100 * MB)->Arg(1000 * MB)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_ReadFloor) SIZES;
BENCHMARK(BM_TypeAheadKey) SIZES;
BENCHMARK(BM_SearchAscii) SIZES;
BENCHMARK(BM_SearchAsciiInUtf8) SIZES;
BENCHMARK(BM_SearchCyrillic) SIZES;
BENCHMARK(BM_SearchNoAscii) SIZES;

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& p : made)
        std::remove(p.c_str());
    return 0;
}
