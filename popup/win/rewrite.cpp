// The rewrite, step by step:
//   1. the data file's real path (a symbolic link is followed, and stays);
//      its directory is opened once, and every later step names files
//      relative to that handle, so that no rename or swap of a directory on
//      the path between two steps can send one of them anywhere else;
//   2. the file and its directory must be writable, else nothing is tried;
//      in a directory another user can change, only the file's owner or the
//      directory's own may edit;
//   3. the file is opened and locked (flock), then checked against what the
//      window read: same file, size and time, same bytes on the selected line;
//   4. what killed rewrites of this file left beside it is removed; the new
//      content goes to an unnamed file in the same directory (O_TMPFILE), or,
//      where the file system has none, to a name created exclusively; ranges
//      nobody edited are copied by the kernel;
//   5. owner and mode of the data file, every write, the flush and the close
//      checked; the file gets a free name beside the data file and is
//      renamed over it; the directory is flushed.
// Until the rename the data file is untouched; every failure before it
// removes what was made. A kill leaves at most one file behind, under a
// name of the data file's own that the next rewrite knows and removes: the
// named new file while it is written, or the unnamed one in the moment
// between getting a name and the rename.
#include "popup/win/rewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tl {

namespace {

constexpr size_t RW_CHUNK = size_t(1) << 20;
constexpr int RW_NAME_TRIES = 100;
constexpr int RW_LOCK_STEP_MS = 10;

void (*rw_hook)(RewriteStep) = nullptr;
int rw_lock_wait_ms = 3000;
bool rw_unnamed = true;

void rw_at(RewriteStep s)
{
    if (rw_hook)
        rw_hook(s);
}

// A file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now and tells whether the close succeeded: on some file systems
    // it is where a failed write is reported.
    bool close_checked()
    {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string rw_read_only(const std::string& path) { return path + " is read only."; }

std::string rw_not_ours(const std::string& path)
{
    return "Not written, another user can change its directory: " + path;
}

std::string rw_no_temp(const std::string& path, int err)
{
    return "Cannot open temporary file " + path + "(" + std::to_string(err) + ")";
}

// Why a step failed, for the user, the reason before the path so that a
// long path cut to fit the form still leaves it readable:
// "Cannot write (No space left on device): /x/y".
std::string rw_reason(const char* what, const std::string& path, int err)
{
    return std::string("Cannot ") + what + " (" + std::strerror(err) + "): " + path;
}

// Tells CR LF files from LF files: any CR LF makes it CR LF. It looks for
// CR, which an LF file seldom has, rather than at every line end.
struct EolScan {
    bool crlf = false;
    bool lf = false;
    char prev = 0;

    void feed(const char* p, size_t n)
    {
        if (n == 0 || crlf)
            return;
        if (!lf && std::memchr(p, '\n', n))
            lf = true;
        if (prev == '\r' && p[0] == '\n')
            crlf = true;
        for (size_t i = 0; i < n && !crlf;) {
            const void* q = std::memchr(p + i, '\r', n - i);
            if (!q)
                break;
            size_t at = static_cast<size_t>(static_cast<const char*>(q) - p);
            if (at + 1 < n && p[at + 1] == '\n')
                crlf = true;
            i = at + 1;
        }
        prev = p[n - 1];
    }
    // A file without CR LF, an empty one included, takes LF.
    std::string_view end() const { return crlf ? std::string_view("\r\n") : std::string_view("\n"); }
};

bool rw_pread_all(int fd, char* buf, size_t n, int64_t off)
{
    while (n > 0) {
        ssize_t r = pread(fd, buf, n, off);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        buf += r;
        n -= static_cast<size_t>(r);
        off += r;
    }
    return true;
}

bool rw_write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0) {
            errno = ENOSPC;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The file's line end, read in large chunks; a CR LF file answers at once.
bool rw_line_end(int fd, int64_t size, std::string_view* out)
{
    std::unique_ptr<char[]> buf(new char[RW_CHUNK]);
    EolScan scan;
    for (int64_t off = 0; off < size && !scan.crlf;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(RW_CHUNK, size - off));
        if (!rw_pread_all(fd, buf.get(), n, off))
            return false;
        scan.feed(buf.get(), n);
        off += static_cast<int64_t>(n);
    }
    *out = scan.end();
    return true;
}

// Bytes [from, from + len) of in to the end of out, in the kernel where it
// can. False with errno set; a file that ended early reads as ENODATA.
bool rw_copy(int in, int out, int64_t from, int64_t len)
{
    loff_t off = from;
    bool kernel = true;
    std::unique_ptr<char[]> buf;
    while (len > 0) {
        if (kernel) {
            ssize_t r =
                copy_file_range(in, &off, out, nullptr, static_cast<size_t>(std::min<int64_t>(len, 1 << 30)), 0);
            if (r > 0) {
                len -= r;
                continue;
            }
            if (r == 0) {
                errno = ENODATA;
                return false;
            }
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                return false;
            kernel = false;
        }
        if (!buf)
            buf.reset(new char[RW_CHUNK]);
        size_t n = static_cast<size_t>(std::min<int64_t>(RW_CHUNK, len));
        if (!rw_pread_all(in, buf.get(), n, off)) {
            if (errno == 0)
                errno = ENODATA;
            return false;
        }
        if (!rw_write_all(out, buf.get(), n))
            return false;
        off += static_cast<loff_t>(n);
        len -= static_cast<int64_t>(n);
    }
    return true;
}

// Names of new files beside the data file start with its key, then "$":
// the data file's own name, or for a long one (where the name would outgrow
// NAME_MAX) its first bytes and a hash of the whole, so that the name stays
// tied to that one file. After the "$" comes either the file's inode number
// in hex (an unnamed file given a name) or "~" and sixteen random hex digits
// (a file made under a name). Nothing else is made under such a name.
constexpr size_t RW_KEEP = NAME_MAX - 18;  // "$" or "$~", and 16 hex digits

std::string rw_key(const std::string& base)
{
    if (base.size() <= RW_KEEP)
        return base;
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : base)
        h = (h ^ c) * 1099511628211ull;
    char hex[24];
    std::snprintf(hex, sizeof hex, "~%016llx", static_cast<unsigned long long>(h));
    return base.substr(0, RW_KEEP - 17) + hex;
}

