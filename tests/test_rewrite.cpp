// Rewriting a data file: each operation's bytes over small files, then the
// faults the rewrite must survive with the data file as it was (or, after
// a success, as it should be) and nothing left beside it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "popup/win/rewrite.h"

using namespace tl;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The lines of a file, each with its line end, read plainly: a line ends
// just after an LF, or at the end of the file.
std::vector<std::string> lines_of(const std::string& b)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < b.size()) {
        size_t lf = b.find('\n', at);
        size_t end = lf == std::string::npos ? b.size() : lf + 1;
        out.push_back(b.substr(at, end - at));
        at = end;
    }
    return out;
}

FileStamp stamp_path(const fs::path& p)
{
    struct stat sb {};
    EXPECT_EQ(stat(p.c_str(), &sb), 0) << p;
    return stamp_of(sb);
}

// The request the window would make for line `index` of the file at p (an
// index equal to the number of lines: the empty line at the end).
struct Request {
    std::string path;
    std::string line;
    std::string record;
    Rewrite rw;
};

void request(Request* q, const fs::path& p, size_t index, RewriteOp op, const std::string& record)
{
    std::string bytes = slurp(p);
    std::vector<std::string> lines = lines_of(bytes);
    int64_t start = 0;
    for (size_t i = 0; i < index && i < lines.size(); ++i)
        start += static_cast<int64_t>(lines[i].size());
    q->path = p.string();
    q->line = index < lines.size() ? lines[index] : "";
    q->rw.path = q->path.c_str();
    q->rw.seen = stamp_path(p);
    q->rw.line_start = start;
    q->rw.line = q->line;
    q->rw.op = op;
    q->record = record;
    q->rw.record = q->record;
}

std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

class RewriteTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        rewrite_set_hook(nullptr);
        rewrite_set_lock_wait(3000);
        dir = fs::temp_directory_path() / ("tl_rewrite_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Reachable by the unprivileged user some cases run as.
        fs::permissions(dir, fs::perms::all);
        fs::permissions(dir.parent_path(), fs::perms::others_exec, fs::perm_options::add);
    }
    void TearDown() override
    {
        rewrite_set_hook(nullptr);
        chmod(dir.c_str(), 0777);
        fs::remove_all(dir);
    }
    fs::path file(const std::string& name, const std::string& bytes)
    {
        fs::path p = dir / name;
        spit(p, bytes);
        return p;
    }
};

// ---------------------------------------------------------------------------
// What each operation writes.

struct OpCase {
    const char* what;
    std::string before;
    size_t index;
    RewriteOp op;
    std::string record;
    std::string after;
};

void PrintTo(const OpCase& c, std::ostream* os) { *os << c.what; }

class RewriteOps : public RewriteTest, public ::testing::WithParamInterface<OpCase> {};

TEST_P(RewriteOps, WritesTheseBytes)
{
    const OpCase& c = GetParam();
    fs::path p = file("data.dat", c.before);
    Request q;
    request(&q, p, c.index, c.op, c.record);
    std::string msg;
    ASSERT_EQ(rewrite_file(q.rw, &msg), RW_OK) << msg;
    EXPECT_EQ(slurp(p), c.after);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"data.dat"});
}

