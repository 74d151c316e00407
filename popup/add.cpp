/*
 * Turns the command line into one entry and puts it after the last line of a data file. The
 * arguments are sorted into a name, a file and a text, and the text is converted to caret notation
 * before the path is resolved. Bad arguments are refused before that step, because resolving a
 * path can already create folders. A missing name goes through a replaceable asker, and only then
 * is the file created if need be, read and handed to the rewrite with its last line and stamp.
 */
#include "popup/add.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/console/text.h"
#include "popup/terminal.h"
#include "popup/win/datadir.h"
#include "popup/win/editor.h"
#include "popup/win/paging.h"
#include "popup/win/rewrite.h"

namespace tl {

namespace {

constexpr int ADD_FAIL = 255;
constexpr int ADD_NAME_COLS = 29;  // as the entry form takes a name

// Null stands for the entry form; add_main makes that choice at the moment it asks, so setting
// null again restores the form.
AddAsk add_asker = nullptr;

// The entry form on the controlling terminal's alternate screen.
bool add_ask_in_form(Popup& p, std::string* name, std::string* text)
{
    // Stays false unless the form itself ran and was accepted, so a terminal that could not be
    // used ends like Esc: add_main saves nothing and returns 1.
    bool go = false;
    if (!run_on_terminal("--add", [&] { go = entry_form(p, name, text); }))
        return false;
    return go;
}

bool add_has_control(std::string_view s)
{
    // Unsigned, because as signed chars the bytes of UTF-8 from 0x80 up would be negative and
    // count as controls.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Every folder of dir that is missing, made private as a data folder is.
void add_make_folders(const std::string& dir)
{
    // Starts at 1 so that the leading slash of an absolute path gives no empty prefix: "/a/b"
    // makes "/a", then "/a/b". The result is ignored since folders that exist already fail here
    // too.
    for (size_t at = 1; at <= dir.size(); ++at)
        if (at == dir.size() || dir[at] == '/')
            (void)mkdir(dir.substr(0, at).c_str(), 0700);
}

// The data file named as the command line names one; a new bare name is
// the user's, in the data folder.
std::string add_path(const std::string& given)
{
    // A name with a slash is a path of its own: it is used as it stands, and no folder is made for
    // it.
    if (given.find('/') != std::string::npos)
        return given;
    const std::string path = datadir_find(given, datadir_program());
    const std::string user = datadir_user();
    struct stat sb {};
    // The rfind from position 0 asks whether the path begins with the user's folder; a file that
    // exists needs no folders made.
    if (!user.empty() && path.rfind(user, 0) == 0 && stat(path.c_str(), &sb) != 0)
        add_make_folders(user);
    return path;
}

// Made empty when it is missing, exclusively: an existing file (or a link
// planted under the name) is never truncated or followed.
void add_create(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0)
        close(fd);
}

int add_usage_error(std::FILE* err, const char* why)
{
    std::fprintf(err, "typelark: %s; use: typelark --add [data-file] [--name NAME] [--] TEXT\n", why);
    return ADD_FAIL;
}

}  // namespace

void add_set_asker(AddAsk ask) { add_asker = ask; }

bool add_requested(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strcmp(argv[i], "--add") == 0)
            return true;
    }
    return false;
}

