// The converter's run: the input is read in text mode (CR bytes dropped, a
// Ctrl-Z ends it) a whole line at a time, every entry becomes a list item,
// and every PAGE_ENTRIES entries a continuation page is started.
//
// A page is finished (footer written, closed) before the run ends on any
// failure, so every page on disk is complete. A continuation page is created
// exclusively before the page before it links to it: an existing file is
// never overwritten, and a page that cannot be created leaves no link to it.
#include <fcntl.h>
#include <stdlib.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "export/settings.h"
#include "export/tl2html.h"
#include "platform/console/text.h"

namespace tl::html {

namespace {

struct TextIn {
    FILE* f = nullptr;
    bool ended = false;
    char* buf = nullptr;  // getline's
    size_t cap = 0;
    ~TextIn() { free(buf); }
};

// One line into `line`, its LF included, however long it is: a line is one
// entry, never cut into pieces that would read as entries of their own.
// False at the end of the input.
bool read_line(TextIn& in, std::string& line)
{
    line.clear();
    if (in.ended)
        return false;
    ssize_t n = getline(&in.buf, &in.cap, in.f);
    if (n <= 0) {
        in.ended = true;
        return false;
    }
    std::string_view got(in.buf, static_cast<size_t>(n));
    if (got.back() != '\n')
        in.ended = true;  // only the last line ends without one
    if (const void* z = std::memchr(got.data(), 0x1A, got.size())) {
        got = got.substr(0, static_cast<size_t>(static_cast<const char*>(z) - got.data()));
        in.ended = true;
    }
    for (size_t at = 0;;) {
        const size_t cr = got.find('\r', at);
        line.append(got.substr(at, cr == std::string_view::npos ? cr : cr - at));
        if (cr == std::string_view::npos)
            break;
        at = cr + 1;
    }
    return !line.empty() || !in.ended;
}

// The file's modification time as the page header shows it; the year is
// counted from 1900 (95 for 1995, 126 for 2026).
std::string file_time(time_t t)
{
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[64];
    // The year whole: a year counted from 1900 reads 126 for 2026.
    std::snprintf(buf, sizeof buf, "%d/%d/%d   %d:%2.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
    return buf;
}

struct Run {
    FILE* con = nullptr;
    std::string title;  // the input path, as given
    std::string ftime;
    int pageno = 1;
};

void say_unable(const Run& r, const char* what, const std::string& path)
{
    std::fprintf(r.con, "\nUnable to %s %s\n", what, shown(path).c_str());
}

// Opens a page for writing: emptied when `exclusive` is false, created new
// or not at all when it is true. Returns -1 with errno set on failure.
// A FIFO at the name would block the open until some reader came, and
// would take a page nobody keeps: it is opened without waiting and refused,
// as is a socket. A device (/dev/null) takes the page as it is.
int create_page(const std::string& path, bool exclusive)
{
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (exclusive ? O_EXCL : O_TRUNC);
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
        if (errno == ENXIO)  // a FIFO that no one reads
            errno = EINVAL;
        return -1;
    }
    struct stat sb {};
    if (fstat(fd, &sb) != 0 || !(S_ISREG(sb.st_mode) || S_ISCHR(sb.st_mode))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A new file beside `path`, renamed over whatever is at `path`, so the page
// is at that name and nowhere else.
int replace_with_new_file(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string tmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".tl2html-XXXXXX";
    if (tmp.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        close(fd);
        unlink(tmp.c_str());
        errno = e;
        return -1;
    }
    return fd;
}

// The first page may already exist and is emptied. A symbolic link at its
// name is followed only when it is the user's own: in a directory others can
// write to, someone else's link could send the page into any file the user
// may write, so that link is replaced by the page instead. Opening it is
// refused with ELOOP, or in a sticky directory with EACCES (the kernel's
// protection of such links); either way it is looked at, never followed.
// Where the sticky bit keeps the link from anyone but its owner (and the
// directory's), `why` says so.
int create_first_page(const std::string& path, const char** why)
{
    int fd = create_page(path, false);
    if (fd >= 0 || (errno != ELOOP && errno != EACCES))
        return fd;
    const int err = errno;
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        errno = err;
        return -1;
    }
    if (link.st_uid != geteuid()) {
        fd = replace_with_new_file(path);
        if (fd < 0 && errno == EPERM)
            *why = ": another user's link is there, and the directory lets only its owner remove it";
        return fd;
    }
    char real[PATH_MAX];
    if (realpath(path.c_str(), real))
        return create_page(real, false);
    return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_TRUNC, 0666);
}

FILE* head(const Run& r, int fd)
{
    FILE* page = fdopen(fd, "w");
    if (!page) {
        close(fd);
        return nullptr;
    }
    const std::string t = html_text(r.title);
    std::fprintf(page, "<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Typelark %s</title>\n</head>\n", t.c_str());
    std::fprintf(page, "<body>\n<center><H2>Typelark data: %s</H2>\n", t.c_str());
    std::fprintf(page, "\n<H3>%s</H3>\n<p>Page %d<p><hr></center>\n<ul>\n", r.ftime.c_str(), r.pageno);
    return page;
}

// Writes the footer and closes the page; -1 when anything written to it
// did not reach the file.
int tail(FILE* page)
{
    const std::string owner = html_text(rights_owner);
    const std::string addr = html_attr(contact_address);
    const std::string shown_addr = html_text(contact_address);
    std::fputs("\n</ul>\n<center><hr><h4>Converted from Typelark data with TL2HTML v1.00</h4><p>\n", page);
    std::fprintf(page, "<h5>&copy; %s %s <a href=\"mailto:%s\"><i>%s</i></a></h5>", rights_year, owner.c_str(),
                 addr.c_str(), shown_addr.c_str());
    std::fputs("\n\n\n</center></body>\n</html>\n", page);
    bool bad = std::ferror(page) != 0;
    if (std::fclose(page) != 0)
        bad = true;
    return bad ? -1 : 0;
}

void counts(const Run& r, long read, long written, const std::string& page)
{
    std::fprintf(r.con, "\n%12ld records read from %s\n%12ld records written to %s\n", read, shown(r.title).c_str(),
                 written, shown(page).c_str());
}

// The next free continuation name, created; -1 when none can be created,
// with `name` the one that failed.
int open_continuation(const std::string& dir, const std::string& base, const std::string& ext, int& seq,
                      std::string& name)
{
    while (seq <= 0xFFFF) {
        name = continuation_name(dir, base, seq++, ext);
        int fd = create_page(name, true);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

int convert(Run& r, TextIn& in, const std::string& first)
{
    std::string dir, base, ext;
    page_parts(first, dir, base, ext);

    const char* why = "";
    int fd = create_first_page(first, &why);
    if (fd < 0) {
        if (errno == EINVAL)
            why = ": it is no regular file";
        std::fprintf(r.con, "\nUnable to create %s%s\n", shown(first).c_str(), why);
        return 1;
    }
    FILE* page = head(r, fd);
    if (!page) {
        say_unable(r, "create", first);
        return 1;
    }
    std::string current = first;
    long lines_read = 0, written = 0;
    int seq = 0;
    std::string line, item;

    while (read_line(in, line)) {
        ++lines_read;
        int kind = entry(line.data(), item);
        if (kind == ENTRY_SKIPPED)
            std::fputs(item.c_str(), r.con);
        if (kind != ENTRY_ITEM)
            continue;

        if (written >= PAGE_ENTRIES) {
            counts(r, lines_read - 1, written, current);
            written = 0;
            lines_read = 1;
            std::string next;
            int nfd = open_continuation(dir, base, ext, seq, next);
            if (nfd < 0) {
                int bad = tail(page);
                say_unable(r, "create", next);
                if (bad)
                    say_unable(r, "write", current);
                return 1;
            }
            ++r.pageno;
            std::fprintf(page, "<p><li><H4><a href=%s>Continued on page %d</a>.</H4></li>", page_href(next).c_str(),
                         r.pageno);
            if (tail(page) != 0) {
                close(nfd);
                unlink(next.c_str());
                say_unable(r, "write", current);
                return 1;
            }
            page = head(r, nfd);
            if (!page) {
                unlink(next.c_str());
                say_unable(r, "create", next);
                return 1;
            }
            std::fprintf(page, "<li><H4><a href=%s>Back to page %d</a>.</h4></li>", page_href(current).c_str(),
                         r.pageno - 1);
            current = next;
        }
        std::fputs(item.c_str(), page);
        ++written;
    }

    bool read_failed = std::ferror(in.f) != 0;
    if (tail(page) != 0) {
        say_unable(r, "write", current);
        return 1;
    }
    if (read_failed) {
        say_unable(r, "read", r.title);
        return 1;
    }
    counts(r, lines_read, written, current);
    return 0;
}

}  // namespace

void usage(FILE* con)
{
    std::fputs("\nTL2HTML infile [outfile]\n\nConvert Typelark data file to html file for use "
               "as a local\nfile with Netscape, Mosaic, lynx, and other web browsers.\n",
               con);
}

int run(int argc, char** argv, FILE* con)
{
    std::fprintf(con, "\nTL2HTML Version 1.00\n(c) %s %s <%s>\n\n", rights_year, rights_owner, contact_address);
    if (argc < 2) {
        usage(con);
        return 1;
    }

    Run r;
    r.con = con;
    r.title = argv[1];
    TextIn in;
    struct stat st {};
    if (r.title.size() < PATH_MAX)
        in.f = std::fopen(argv[1], "rb");
    if (in.f && (fstat(fileno(in.f), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(in.f);
        in.f = nullptr;
    }
    if (!in.f) {
        say_unable(r, "open", r.title);
        return 1;
    }
    r.ftime = file_time(st.st_mtime);

    const std::string first = argc > 2 ? std::string(argv[2]) : default_page(r.title);
    // Emptying the first page must never empty the input itself.
    struct stat out {};
    int status;
    if (stat(first.c_str(), &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino) {
        std::fprintf(con, "\nUnable to create %s: it is the input file\n", shown(first).c_str());
        status = 1;
    } else {
        status = convert(r, in, first);
    }
    std::fclose(in.f);
    return status;
}

}  // namespace tl::html