const std::string long_line = std::string(400, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteOps,
    ::testing::Values(
        // CR LF files.
        OpCase{"crlf change", "a\r\nb\r\nc\r\n", 1, RewriteOp::replace, "X", "a\r\nX\r\nc\r\n"},
        OpCase{"crlf insert", "a\r\nb\r\nc\r\n", 1, RewriteOp::insert_after, "X", "a\r\nb\r\nX\r\nc\r\n"},
        OpCase{"crlf append", "a\r\nb\r\nc\r\n", 2, RewriteOp::insert_after, "X", "a\r\nb\r\nc\r\nX\r\n"},
        OpCase{"crlf delete", "a\r\nb\r\nc\r\n", 1, RewriteOp::erase, "", "a\r\nc\r\n"},
        OpCase{"crlf change first", "a\r\nb\r\n", 0, RewriteOp::replace, "X", "X\r\nb\r\n"},
        OpCase{"crlf delete first", "a\r\nb\r\n", 0, RewriteOp::erase, "", "b\r\n"},
        OpCase{"crlf delete only", "a\r\n", 0, RewriteOp::erase, "", ""},
        // LF files keep LF, in new lines too.
        OpCase{"lf change", "a\nb\nc\n", 1, RewriteOp::replace, "X", "a\nX\nc\n"},
        OpCase{"lf insert", "a\nb\nc\n", 0, RewriteOp::insert_after, "X", "a\nX\nb\nc\n"},
        OpCase{"lf append", "a\nb\nc\n", 2, RewriteOp::insert_after, "X", "a\nb\nc\nX\n"},
        OpCase{"lf delete", "a\nb\nc\n", 2, RewriteOp::erase, "", "a\nb\n"},
        // One CR LF anywhere makes new lines CR LF; the others stay as they were.
        OpCase{"mixed, crlf last", "a\nb\nc\r\n", 0, RewriteOp::insert_after, "X", "a\nX\r\nb\nc\r\n"},
        OpCase{"mixed, crlf first", "a\r\nb\nc\n", 2, RewriteOp::replace, "X", "a\r\nb\nX\r\n"},
        // A last line without a line end gets one, in the file's kind.
        OpCase{"no end, crlf, change it", "a\r\nb", 1, RewriteOp::replace, "X", "a\r\nX\r\n"},
        OpCase{"no end, crlf, append", "a\r\nb", 1, RewriteOp::insert_after, "X", "a\r\nb\r\nX\r\n"},
        OpCase{"no end, lf, append", "a\nb", 1, RewriteOp::insert_after, "X", "a\nb\nX\n"},
        OpCase{"no end, lf, insert before it", "a\nb", 0, RewriteOp::insert_after, "X", "a\nX\nb"},
        OpCase{"no end, delete it", "a\nb", 1, RewriteOp::erase, "", "a\n"},
        OpCase{"one line, no end: LF", "b", 0, RewriteOp::insert_after, "X", "b\nX\n"},
        // The empty line after the last one: after a line end, and after none.
        OpCase{"end of file, after a line end", "a\r\n", 1, RewriteOp::insert_after, "X", "a\r\nX\r\n"},
        OpCase{"end of file, after no line end", "a\nb", 2, RewriteOp::insert_after, "X", "a\nb\nX\n"},
        OpCase{"end of file, changed", "a\nb", 2, RewriteOp::replace, "X", "a\nb\nX\n"},
        // The empty file: the new entry is its only line.
        OpCase{"empty, append: LF", "", 0, RewriteOp::insert_after, "X", "X\n"},
        OpCase{"empty, change: LF", "", 0, RewriteOp::replace, "X", "X\n"},
        // Lines nobody edited stay whole, whatever they hold.
        OpCase{"400-byte line kept", "short\r\n" + long_line + "\r\nlast\r\n", 0, RewriteOp::replace, "X",
               "X\r\n" + long_line + "\r\nlast\r\n"},
        OpCase{"400-byte line changed", "a\r\n" + long_line + "\r\nb\r\n", 1, RewriteOp::replace, "X",
               "a\r\nX\r\nb\r\n"},
        OpCase{"lone CR kept", "a\rhidden\r\nb\r\n", 1, RewriteOp::replace, "X", "a\rhidden\r\nX\r\n"},
        OpCase{"lone CR in a LF file", "a\rb\nc\n", 1, RewriteOp::insert_after, "X", "a\rb\nc\nX\n"},
        OpCase{"empty lines kept", "\r\n\n\r\nb\r\n", 3, RewriteOp::replace, "X", "\r\n\n\r\nX\r\n"},
        OpCase{"delete an empty line", "\r\n\r\nb\r\n", 0, RewriteOp::erase, "", "\r\nb\r\n"},
        OpCase{"utf-8 and legacy bytes", "Caf\xc3\xa9 au lait\r\n\x82t\xe9\r\n\xe6\x97\xa5\xe6\x9c\xac\r\n", 1,
               RewriteOp::replace, "M\xc3\xbcller",
               "Caf\xc3\xa9 au lait\r\nM\xc3\xbcller\r\n\xe6\x97\xa5\xe6\x9c\xac\r\n"},
        // The file is read in pieces of 1 MiB: a CR LF across two of them.
        OpCase{"CR LF across a read", std::string((1 << 20) - 1, 'x') + "\r\nb\n", 1, RewriteOp::insert_after, "X",
               std::string((1 << 20) - 1, 'x') + "\r\nb\nX\r\n"},
        OpCase{"ctrl-z and nul kept", "a\r\n\x1a\r\nz\0z\r\n"s, 0, RewriteOp::replace, "X", "X\r\n\x1a\r\nz\0z\r\n"s}));

// Where the new line (or, after a deletion, the next line) starts.
TEST_F(RewriteTest, TellsWhereTheLineIs)
{
    struct {
        std::string before;
        size_t index;
        RewriteOp op;
        int64_t placed;
    } cases[] = {
        {"a\r\nbb\r\nc\r\n", 1, RewriteOp::replace, 3}, {"a\r\nbb\r\nc\r\n", 1, RewriteOp::insert_after, 7},
        {"a\r\nbb\r\nc\r\n", 1, RewriteOp::erase, 3},   {"a\r\nbb", 1, RewriteOp::insert_after, 7},
        {"a\nbb", 2, RewriteOp::insert_after, 5},       {"", 0, RewriteOp::insert_after, 0},
    };
    for (const auto& c : cases) {
        fs::path p = file("data.dat", c.before);
        Request q;
        request(&q, p, c.index, c.op, "X");
        std::string msg;
        int64_t placed = -1;
        ASSERT_EQ(rewrite_file(q.rw, &msg, &placed), RW_OK) << msg;
        EXPECT_EQ(placed, c.placed) << c.before << " " << c.index;
    }
}

