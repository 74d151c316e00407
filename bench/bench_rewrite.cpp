// Rewriting a 100 MB data file against cp of the same file, in the same run
// and the same directory (TL_BENCH_DIR, else the system's temporary one).
// cp does not flush to disk and the rewrite does, so cp followed by an
// fsync of the copy is measured too. Compare medians:
//   bench_rewrite --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "popup/win/rewrite.h"

// Times replacing one record through rewrite_file against a spawned cp, on generated data files of
// about 100 MiB. Both benchmarks build their input before the timed loop, in one directory per
// process, and crlf.dat serves both, so whichever runs first creates it. The files last across
// repetitions until main removes the directory.
extern char** environ;

using namespace tl;
namespace fs = std::filesystem;

namespace {

constexpr size_t MB = size_t(1) << 20;

fs::path bench_dir()
{
    const char* d = std::getenv("TL_BENCH_DIR");
    fs::path p =
        fs::path(d && *d ? d : fs::temp_directory_path().string()) / ("tl_bench_rewrite_" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
}

// A data file of about `size` bytes of 60-byte entries, with the given line end.
fs::path make_file(const fs::path& dir, const std::string& name, size_t size, const std::string& eol)
{
    fs::path p = dir / name;
    // An existing file is taken whatever `size` and `eol` ask for, so a name must stand for one
    // combination of them.
    if (fs::exists(p))
        return p;
    std::ofstream out(p, std::ios::binary);
    std::string chunk;
    // With CRLF an entry is 30 + 32 + 2 = 64 bytes, so 16384 of them fill the chunk to exactly 1
    // MiB.
    for (int i = 0; chunk.size() < MB; ++i) {
        std::string n = "entry " + std::to_string(i);
        chunk += n + std::string(30 - n.size(), ' ') + "a text of some thirty characters" + eol;
    }
    // Only whole chunks are written, so the size is rounded up and the entry numbers restart with
    // each chunk.
    for (size_t done = 0; done < size; done += chunk.size())
        out << chunk;
    return p;
}

// `argv` must end with a null pointer. Waiting for the child puts its whole run inside the
// caller's timing.
void run(const char* const argv[])
{
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
}

void BM_Rewrite(benchmark::State& state, const std::string& eol)
{
    fs::path dir = bench_dir();
    fs::path p = make_file(dir, eol == "\n" ? "lf.dat" : "crlf.dat", 100 * MB, eol);
    std::string first;
    std::getline(std::ifstream(p, std::ios::binary), first);
    // getline drops the LF but keeps a CR: 63 bytes become 64 again here, and the record below is
    // 62 without its CRLF.
    first += '\n';
    std::string record = first.substr(0, first.size() - eol.size());
    for (auto _ : state) {
        struct stat sb {};
        // Taken anew on each pass, since the previous rewrite changed the file the stamp
        // describes.
        stat(p.c_str(), &sb);
        Rewrite rw;
        rw.path = p.c_str();
        rw.seen = stamp_of(sb);
        rw.line_start = 0;
        rw.line = first;
        rw.op = RewriteOp::replace;
        // The line's own text goes back in, so `first` still matches on the next pass.
        rw.record = record;
        std::string msg;
        if (rewrite_file(rw, &msg) != RW_OK)
            state.SkipWithError(msg.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(p)));
}

void BM_Cp(benchmark::State& state, bool flush)
{
    fs::path dir = bench_dir();
    fs::path p = make_file(dir, "crlf.dat", 100 * MB, "\r\n");
    std::string to = (dir / "copy.dat").string();
    for (auto _ : state) {
        const char* argv[] = {"cp", p.c_str(), to.c_str(), nullptr};
        run(argv);
        if (flush) {
            // fsync acts on the file, not on one descriptor's writes, so a read-only open flushes
            // what cp wrote.
            int fd = open(to.c_str(), O_RDONLY);
            fsync(fd);
            close(fd);
        }
        state.PauseTiming();
        // Untimed, and it makes each cp create its target instead of truncating an old one.
        unlink(to.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(p)));
}

// Real time, because a child's CPU time and waits for the disk would not show in this process's
// CPU time.
BENCHMARK_CAPTURE(BM_Rewrite, crlf_100MB, std::string("\r\n"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rewrite, lf_100MB, std::string("\n"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Cp, cp_100MB, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Cp, cp_fsync_100MB, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(bench_dir());
    return 0;
}