std::string add_caret_text(std::string_view raw)
{
    // Strips a whole run of line ends, so "ab\n\n" becomes "ab" and a text of nothing else becomes
    // empty, which add_main then refuses.
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r'))
        raw.remove_suffix(1);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == '^') {
            out += "^^";
        } else if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            // CR LF is one line end: the LF is skipped so that it does not give a second ^M.
            out += "^M";
            ++i;
        } else if (c == '\n' || c == '\r') {
            out += "^M";
        } else if (c < 0x20) {
            out += '^';
            // Below 0x20 the 0x40 bit is clear, so setting it gives the letter: a tab, 0x09,
            // becomes 0x49 and is written ^I.
            out += static_cast<char>(c | 0x40);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int add_main(Popup& p, int argc, char** argv, std::FILE* out, std::FILE* err)
{
    std::vector<std::string> words;
    std::string name;
    bool named = false, ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!ended && a == "--add")
            continue;
        if (!ended && a == "--") {
            ended = true;
        } else if (!ended && (a == "--name" || a.rfind("--name=", 0) == 0)) {
            if (a == "--name" && i + 1 >= argc)
                return add_usage_error(err, "--name needs the entry's name");
            name = a == "--name" ? argv[++i] : a.substr(7);
            // Kept apart from the name itself, so that "--name=" gives an empty name and does not
            // open the form.
            named = true;
        } else if (!ended && a.size() > 1 && a[0] == '-') {
            std::fprintf(err, "\nArgument error:%s\n", u8_shown(a).c_str());
            return add_usage_error(err, "--add takes no other option");
        } else {
            words.push_back(a);
        }
    }
    if (words.empty())
        return add_usage_error(err, "--add needs the text to save");
    if (words.size() > 2)
        return add_usage_error(err, "--add takes a data file and one text (quote a text of several words)");
    const char* env = std::getenv("TYPELARK_FILE");
    // Two words are file and text; a single word is the text, and the file comes from the
    // environment unless that is unset or empty.
    const std::string file = words.size() == 2 ? words[0] : env && env[0] ? env : "notes.dat";
    std::string text = add_caret_text(words.back());
    if (named && add_has_control(name)) {
        std::fprintf(err, "typelark: the name \"%s\" holds a control character\n", u8_shown(name).c_str());
        return ADD_FAIL;
    }
    if (named && u8_columns(name) > ADD_NAME_COLS) {
        std::fprintf(err, "typelark: the name \"%s\" is longer than %d columns\n", u8_shown(name).c_str(),
                     ADD_NAME_COLS);
        return ADD_FAIL;
    }
    // Checked again after the conversion, since an argument holding only line ends is a word but
    // leaves no text.
    if (text.empty())
        return add_usage_error(err, "--add needs the text to save");

    const std::string path = add_path(file);
    if (path.size() >= PATH_MAX) {
        std::fprintf(err, "typelark: %s: %s\n", u8_shown(path).c_str(), std::strerror(ENAMETOOLONG));
        return ADD_FAIL;
    }
    std::snprintf(p.win.fname, sizeof p.win.fname, "%s", path.c_str());
    struct stat sb {};
    // A missing file passes, as it is created further down; stat follows links, so a link to a
    // regular file passes too.
    if (stat(path.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) {
        std::fprintf(err, "\nUnable to open %s\n%s: not a regular file\n", u8_shown(path).c_str(),
                     u8_shown(path).c_str());
        return ADD_FAIL;
    }
    if (!named) {
        AddAsk ask = add_asker ? add_asker : add_ask_in_form;
        // Asked before anything is read, so that the file is read as it is
        // when the entry goes in.
        if (!ask(p, &name, &text)) {
            std::fputs("typelark: nothing saved\n", err);
            return 1;
        }
        // The asker may have changed the text, so the earlier check for an empty one no longer
        // holds.
        if (text.empty()) {
            std::fputs("typelark: nothing saved: the text is empty\n", err);
            return 1;
        }
    }
    // Comes after the asking, so that leaving the form does not leave an empty new file behind.
    add_create(path);
    const std::string record = entry_record(name, text);
    if (record.size() > PG_LINE_MAX - 2) {
        std::fprintf(err, "typelark: the entry is longer than the %zu bytes a line may have\n", PG_LINE_MAX - 2);
        return ADD_FAIL;
    }

    // After the last line, as Alt-A puts it: the rewrite checks that the
    // file is still the one read here.
    if (open_file(p.pg, path.c_str()) != PgOpen::ok) {
        std::fprintf(err, "\nUnable to open %s\n", u8_shown(path).c_str());
        return ADD_FAIL;
    }
    const int32_t s = backward(p.pg, p.pg.F_end);
    const int32_t n = forward(p.pg, s);
    std::string last;
    for (int32_t o = s; o < n; ++o)
        last += static_cast<char>(get_char(p.pg, o));
    Rewrite rw;
    rw.path = path.c_str();
    rw.seen = open_stamp(p.pg);
    rw.line_start = s;
    rw.line = last;
    rw.op = RewriteOp::insert_after;
    rw.record = record;
    std::string msg;
    const int r = rewrite_file(rw, &msg);
    // Closed before the result is looked at, so that failure and success both leave the file
    // closed; the stamp and the last line were taken while it was open.
    close_file(p.pg);
    if (r != RW_OK) {
        std::fprintf(err, "typelark: %s: %s\n", u8_shown(path).c_str(), u8_shown(msg).c_str());
        return ADD_FAIL;
    }
    std::fprintf(out, "typelark: \"%s\" saved in %s\n", u8_shown(name).c_str(), u8_shown(path).c_str());
    return 0;
}

}  // namespace tl