TEST(RewriteLineEnd, ByContent)
{
    struct {
        std::string content;
        std::string_view end;
    } cases[] = {
        {"", "\n"},        {"a", "\n"},         {"a\n", "\n"},
        {"a\r\n", "\r\n"}, {"a\nb\n", "\n"},    {"a\nb\r\nc\n", "\r\n"},
        {"a\rb\n", "\n"},  {"\n", "\n"},        {"\r\n", "\r\n"},
        {"a\r", "\n"},     {"a\rb\rc\r", "\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewrite_line_end(c.content), c.end) << '"' << c.content << '"';
}

// ---------------------------------------------------------------------------
// What the file keeps: mode, owner, the link that names it, a name beside it.

// The bits above the permissions (set-user, set-group, sticky) go with the
// file as the permissions do.
TEST_F(RewriteTest, KeepsTheModeBitsAboveThePermissions)
{
    for (mode_t mode : {02750, 01640, 04700, 07755}) {
        fs::path p = file("data.dat", "a\r\nb\r\n");
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
        struct stat sb {};
        ASSERT_EQ(stat(p.c_str(), &sb), 0);
        ASSERT_EQ(sb.st_mode & 07777, mode) << std::oct << mode << ": not kept by chmod itself";
        Request q;
        request(&q, p, 0, RewriteOp::replace, "X");
        std::string msg;
        ASSERT_EQ(rewrite_file(q.rw, &msg), RW_OK) << msg;
        ASSERT_EQ(stat(p.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(slurp(p), "X\r\nb\r\n");
    }
}

TEST_F(RewriteTest, KeepsModeAndOwner)
{
    fs::path p = file("data.dat", "a\r\nb\r\n");
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    }
    Request q;
    request(&q, p, 0, RewriteOp::replace, "X");
    std::string msg;
    ASSERT_EQ(rewrite_file(q.rw, &msg), RW_OK) << msg;
    struct stat sb {};
    ASSERT_EQ(stat(p.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(sb.st_uid, 65534u);
        EXPECT_EQ(sb.st_gid, 65534u);
    }
    EXPECT_EQ(slurp(p), "X\r\nb\r\n");
}

TEST_F(RewriteTest, SymbolicLinkStaysALink)
{
    fs::create_directories(dir / "real");
    fs::path target = file("real/data.dat", "a\r\nb\r\n");
    fs::create_symlink("real/data.dat", dir / "link.dat");
    Request q;
    request(&q, dir / "link.dat", 1, RewriteOp::insert_after, "X");
    std::string msg;
    ASSERT_EQ(rewrite_file(q.rw, &msg), RW_OK) << msg;
    EXPECT_TRUE(fs::is_symlink(dir / "link.dat"));
    EXPECT_EQ(fs::read_symlink(dir / "link.dat"), "real/data.dat");
    EXPECT_EQ(slurp(target), "a\r\nb\r\nX\r\n");
    EXPECT_EQ(names_in(dir / "real"), std::set<std::string>{"data.dat"});
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"link.dat", "real"}));
}

// The name the temporary file would have had is a file of the user's, or a
// link planted to a file elsewhere: neither is touched.
TEST_F(RewriteTest, NeverTouchesAFileAtTheTemporaryName)
{
    fs::path p = file("data.dat", "a\r\nb\r\n");
    fs::path kept = file("data.da$", "the user's own\n");
    Request q;
    request(&q, p, 0, RewriteOp::erase, "");
    std::string msg;
    ASSERT_EQ(rewrite_file(q.rw, &msg), RW_OK) << msg;
    EXPECT_EQ(slurp(p), "b\r\n");
    EXPECT_EQ(slurp(kept), "the user's own\n");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"data.dat", "data.da$"}));
}

TEST_F(RewriteTest, NeverWritesThroughAPlantedLink)
{
    fs::create_directories(dir / "elsewhere");
    fs::path victim = file("elsewhere/victim", "precious\n");
    fs::path p = file("data.dat", "a\r\nb\r\n");
    fs::create_symlink(victim, dir / "data.da$");
    fs::create_symlink(dir / "elsewhere" / "nothing", dir / "data.dat$");  // dangling, too
    Request q;
    request(&q, p, 1, RewriteOp::replace, "X");
    std::string msg;
    ASSERT_EQ(rewrite_file(q.rw, &msg), RW_OK) << msg;
    EXPECT_EQ(slurp(p), "a\r\nX\r\n");
    EXPECT_EQ(slurp(victim), "precious\n");
    EXPECT_TRUE(fs::is_symlink(dir / "data.da$"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "nothing"));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"data.dat", "data.da$", "data.dat$", "elsewhere"}));
}

// A data file whose name already ends in "$" is never its own temporary file.
TEST_F(RewriteTest, NameEndingInDollar)
{
    fs::path p = file("data.da$", "a\nb\n");
    Request q;
    request(&q, p, 0, RewriteOp::replace, "X");
    std::string msg;
    ASSERT_EQ(rewrite_file(q.rw, &msg), RW_OK) << msg;
    EXPECT_EQ(slurp(p), "X\nb\n");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"data.da$"});
}

TEST_F(RewriteTest, RelativePath)
{
    fs::path p = file("data.dat", "a\nb\n");
    fs::path was = fs::current_path();
    fs::current_path(dir);
    Request q;
    request(&q, "data.dat", 1, RewriteOp::erase, "");
    std::string msg;
    int r = rewrite_file(q.rw, &msg);
    fs::current_path(was);
    ASSERT_EQ(r, RW_OK) << msg;
    EXPECT_EQ(slurp(p), "a\n");
}

// What a killed rewrite left is known by its name and inode number and
// removed by the next one; files that only look like it stay.
TEST_F(RewriteTest, RemovesWhatAKilledRewriteLeft)
{
    fs::path p = file("data.dat", "a\r\nb\r\n");
    auto named_by_inode = [&](const std::string& content, long delta) {
        fs::path tmp = file("tmp", content);
        struct stat sb {};
        stat(tmp.c_str(), &sb);
        char hex[32];
        std::snprintf(hex, sizeof hex, "$%llx", static_cast<unsigned long long>(sb.st_ino + delta));
        fs::path to = dir / ("data.dat" + std::string(hex));
        fs::rename(tmp, to);
        return to;
    };
    fs::path leftover = named_by_inode("left\r\n", 0);
    fs::path other = named_by_inode("other inode\r\n", 0x100000);
    fs::path linked = named_by_inode("two names\r\n", 0);
    fs::create_hard_link(linked, dir / "second name");
    fs::path text = file("data.dat$notes", "mine\n");
    // A file made under a name and never renamed: "~" and 16 hex digits.
    fs::path named = file("data.dat$~0123456789abcdef", "half writ");
    fs::path short_name = file("data.dat$~0123456789abcde", "15 digits\n");
    fs::path other_file = file("data.txt$~0123456789abcdef", "another file's\n");
    fs::create_symlink(dir / "data.dat", dir / "data.dat$~fedcba9876543210");
    Request q;
    request(&q, p, 0, RewriteOp::erase, "");
    std::string msg;
    ASSERT_EQ(rewrite_file(q.rw, &msg), RW_OK) << msg;
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(named));
    EXPECT_EQ(slurp(other), "other inode\r\n");
    EXPECT_EQ(slurp(linked), "two names\r\n");
    EXPECT_EQ(slurp(text), "mine\n");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"data.dat", other.filename().string(), linked.filename().string(),
                                                    "second name", "data.dat$notes", short_name.filename().string(),
                                                    other_file.filename().string(), "data.dat$~fedcba9876543210"}));
}

