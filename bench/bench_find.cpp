// A type-ahead key and a prompted search whose text is found on the last
// line only, so the whole file is read each time, on files of 1 MB, 100 MB
// and 1 GB (from the page cache after the first round). Beside them, in the
// same run, the floor: reading the file in the same pieces and one memchr
// over each, which no search can beat.
//
// The files are generated in the temporary directory once per run and
// removed at the end: ASCII entries, and entries in Cyrillic and accented
// Latin (every line beyond ASCII) for the searches that must decode.
//
// `bench_find --vs-rg [rounds] [sizes in MB...]` instead times each key,
// from the key to the window redrawn, beside `rg -m1 -i` as a whole process
// on the same file, in interleaved rounds, and prints medians and ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstdlib>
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
            std::snprintf(line, sizeof line,
                          "\xD0\x97\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C %-18d"
                          "\xC3\xA9l\xC3\xA8ve n\xC2\xB0 %d\r\n",
                          i, i);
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

// --- beside ripgrep ---------------------------------------------------------

struct VsCase {
    const char* what;
    bool utf8;        // which file
    bool type_ahead;  // else a prompted search
    const char* text;
    const char* rg;  // the same question for rg
};

const VsCase vs_cases[] = {
    {"type-ahead Z, ASCII file", false, true, "Z", "^Z"},
    {"type-ahead \xD0\xAF, UTF-8 file", true, true, "\xD0\xAF", "^\xD0\xAF"},
    {"type-ahead ~ (nowhere), ASCII file", false, true, "~", "^~"},
    {"type-ahead \xE4\xB8\x80 (nowhere), UTF-8 file", true, true, "\xE4\xB8\x80", "^\xE4\xB8\x80"},
    {"search needle, ASCII file", false, false, "needle", "needle"},
    {"search needle, UTF-8 file", true, false, "needle", "needle"},
    {"search \xD0\xB6\xD1\x83\xD0\xBA, UTF-8 file", true, false, "\xD0\xB6\xD1\x83\xD0\xBA",
     "\xD0\xB6\xD1\x83\xD0\xBA"},
    {"search \xC3\x9Crgen (nowhere), ASCII file", false, false, "\xC3\x9Crgen", "\xC3\x9Crgen"},
    {"search \xC3\x9Crgen (nowhere), UTF-8 file", true, false, "\xC3\x9Crgen", "\xC3\x9Crgen"},
    {"search nowhere, UTF-8 file", true, false, "nowhere", "nowhere"},
};

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Key to redraw, in this process.
double time_ours(const VsCase& c)
{
    auto t0 = std::chrono::steady_clock::now();
    if (c.type_ahead) {
        std::snprintf(st.find.search, sizeof st.find.search, "%s", c.text);
        // All but the last character typed before; the last is the key.
        std::string t = c.text;
        size_t last = t.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(t[last]) & 0xC0) == 0x80)
            --last;
        st.find.search[last] = '\0';
        // Decoded by hand: one character.
        char32_t key = 0;
        auto b = static_cast<unsigned char>(t[last]);
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        key = n == 1 ? b : (b & (0x7F >> n));
        for (int i = 1; i < n; ++i)
            key = (key << 6) | (static_cast<unsigned char>(t[last + static_cast<size_t>(i)]) & 0x3F);
        t0 = std::chrono::steady_clock::now();
        move_to(st, key);
    } else {
        std::snprintf(st.find.search, sizeof st.find.search, "%s", c.text);
        kbd_script_codes({0x1C0D});
        search_string(st, true);
    }
    double ms = ms_since(t0);
    if (st.sel.W_start != st.sel.Last_W || st.sel.select != st.sel.max_select)
        std::fprintf(stderr, "%s: not on the last line\n", c.what);
    return ms;
}

double time_rg(const VsCase& c, const std::string& file)
{
    const char* argv[] = {"rg", "-m1", "-i", c.rg, file.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "rg", &fa, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::fprintf(stderr, "cannot run rg\n");
        std::exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = ms_since(t0);
    posix_spawn_file_actions_destroy(&fa);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int vs_rg(int rounds, const std::vector<int64_t>& sizes)
{
    std::printf("%d rounds, interleaved; median (min-max) ms, key to redraw against rg -m1 -i as a process\n", rounds);
    for (int64_t size : sizes) {
        std::string files[2] = {bench_file(size, false), bench_file(size, true)};
        for (const VsCase& c : vs_cases) {
            const std::string& f = files[c.utf8 ? 1 : 0];
            if (!open_bench(f))
                return 2;
            std::vector<double> ours, rg;
            time_ours(c);  // warm the cache
            time_rg(c, f);
            for (int r = 0; r < rounds; ++r) {
                if (r % 2) {
                    ours.push_back(time_ours(c));
                    rg.push_back(time_rg(c, f));
                } else {
                    rg.push_back(time_rg(c, f));
                    ours.push_back(time_ours(c));
                }
            }
            close_file(st.pg);
            std::printf("%5lld MB  %-44s ours %9.3f (%.3f-%.3f)  rg %9.3f (%.3f-%.3f)  ratio %.2f\n",
                        static_cast<long long>(size / MB), c.what, median(ours),
                        *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()),
                        median(rg), *std::min_element(rg.begin(), rg.end()), *std::max_element(rg.begin(), rg.end()),
                        median(ours) / median(rg));
            std::fflush(stdout);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--vs-rg") {
        int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
        std::vector<int64_t> sizes;
        for (int i = 3; i < argc; ++i)
            sizes.push_back(std::atoll(argv[i]) * MB);
        if (sizes.empty())
            sizes = {1 * MB, 100 * MB, 1000 * MB};
        int rc = vs_rg(rounds, sizes);
        for (const std::string& p : made)
            std::remove(p.c_str());
        return rc;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& p : made)
        std::remove(p.c_str());
    return 0;
}