std::string rw_inode_name(const std::string& key, ino_t ino)
{
    char hex[32];
    std::snprintf(hex, sizeof hex, "$%llx", static_cast<unsigned long long>(ino));
    return key + hex;
}

std::string rw_random_name(const std::string& key)
{
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
        r = (static_cast<uint64_t>(std::rand()) << 32) ^ static_cast<uint64_t>(std::rand()) ^
            static_cast<uint64_t>(getpid());
    char hex[32];
    std::snprintf(hex, sizeof hex, "$~%016llx", static_cast<unsigned long long>(r));
    return key + hex;
}

bool rw_hex(std::string_view s, size_t min, size_t max)
{
    return s.size() >= min && s.size() <= max && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes what killed rewrites of this file left: a regular file with no
// other name, under a name of the forms above (one with an inode number only
// where it is that very file's). It runs with the data file's lock held, so
// no rewrite of the file that takes turns with this one is under way.
void rw_remove_leftovers(int dirfd, const std::string& key)
{
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    const std::string prefix = key + "$";
    std::vector<std::string> gone;
    while (struct dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
            continue;
        std::string_view tail = name.substr(prefix.size());
        const bool random = tail[0] == '~' && rw_hex(tail.substr(1), 16, 16);
        if (!random && !rw_hex(tail, 1, 16))
            continue;
        struct stat sb {};
        if (fstatat(dirfd, e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(sb.st_mode) || sb.st_nlink != 1)
            continue;
        if (random || rw_inode_name(key, sb.st_ino) == name)
            gone.emplace_back(name);
    }
    closedir(d);
    for (const std::string& name : gone)
        unlinkat(dirfd, name.c_str(), 0);
}

struct Target {
    std::string real;  // the data file, links followed
    std::string dir;   // its directory
    std::string base;  // its name in the directory
};

bool rw_target(const char* path, Target* t)
{
    char* real = realpath(path, nullptr);
    if (!real)
        return false;
    t->real = real;
    std::free(real);
    size_t slash = t->real.rfind('/');
    t->dir = slash == 0 ? "/" : t->real.substr(0, slash);
    t->base = t->real.substr(slash + 1);
    return true;
}

// The directory that holds the data file, opened once: a last component
// that is no longer a directory (swapped for a link, say) is not followed.
int rw_open_dir(const Target& t) { return open(t.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

bool rw_writable(int dirfd, const Target& t, const struct stat& sb)
{
    // Root may write anything; a file nobody may write was still meant to
    // stay as it is.
    return (sb.st_mode & 0222) != 0 && faccessat(dirfd, t.base.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 &&
           faccessat(dirfd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// In a directory that another user can change (its owner, or anyone its
// mode lets write), that user may swap or plant names while the file is
// being replaced: only the file's owner or the directory's may edit there.
bool rw_ours_to_edit(const struct stat& dir, const struct stat& file)
{
    const uid_t me = geteuid();
    const bool others_write = (dir.st_uid != me && dir.st_uid != 0) || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !others_write || dir.st_uid == me || file.st_uid == me;
}

bool rw_lock(int fd)
{
    for (int waited = 0;; waited += RW_LOCK_STEP_MS) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (waited >= rw_lock_wait_ms)
            return false;
        usleep(RW_LOCK_STEP_MS * 1000);
    }
}

// Still the file the window read, under the same name.
bool rw_unchanged(int fd, int dirfd, const Target& t, const FileStamp& seen)
{
    struct stat now {
    }, named{};
    if (fstat(fd, &now) != 0 || fstatat(dirfd, t.base.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return now.st_dev == named.st_dev && now.st_ino == named.st_ino && stamp_equal(stamp_of(now), seen);
}

// The selected line is still where the window read it, with the same bytes.
bool rw_same_line(int fd, const Rewrite& rw)
{
    int64_t s = rw.line_start, len = static_cast<int64_t>(rw.line.size());
    if (s < 0 || s + len > rw.seen.size)
        return false;
    if (!rw.line.empty() && rw.line.back() != '\n' && s + len != rw.seen.size)
        return false;
    std::string got(rw.line.size() + 1, '\0');
    // A line starts after an LF; the empty line at the very end may also
    // follow a last line without one.
    if (s > 0 && s < rw.seen.size) {
        if (!rw_pread_all(fd, got.data(), 1, s - 1) || got[0] != '\n')
            return false;
    }
    if (len > 0 && !rw_pread_all(fd, got.data(), static_cast<size_t>(len), s))
        return false;
    return std::string_view(got.data(), static_cast<size_t>(len)) == rw.line;
}

// The new file: unnamed until it is complete where the system allows it.
struct Temp {
    Fd fd;
    bool unnamed = false;
    std::string name;  // once it has one
    int dirfd = -1;

    ~Temp()
    {
        if (!name.empty())
            unlinkat(dirfd, name.c_str(), 0);
    }
};

// A full disk is the data file's trouble, whichever file met it.
bool rw_full(int err) { return err == ENOSPC || err == EDQUOT; }

std::string rw_full_message(const std::string& shown, int err) { return rw_reason("write", shown, err); }

int rw_create(Temp* tmp, const Target& t, const std::string& shown, std::string* message)
{
    const std::string key = rw_key(t.base);
    // The unnamed file needs /proc to be given a name afterwards.
    if (rw_unnamed && access("/proc/self/fd", X_OK) == 0) {
        int fd = openat(tmp->dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            tmp->fd.reset(fd);
            tmp->unnamed = true;
            return RW_OK;
        }
        if (rw_full(errno)) {
            *message = rw_full_message(shown, errno);
            return RW_NO_TEMP;
        }
        // Any other refusal: a file under a name may still be made.
    }
    for (int i = 0; i < RW_NAME_TRIES; ++i) {
        std::string name = rw_random_name(key);
        int fd = openat(tmp->dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            tmp->fd.reset(fd);
            tmp->name = name;
            return RW_OK;
        }
        if (errno != EEXIST) {
            *message = rw_full(errno) ? rw_full_message(shown, errno) : rw_no_temp(t.dir + "/" + name, errno);
            return RW_NO_TEMP;
        }
    }
    *message = rw_no_temp(t.dir + "/" + rw_random_name(key), EEXIST);
    return RW_NO_TEMP;
}

// Gives the unnamed file a name beside the data file, never over another.
bool rw_name(Temp* tmp, const std::string& key)
{
    struct stat sb {};
    if (fstat(tmp->fd.get(), &sb) != 0)
        return false;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", tmp->fd.get());
    for (int i = 0; i < RW_NAME_TRIES; ++i) {
        std::string name = i == 0 ? rw_inode_name(key, sb.st_ino) : rw_random_name(key);
        if (linkat(AT_FDCWD, proc, tmp->dirfd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tmp->name = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Owner (where this process may give it) and mode of the data file. A group
// that cannot be kept takes the group's rights with it, so nobody gains any.
bool rw_owner_mode(int fd, const struct stat& sb)
{
    mode_t mode = sb.st_mode & 07777;
    if (fchown(fd, sb.st_uid, sb.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), sb.st_gid) != 0) {
        struct stat now {};
        if (fstat(fd, &now) != 0)
            return false;
        if (now.st_gid != sb.st_gid)
            mode &= ~static_cast<mode_t>(07070);
    }
    // A file system without modes (FUSE vfat, say) has none to keep.
    return fchmod(fd, mode) == 0 || errno == ENOSYS;
}

}  // namespace

FileStamp stamp_of(const struct stat& sb)
{
    FileStamp s;
    s.dev = sb.st_dev;
    s.ino = sb.st_ino;
    s.size = sb.st_size;
    s.mtime = sb.st_mtim;
    return s;
}

bool stamp_equal(const FileStamp& a, const FileStamp& b)
{
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

std::string_view rewrite_line_end(std::string_view content)
{
    EolScan scan;
    scan.feed(content.data(), content.size());
    return scan.end();
}

int rewrite_allowed(const char* path, std::string* message)
{
    const std::string shown = path;
    Target t;
    struct stat sb {
    }, ds{};
    Fd dir(path[0] && rw_target(path, &t) ? rw_open_dir(t) : -1);
    if (dir.get() < 0 || fstatat(dir.get(), t.base.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(sb.st_mode) ||
        fstat(dir.get(), &ds) != 0 || !rw_writable(dir.get(), t, sb)) {
        *message = rw_read_only(shown);
        return RW_READ_ONLY;
    }
    if (!rw_ours_to_edit(ds, sb)) {
        *message = rw_not_ours(shown);
        return RW_NOT_OURS;
    }
    message->clear();
    return RW_OK;
}

void rewrite_set_hook(void (*hook)(RewriteStep)) { rw_hook = hook; }

void rewrite_set_lock_wait(int ms) { rw_lock_wait_ms = ms; }

void rewrite_set_unnamed(bool allowed) { rw_unnamed = allowed; }

int rewrite_file(const Rewrite& rw, std::string* message, int64_t* placed)
{
    message->clear();
    const std::string shown = rw.path;
    const std::string changed = "Not written, changed on disk since it was read: " + shown;
    Target t;
    if (!rw_target(rw.path, &t)) {
        if (errno == ENOENT && rw.seen.size >= 0 && shown[0]) {
            *message = changed;
            return RW_CHANGED;
        }
        *message = rw_read_only(shown);
        return RW_READ_ONLY;
    }
    Fd dir(rw_open_dir(t));
    if (dir.get() < 0) {
        // Gone or swapped for something else since its path was resolved.
        *message = errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? changed : rw_read_only(shown);
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? RW_CHANGED : RW_READ_ONLY;
    }
    Fd in(openat(dir.get(), t.base.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat sb {
    }, ds{};
    if (in.get() < 0 || fstat(in.get(), &sb) != 0 || !S_ISREG(sb.st_mode) || fstat(dir.get(), &ds) != 0) {
        *message = rw_read_only(shown);
        return RW_READ_ONLY;
    }
    if (!rw_writable(dir.get(), t, sb)) {
        *message = rw_read_only(shown);
        return RW_READ_ONLY;
    }
    if (!rw_ours_to_edit(ds, sb)) {
        *message = rw_not_ours(shown);
        return RW_NOT_OURS;
    }
    if (!rw_lock(in.get())) {
        *message = "Not written, another program is writing it: " + shown;
        return RW_BUSY;
    }
    if (!rw_unchanged(in.get(), dir.get(), t, rw.seen) || !rw_same_line(in.get(), rw)) {
        *message = changed;
        return RW_CHANGED;
    }
    rw_at(RewriteStep::checked);

    const int64_t size = rw.seen.size;
    const int64_t s = rw.line_start;
    const int64_t n = s + static_cast<int64_t>(rw.line.size());
    std::string_view eol;
    if (!rw_line_end(in.get(), size, &eol)) {
        *message = rw_reason("read", shown, errno ? errno : EIO);
        return RW_FAILED;
    }

    const std::string key = rw_key(t.base);
    rw_remove_leftovers(dir.get(), key);
    Temp tmp;
    tmp.dirfd = dir.get();
    if (int r = rw_create(&tmp, t, shown, message); r != RW_OK)
        return r;
    const int out = tmp.fd.get();

    // What goes in the middle: the record and its line end, after a line end
    // for the line before it should that one have none (the last line).
    std::string middle;
    const int64_t head = rw.op == RewriteOp::insert_after ? n : s;
    if (rw.op == RewriteOp::restore) {
        middle = rw.record;
        if (placed)
            *placed = s;
    } else if (rw.op != RewriteOp::erase) {
        char before = '\n';
        if (head > 0 && !rw_pread_all(in.get(), &before, 1, head - 1)) {
            *message = changed;
            return RW_CHANGED;
        }
        if (before != '\n')
            middle += eol;
        if (placed)
            *placed = head + static_cast<int64_t>(middle.size());
        middle += rw.record;
        middle += eol;
    } else if (placed) {
        *placed = s;
    }
    bool ok = rw_copy(in.get(), out, 0, head) && rw_write_all(out, middle.data(), middle.size()) &&
              rw_copy(in.get(), out, n, size - n);
    if (!ok) {
        int err = errno;
        if (err == ENODATA) {
            *message = changed;
            return RW_CHANGED;
        }
        *message = rw_reason("write", shown, err);
        return RW_FAILED;
    }
    if (!rw_owner_mode(out, sb)) {
        *message = rw_reason("give the new file the mode", shown, errno);
        return RW_FAILED;
    }
    if (fsync(out) != 0) {
        *message = rw_reason("write", shown, errno);
        return RW_FAILED;
    }
    rw_at(RewriteStep::written);

    // A program that changes the file without the lock is caught here too.
    if (!rw_unchanged(in.get(), dir.get(), t, rw.seen)) {
        *message = changed;
        return RW_CHANGED;
    }
    // Named only now, so that a kill before this point leaves nothing behind.
    if (tmp.unnamed && !rw_name(&tmp, key)) {
        *message = rw_reason("name the new file", shown, errno);
        return RW_FAILED;
    }
    if (!tmp.fd.close_checked()) {
        *message = rw_reason("write", shown, errno);
        return RW_FAILED;
    }
    if (renameat(dir.get(), tmp.name.c_str(), dir.get(), t.base.c_str()) != 0) {
        *message = rw_reason("replace", shown, errno);
        return RW_FAILED;
    }
    tmp.name.clear();
    // The rename itself reaches the disk with the directory. Should that
    // flush fail, the new file is in place all the same.
    (void)fsync(dir.get());
    return RW_OK;
}

}  // namespace tl