// A rewrite of p's first line killed once its new file is written, made
// under a name (as where the file system has no unnamed files): that file
// is left beside p.
void kill_a_named_rewrite(const fs::path& p)
{
    pid_t pid = fork();
    if (pid == 0) {
        rewrite_set_unnamed(false);
        rewrite_set_hook([](RewriteStep s) {
            if (s == RewriteStep::written)
                raise(SIGKILL);
        });
        Request q;
        request(&q, p, 0, RewriteOp::replace, "K");
        std::string msg;
        _exit(-rewrite_file(q.rw, &msg));
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

// Names up to the longest a file system takes: the new file's name is cut
// to fit and still known as this file's by the next rewrite, whichever way
// the new file is made.
TEST_F(RewriteTest, LongNamesAreEditedAndTheirLeftoversKnown)
{
    for (bool unnamed : {true, false})
        for (size_t len : {1u, 200u, 237u, 238u, 247u, 248u, 254u, 255u}) {
            const std::string name(len, 'n');
            fs::path p = file(name, "a\nb\n");
            rewrite_set_unnamed(unnamed);
            // A rewrite killed before: the file made under a name, left.
            std::string left;
            {
                kill_a_named_rewrite(p);
                std::set<std::string> names = names_in(dir);
                names.erase(name);
                ASSERT_EQ(names.size(), 1u) << len;
                left = *names.begin();
                EXPECT_LE(left.size(), 255u);
            }
            Request q;
            request(&q, p, 1, RewriteOp::replace, "X");
            std::string msg;
            EXPECT_EQ(rewrite_file(q.rw, &msg), RW_OK) << len << " bytes: " << msg;
            EXPECT_EQ(slurp(p), "a\nX\n") << len;
            EXPECT_EQ(names_in(dir), std::set<std::string>{name}) << len << (unnamed ? " unnamed" : " named");
            fs::remove(p);
        }
    rewrite_set_unnamed(true);
}

// Two long names alike in their first bytes: neither one's leftover is
// taken for the other's.
TEST_F(RewriteTest, LongNamesAlikeKeepTheirLeftoversApart)
{
    const std::string a = std::string(250, 'n') + "a", b = std::string(250, 'n') + "b";
    fs::path pa = file(a, "a\n"), pb = file(b, "b\n");
    kill_a_named_rewrite(pa);
    ASSERT_EQ(names_in(dir).size(), 3u);
    Request q;
    request(&q, pb, 0, RewriteOp::replace, "B");
    std::string msg;
    ASSERT_EQ(rewrite_file(q.rw, &msg), RW_OK) << msg;
    EXPECT_EQ(names_in(dir).size(), 3u) << "b's rewrite took a's leftover";
    request(&q, pa, 0, RewriteOp::replace, "A");
    ASSERT_EQ(rewrite_file(q.rw, &msg), RW_OK) << msg;
    EXPECT_EQ(names_in(dir), (std::set<std::string>{a, b}));
}

// Makes the given system calls fail with err in this process from now on.
bool fail_calls(std::initializer_list<long> calls, int err)
{
    std::vector<sock_filter> f;
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    for (long nr : calls) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(err)));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The wait status of q's rewrite in a child where the given calls fail with
// err (exit status 77: no seccomp here); `unnamed` chooses how the new file
// is made there, else as it is.
int rewrite_failing(const Request& q, std::initializer_list<long> calls, int err,
                    std::optional<bool> unnamed = std::nullopt)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (unnamed)
            rewrite_set_unnamed(*unnamed);
        if (!fail_calls(calls, err))
            _exit(77);
        std::string msg;
        _exit(-rewrite_file(q.rw, &msg));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A file system without modes answers ENOSYS to fchmod: the edit is made;
// any other refusal to give the mode fails it.
TEST_F(RewriteTest, AFileSystemWithoutModes)
{
    const struct {
        int err;
        int result;
        const char* after;
    } cases[] = {{ENOSYS, RW_OK, "X\r\nb\r\n"}, {EIO, RW_FAILED, "a\r\nb\r\n"}};
    for (const auto& c : cases) {
        fs::path p = file("data.dat", "a\r\nb\r\n");
        Request q;
        request(&q, p, 0, RewriteOp::replace, "X");
        const int status = rewrite_failing(q, {SYS_fchmod, SYS_fchmodat}, c.err);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 77) << "no seccomp here";
        EXPECT_EQ(WEXITSTATUS(status), -c.result) << std::strerror(c.err);
        EXPECT_EQ(slurp(p), c.after) << std::strerror(c.err);
        EXPECT_EQ(names_in(dir), std::set<std::string>{"data.dat"});
    }
}

// Whichever step fails, with or without the unnamed file, the data file is
// as it was and no temporary file is left beside it; a new file that could
// not be flushed never replaces the old one.
TEST_F(RewriteTest, AFailedStepLeavesTheFileAndNothingBeside)
{
    const struct {
        const char* what;
        std::initializer_list<long> calls;
    } steps[] = {
        {"the mode", {SYS_fchmod, SYS_fchmodat}},
        {"the flush", {SYS_fsync, SYS_fdatasync}},
        {"the rename", {SYS_rename, SYS_renameat, SYS_renameat2}},
        {"the writes", {SYS_write, SYS_pwrite64, SYS_writev, SYS_copy_file_range, SYS_sendfile}},
        {"the name", {SYS_linkat, SYS_link}},
    };
    for (bool unnamed : {false, true}) {
        for (const auto& c : steps) {
            fs::path p = file("data.dat", "a\r\nb\r\n");
            Request q;
            request(&q, p, 0, RewriteOp::replace, "X");
            const int status = rewrite_failing(q, c.calls, EIO, unnamed);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_NE(WEXITSTATUS(status), 77) << "no seccomp here";
            if (!unnamed && std::string(c.what) == "the name") {
                // A named file needs no link: the edit is made.
                EXPECT_EQ(WEXITSTATUS(status), -RW_OK);
                EXPECT_EQ(slurp(p), "X\r\nb\r\n");
            } else {
                EXPECT_EQ(WEXITSTATUS(status), -RW_FAILED) << c.what << (unnamed ? " (unnamed)" : " (named)");
                EXPECT_EQ(slurp(p), "a\r\nb\r\n") << c.what << (unnamed ? " (unnamed)" : " (named)");
            }
            EXPECT_EQ(names_in(dir), std::set<std::string>{"data.dat"})
                << c.what << (unnamed ? " (unnamed)" : " (named)");
        }
    }
}

// ---------------------------------------------------------------------------
// A file that is not what the window read is not rewritten.

struct ChangeCase {
    const char* what;
    void (*change)(const fs::path& p);
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }

void keep_mtime(const fs::path& p, void (*f)(const fs::path&))
{
    struct stat sb {};
    stat(p.c_str(), &sb);
    f(p);
    timespec t[2] = {sb.st_atim, sb.st_mtim};
    utimensat(AT_FDCWD, p.c_str(), t, 0);
}

const ChangeCase change_cases[] = {
    {"a line appended", [](const fs::path& p) { std::ofstream(p, std::ios::app | std::ios::binary) << "new\r\n"; }},
    {"replaced by another file",
     [](const fs::path& p) {
         spit(p.string() + ".new", "a\r\nb\r\nc\r\n");
         fs::rename(p.string() + ".new", p);
     }},
    {"same size, time put back",
     [](const fs::path& p) {
         keep_mtime(p, [](const fs::path& q) {
             std::fstream f(q, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(3);
             f << "B";
         });
     }},
    // Outside the selected line, so only the file's time can tell.
    {"same size, elsewhere, within the same second",
     [](const fs::path& p) {
         struct stat sb {};
         stat(p.c_str(), &sb);
         {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(0);
             f << "A";
         }
         timespec t[2] = {sb.st_atim, sb.st_mtim};
         t[1].tv_nsec = (t[1].tv_nsec + 1) % 1000000000;
         utimensat(AT_FDCWD, p.c_str(), t, 0);
     }},
    {"touched only",
     [](const fs::path& p) {
         timespec t[2] = {{0, UTIME_NOW}, {12345, 0}};
         utimensat(AT_FDCWD, p.c_str(), t, 0);
     }},
    {"removed", [](const fs::path& p) { fs::remove(p); }},
};

class RewriteChanged : public RewriteTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(RewriteChanged, WritesNothing)
{
    fs::path p = file("data.dat", "a\r\nb\r\nc\r\n");
    Request q;
    request(&q, p, 1, RewriteOp::replace, "X");
    GetParam().change(p);
    std::string after = fs::exists(p) ? slurp(p) : "";
    std::string msg;
    EXPECT_EQ(rewrite_file(q.rw, &msg), RW_CHANGED);
    EXPECT_NE(msg.find("changed on disk"), std::string::npos) << msg;
    EXPECT_NE(msg.find(q.path), std::string::npos) << msg;
    if (fs::exists(p)) {
        EXPECT_EQ(slurp(p), after);
        EXPECT_EQ(names_in(dir), std::set<std::string>{"data.dat"});
    } else {
        EXPECT_TRUE(names_in(dir).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RewriteChanged, ::testing::ValuesIn(change_cases));

// The window's idea of the selected line no longer matches the file, with
// the file itself unchanged (a caller that counted wrong).
TEST_F(RewriteTest, SelectedLineMustHoldTheEntryShown)
{
    fs::path p = file("data.dat", "a\r\nb\r\nc\r\n");
    struct {
        int64_t start;
        std::string line;
    } cases[] = {{3, "c\r\n"}, {2, "\nb\r\n"}, {3, "b\r"}, {3, "b\r\nc\r\n\n"}, {9, "x"}, {-1, "a"}};
    for (const auto& c : cases) {
        Request q;
        request(&q, p, 1, RewriteOp::replace, "X");
        q.line = c.line;
        q.rw.line = q.line;
        q.rw.line_start = c.start;
        std::string msg;
        EXPECT_EQ(rewrite_file(q.rw, &msg), RW_CHANGED) << c.start << " " << c.line;
        EXPECT_EQ(slurp(p), "a\r\nb\r\nc\r\n");
    }
}

// Another program writes the file without taking the lock while the new
// file is being made: it is not replaced, and the temporary file goes.
TEST_F(RewriteTest, ChangedWhileWritingWithoutTheLock)
{
    static fs::path victim;
    victim = file("data.dat", "a\r\nb\r\n");
    Request q;
    request(&q, victim, 0, RewriteOp::replace, "X");
    rewrite_set_hook([](RewriteStep s) {
        if (s == RewriteStep::written)
            std::ofstream(victim, std::ios::app | std::ios::binary) << "c\r\n";
    });
    std::string msg;
    EXPECT_EQ(rewrite_file(q.rw, &msg), RW_CHANGED) << msg;
    EXPECT_EQ(slurp(victim), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"data.dat"});
}

TEST_F(RewriteTest, WaitsForTheLockThenGivesUp)
{
    fs::path p = file("data.dat", "a\r\nb\r\n");
    int holder = open(p.c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    rewrite_set_lock_wait(100);
    Request q;
    request(&q, p, 0, RewriteOp::erase, "");
    std::string msg;
    EXPECT_EQ(rewrite_file(q.rw, &msg), RW_BUSY);
    EXPECT_NE(msg.find("another program"), std::string::npos) << msg;
    EXPECT_EQ(slurp(p), "a\r\nb\r\n");
    close(holder);
    EXPECT_EQ(rewrite_file(q.rw, &msg), RW_OK) << msg;
    EXPECT_EQ(slurp(p), "b\r\n");
}

// Two programs rewrite the same file from the same reading at the same
// time: the first one's edit is made, the second one finds the file changed;
// neither edit is lost in silence.
TEST_F(RewriteTest, TwoProgramsAtOnce)
{
    fs::path p = file("data.dat", "a\r\nb\r\nc\r\n");
    Request first, second;
    request(&first, p, 0, RewriteOp::replace, "FIRST");
    request(&second, p, 2, RewriteOp::replace, "SECOND");

    // The first holds the lock, has checked the file and says so; then the
    // second starts while the first is still writing.
    static int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    auto child = [](Request* q, bool slow) {
        pid_t pid = fork();
        if (pid == 0) {
            if (slow) {
                rewrite_set_hook([](RewriteStep s) {
                    if (s == RewriteStep::checked) {
                        (void)!write(ready[1], "x", 1);
                        usleep(300 * 1000);
                    }
                });
            } else {
                char c;
                if (read(ready[0], &c, 1) != 1)
                    _exit(90);
            }
            std::string msg;
            _exit(-rewrite_file(q->rw, &msg));
        }
        return pid;
    };
    pid_t a = child(&first, true);
    pid_t b = child(&second, false);
    close(ready[0]);
    close(ready[1]);
    int sa = 0, sb = 0;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
    EXPECT_EQ(WEXITSTATUS(sa), -RW_OK);
    EXPECT_EQ(WEXITSTATUS(sb), -RW_CHANGED);
    EXPECT_EQ(slurp(p), "FIRST\r\nb\r\nc\r\n");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"data.dat"});
}

// ---------------------------------------------------------------------------
// Read only: the file, or the directory the new file must go to.

// Runs f in a child as an unprivileged user (nobody, when this is root) and
// gives its exit status.
int as_unprivileged(const std::function<int()>& f)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(99);
        _exit(f());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

struct ReadOnlyCase {
    const char* what;
    mode_t file_mode;
    mode_t dir_mode;
    bool unprivileged;
    bool file_ours;  // the unprivileged user owns the file
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.what; }

class RewriteReadOnly : public RewriteTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(RewriteReadOnly, RefusedBeforeAnythingIsMade)
{
    const ReadOnlyCase& c = GetParam();
    fs::create_directories(dir / "d");
    fs::path p = file("d/data.dat", "a\r\nb\r\n");
    if (geteuid() == 0) {
        if (c.file_ours) {
            ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chown((dir / "d").c_str(), 65534, 65534), 0);
    } else if (!c.file_ours) {
        GTEST_SKIP() << "needs root to make a file of another user's";
    }
    ASSERT_EQ(chmod(p.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod((dir / "d").c_str(), c.dir_mode), 0);
    for (RewriteOp op : {RewriteOp::replace, RewriteOp::insert_after, RewriteOp::erase}) {
        Request q;
        request(&q, p, 0, op, "X");
        auto run = [&q] {
            std::string said, msg;
            if (rewrite_allowed(q.path.c_str(), &said) != RW_READ_ONLY || said != q.path + " is read only.")
                return 51;
            int r = rewrite_file(q.rw, &msg);
            if (msg != q.path + " is read only.")
                return 50;
            return -r;
        };
        int r = c.unprivileged ? as_unprivileged(run) : run();
        EXPECT_EQ(r, -RW_READ_ONLY);
        EXPECT_EQ(slurp(p), "a\r\nb\r\n");
        EXPECT_EQ(names_in(dir / "d"), std::set<std::string>{"data.dat"});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RewriteReadOnly,
                         ::testing::Values(ReadOnlyCase{"file without write bits", 0444, 0755, false, true},
                                           ReadOnlyCase{"file not ours to write", 0644, 0777, true, false},
                                           ReadOnlyCase{"directory not writable", 0644, 0555, true, true}));

// In a directory another user can change, only the file's owner or the
// directory's edits; where nobody else can change it, whoever may write.
struct OwnerCase {
    const char* what;
    uid_t dir_owner;
    mode_t dir_mode;
    uid_t file_owner;
    bool as_nobody;  // the rewrite runs as nobody, not as root
    int result;
};

void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.what; }

class RewriteOwners : public RewriteTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(RewriteOwners, OnlyTheOwnersEditWhereOthersCanChangeTheDirectory)
{
    const OwnerCase& c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    fs::create_directories(dir / "d");
    fs::path p = file("d/data.dat", "a\r\nb\r\n");
    ASSERT_EQ(chown(p.c_str(), c.file_owner, c.file_owner), 0);
    ASSERT_EQ(chmod(p.c_str(), 0666), 0);
    ASSERT_EQ(chown((dir / "d").c_str(), c.dir_owner, c.dir_owner), 0);
    ASSERT_EQ(chmod((dir / "d").c_str(), c.dir_mode), 0);
    Request q;
    request(&q, p, 0, RewriteOp::replace, "X");
    // The question asked before the form gets the same answer.
    auto run = [&q] {
        std::string said, msg;
        const int allowed = rewrite_allowed(q.path.c_str(), &said);
        int r = rewrite_file(q.rw, &msg);
        if (r == RW_NOT_OURS && msg != "Not written, another user can change its directory: " + q.path)
            return 50;
        if (allowed != (r == RW_OK ? RW_OK : r) || said != msg)
            return 51;
        return -r;
    };
    EXPECT_EQ(c.as_nobody ? as_unprivileged(run) : run(), -c.result);
    EXPECT_EQ(slurp(p), c.result == RW_OK ? "X\r\nb\r\n" : "a\r\nb\r\n");
    EXPECT_EQ(names_in(dir / "d"), std::set<std::string>{"data.dat"});
}

constexpr uid_t NOBODY = 65534, OTHER = 65533;

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteOwners,
    ::testing::Values(
        OwnerCase{"root, another user's file in that user's directory", NOBODY, 0755, NOBODY, false, RW_NOT_OURS},
        OwnerCase{"root, its own file in another user's directory", NOBODY, 0755, 0, false, RW_OK},
        OwnerCase{"root, another user's file in its own directory that all may write", 0, 0777, NOBODY, false, RW_OK},
        OwnerCase{"root, another user's file in its own directory nobody else writes", 0, 0755, NOBODY, false, RW_OK},
        OwnerCase{"a user, a third user's file in a directory all may write", 0, 0777, OTHER, true, RW_NOT_OURS},
        OwnerCase{"a user, a third user's file in a sticky directory", 0, 01777, OTHER, true, RW_NOT_OURS},
        OwnerCase{"a user, its own file in a sticky directory", 0, 01777, NOBODY, true, RW_OK},
        OwnerCase{"a user, a third user's file in its own directory", NOBODY, 0777, OTHER, true, RW_OK}));

// The attack on root's rewrite: in a directory of nobody's, root edits its
// own data file while nobody, woken by inotify at the n-th thing the rewrite
// does there, swaps that directory for a link to a directory of root's that
// holds a file of the same name (renameat2, RENAME_EXCHANGE), and swaps it
// back at the m-th thing done in root's directory, so that a check by path
// made after that finds everything in place. Whenever the swaps come, root's
// file elsewhere stays as it was, and the data file ends up old or new.
TEST_F(RewriteTest, ADirectorySwappedForALinkNeverRedirectsTheWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the attack is on root's rewrite";
    const fs::path home = dir / "home", d = home / "d", link = home / "link", etc = dir / "etc";
    const std::string before = "a\nb\n" + std::string(1 << 20, 'x') + "\n";
    int raced = 0;
    for (int round = 0; round < 60; ++round) {
        fs::remove_all(home);
        fs::remove_all(etc);
        fs::create_directories(d);
        fs::create_directories(etc);
        ASSERT_EQ(chown(home.c_str(), NOBODY, NOBODY), 0);
        ASSERT_EQ(chown(d.c_str(), NOBODY, NOBODY), 0);
        fs::path p = file("home/d/data.dat", before);
        file("etc/data.dat", "precious\n");
        fs::create_symlink(etc, link);
        ASSERT_EQ(lchown(link.c_str(), NOBODY, NOBODY), 0);
        Request q;
        request(&q, p, 0, RewriteOp::replace, "X");

        int ready[2], swaps[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe2(swaps, O_NONBLOCK), 0);
        const int nth = 1 + round % 12, mth = 1 + round / 12;
        pid_t attacker = fork();
        if (attacker == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
                _exit(99);
            int in = inotify_init();
            int wd = in < 0 ? -1 : inotify_add_watch(in, d.c_str(), IN_ALL_EVENTS);
            int we = in < 0 ? -1 : inotify_add_watch(in, etc.c_str(), IN_ALL_EVENTS);
            if (wd < 0 || we < 0)
                _exit(98);
            (void)!write(ready[1], "r", 1);
            alignas(inotify_event) char buf[4096];
            int seen_d = 0, seen_etc = 0;
            for (int swapped = 0; swapped < 2;) {
                ssize_t n = read(in, buf, sizeof buf);
                if (n <= 0)
                    _exit(97);
                for (char* e = buf; e < buf + n && swapped < 2;) {
                    auto* ev = reinterpret_cast<inotify_event*>(e);
                    e += sizeof(inotify_event) + ev->len;
                    if (!(swapped == 0 ? ev->wd == wd && ++seen_d == nth : ev->wd == we && ++seen_etc == mth))
                        continue;
                    if (renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0)
                        _exit(96);
                    ++swapped;
                    (void)!write(swaps[1], "s", 1);
                }
            }
            _exit(0);
        }
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        std::string msg;
        int r = rewrite_file(q.rw, &msg);
        if (read(swaps[0], &c, 1) == 1)
            ++raced;  // swapped while the rewrite ran
        kill(attacker, SIGKILL);
        int status = 0;
        waitpid(attacker, &status, 0);
        for (int fd : {ready[0], ready[1], swaps[0], swaps[1]})
            close(fd);

        EXPECT_EQ(slurp(etc / "data.dat"), "precious\n") << "round " << round << ": " << r << " " << msg;
        EXPECT_EQ(names_in(etc), std::set<std::string>{"data.dat"}) << "round " << round;
        // The data file's directory, wherever it is now.
        const fs::path real = fs::is_symlink(d) ? link : d;
        const std::string now = slurp(real / "data.dat");
        EXPECT_TRUE(now == before || now == "X\n" + before.substr(2)) << "round " << round;
        EXPECT_EQ(r == RW_OK, now != before) << "round " << round << ": " << msg;
    }
    // Enough rounds must have swapped while the rewrite ran, or this shows
    // nothing (here all of them do; a loaded machine may be slower to swap).
    EXPECT_GE(raced, 15);
    RecordProperty("raced", raced);
}

TEST_F(RewriteTest, MissingOrEmptyPathIsReadOnly)
{
    for (const char* path : {"", "/nonexistent-dir/data.dat"}) {
        Rewrite rw;
        rw.path = path;
        std::string msg;
        EXPECT_EQ(rewrite_file(rw, &msg), RW_READ_ONLY) << path;
        EXPECT_EQ(msg, std::string(path) + " is read only.");
    }
}

// A group the rewriting user is not in cannot be kept: its rights go with it.
TEST_F(RewriteTest, GroupThatCannotBeKeptLosesItsRights)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file another user's group";
    fs::create_directories(dir / "d");
    fs::path p = file("d/data.dat", "a\r\nb\r\n");
    ASSERT_EQ(chown((dir / "d").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(p.c_str(), 65534, 0), 0);
    ASSERT_EQ(chmod(p.c_str(), 0664), 0);
    Request q;
    request(&q, p, 0, RewriteOp::replace, "X");
    int r = as_unprivileged([&q] {
        std::string msg;
        return -rewrite_file(q.rw, &msg);
    });
    ASSERT_EQ(r, -RW_OK);
    struct stat sb {};
    ASSERT_EQ(stat(p.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_gid, 65534u);
    EXPECT_EQ(sb.st_mode & 07777, 0604u);
    EXPECT_EQ(slurp(p), "X\r\nb\r\n");
}

// ---------------------------------------------------------------------------
// A full disk: a small file system of the test's own, in a mount namespace of
// its own so that nothing outside sees it. The message names the data file,
// whichever file the rewrite was making when the disk was full.

TEST_F(RewriteTest, FullDisk)
{
    fs::path mnt = dir / "small";
    fs::create_directories(mnt);
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() != 0) {
            uid_t uid = geteuid();
            gid_t gid = getegid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                _exit(77);
            spit("/proc/self/setgroups", "deny");
            spit("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            spit("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        } else if (unshare(CLONE_NEWNS) != 0) {
            _exit(77);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tltest", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        // Room for the data file, not for a second copy of it.
        std::string before;
        for (int i = 0; i < 900; ++i)
            before += "entry " + std::to_string(i) + std::string(30, ' ') + "text\r\n";
        fs::path p = mnt / "data.dat";
        spit(p, before);
        if (slurp(p) != before)
            _exit(77);
        Request q;
        request(&q, p, 3, RewriteOp::replace, "X");
        std::string msg;
        int r = rewrite_file(q.rw, &msg);
        int bad = 0;
        if (r != RW_FAILED)
            bad |= 1;
        if (msg != "Cannot write ("s + std::strerror(ENOSPC) + "): " + p.string())
            bad |= 2;
        if (slurp(p) != before)
            bad |= 4;
        if (names_in(mnt) != std::set<std::string>{"data.dat"})
            bad |= 8;
        umount(mnt.c_str());
        // No inode left for a new file: the temporary file cannot be made.
        if (mount("tltest", mnt.c_str(), "tmpfs", 0, "size=64k,nr_inodes=2") != 0)
            _exit(77);
        spit(p, "a\r\nb\r\n");
        request(&q, p, 0, RewriteOp::erase, "");
        r = rewrite_file(q.rw, &msg);
        if (r != RW_NO_TEMP)
            bad |= 16;
        if (msg != "Cannot write ("s + std::strerror(ENOSPC) + "): " + p.string())
            bad |= 32;
        if (slurp(p) != "a\r\nb\r\n" || names_in(mnt) != std::set<std::string>{"data.dat"})
            bad |= 64;
        umount(mnt.c_str());
        _exit(bad);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot mount a small tmpfs here (no mount namespace)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "full: 1 result, 2 message, 4 data file changed, 8 stray file; "
                                         "no inode: 16 result, 32 message, 64 data file or stray";
}

// ---------------------------------------------------------------------------
// Killed at random moments of a rewrite: the data file is the old or the new
// one, whole, with its mode, and nothing is left beside it.

class RewriteKilled : public RewriteTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RewriteKilled, AtRandomPoints)
{
    const bool unnamed = GetParam();
    std::string before;
    for (int i = 0; i < 60000; ++i)
        before += "entry " + std::to_string(i) + std::string(24, ' ') + "some text to type\r\n";
    const std::string after = "X\r\n" + before.substr(before.find('\n') + 1);
    fs::path p = dir / "data.dat";

    auto start = [&]() {
        spit(p, before);
        chmod(p.c_str(), 0640);
        pid_t pid = fork();
        if (pid == 0) {
            rewrite_set_unnamed(unnamed);
            Request q;
            request(&q, p, 0, RewriteOp::replace, "X");
            std::string msg;
            _exit(-rewrite_file(q.rw, &msg));
        }
        return pid;
    };
    // How long one rewrite takes here, to spread the kills over it (and a
    // little beyond, as a rewrite under a kill may take longer).
    auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(start(), &status, 0);
    auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(slurp(p), after);

    std::mt19937 rng(1234);
    int old_seen = 0, new_seen = 0, left = 0;
    for (int round = 0; round < 300; ++round) {
        pid_t pid = start();
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (full * 3 / 2 + 1)));
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        std::string now = slurp(p);
        ASSERT_TRUE(now == before || now == after) << "round " << round << ": " << now.size() << " bytes";
        (now == before ? old_seen : new_seen)++;
        struct stat sb {};
        ASSERT_EQ(stat(p.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 07777, 0640u) << "round " << round;
        // What a kill leaves: the new file under a name of the data file's,
        // complete when it was unnamed while it was written. The next
        // rewrite removes it, so there is never more than one.
        std::set<std::string> names = names_in(dir);
        names.erase("data.dat");
        for (const std::string& n : names) {
            EXPECT_EQ(n.rfind("data.dat$", 0), 0u) << n;
            if (unnamed) {
                EXPECT_EQ(now, before) << "round " << round;
                EXPECT_EQ(slurp(dir / n), after) << "round " << round;
            }
        }
        ASSERT_LE(names.size(), 1u) << "round " << round;
        left += static_cast<int>(names.size());
    }
    rewrite_set_unnamed(unnamed);
    Request q;
    request(&q, p, 0, RewriteOp::erase, "");
    std::string msg;
    ASSERT_EQ(rewrite_file(q.rw, &msg), RW_OK) << msg;
    rewrite_set_unnamed(true);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"data.dat"});
    RecordProperty("left_beside", left);
    RecordProperty("old", old_seen);
    RecordProperty("new", new_seen);
}

INSTANTIATE_TEST_SUITE_P(Ways, RewriteKilled, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Unnamed" : "Named"; });

}  // namespace
