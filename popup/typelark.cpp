// Start-up: the data file and help file paths from the program's own
// directory, the options taken left to right and each applied when it is
// reached (so -K asks for the key at once, and -R or a bad option end the
// run before later arguments are looked at), the data file test and the
// banner. Then test mode or installation takes over.
//
// Paths are never cut and never change case: a path that does not fit in
// PATH_MAX is refused like a missing file. A bare data file name is the
// user's first, then the program's: it is looked for in the user's data
// folder, beside the program (a build folder), then in the installed
// share/typelark/ next to the program's bin/.
//
// Long options are the Unix side of the program: --help and --version end
// the run like -R does, --print makes the one pop-up a picker for scripts
// (all messages on standard error, only the chosen text on standard output),
// --shell prints a key binding for a shell's start-up file.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kit/kit.h"
#include "platform/console/speaker.h"
#include "platform/console/text.h"
#include "platform/console/console.h"
#include "popup/abbrev.h"
#include "popup/add.h"
#include "popup/keycode.h"
#include "notice.h"
#include "popup/shell.h"
#include "popup/startup.h"
#include "popup/typelark.h"
#include "popup/win/datadir.h"
#include "popup/win/geometry.h"
#include "popup/win/model.h"

namespace tl {

namespace {

bool su_print = false;
// -F turns the filter on for every pop-up, --no-filter off; a picker
// starts filtering unless told not to.
enum class SuFilter : uint8_t { Unsaid, On, Off };
SuFilter su_filter = SuFilter::Unsaid;

constexpr int SU_FAIL = 255;
constexpr int SU_GO_ON = -1;
constexpr int SU_W_FIELDS = 7;

bool su_exists(const std::string& path)
{
    struct stat sb {};
    return path.size() < PATH_MAX && stat(path.c_str(), &sb) == 0;
}

// A decimal number as options take it: blanks and one sign first, digits up
// to the first other character, none at all reads 0; the low 16 bits count.
int16_t su_number(const char* s)
{
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    bool neg = false;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    uint16_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(*s - '0'));
    if (neg)
        v = static_cast<uint16_t>(-v);
    return static_cast<int16_t>(v);
}

// Copies s into a path array of PATH_MAX bytes; false (and the array
// emptied) when it does not fit.
bool su_store_path(char* dst, const std::string& s)
{
    if (s.size() >= PATH_MAX) {
        dst[0] = '\0';
        return false;
    }
    std::memcpy(dst, s.c_str(), s.size() + 1);
    return true;
}

// "-" always starts an option. "/" does too, as on the PC, but it also
// starts every absolute path here: "/tmp/phone.txt" names a file, and so
// does "/phone.txt" when it exists.
bool su_is_option(const char* arg)
{
    if (arg[0] == '-')
        return true;
    if (arg[0] != '/')
        return false;
    if (std::strchr(arg + 1, '/'))
        return false;
    struct stat sb {};
    return stat(arg, &sb) != 0;
}

// A number of -K=s,c: blanks and one sign, then digits up to the first
// other character (none reads 0). Read whole, so that a value out of range
// is seen as such and never folded into another key.
long su_key_number(const char* s)
{
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    bool neg = false;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        v = std::min(v * 10 + (*s - '0'), 100000L);
    return neg ? -v : v;
}

// The largest shift mask: right Shift 1, left Shift 2, Ctrl 4, Alt 8.
constexpr long SU_SHIFT_MAX = 15;
constexpr long SU_SCAN_MAX = 255;

// -K=s,c: the shift mask from the fourth character, the scan code after a
// comma among the fourth to tenth characters, else from the twelfth. An
// argument too short to have a twelfth character reads the scan code as 0.
// False when a number is out of range.
bool su_hotkey_numbers(const char* arg, uint8_t* shift, uint8_t* scan_code)
{
    const size_t len = std::strlen(arg);
    const char* scan = arg + len;
    for (size_t i = 3; i < 10 && i < len; ++i) {
        if (arg[i] == ',') {
            scan = arg + i + 1;
            break;
        }
    }
    if (scan == arg + len && len > 11)
        scan = arg + 11;
    const long s = su_key_number(arg + 3), c = su_key_number(scan);
    if (s < 0 || s > SU_SHIFT_MAX || c < 1 || c > SU_SCAN_MAX)
        return false;
    *shift = static_cast<uint8_t>(s);
    *scan_code = static_cast<uint8_t>(c);
    return true;
}

// -W=l,t,r,b[,text,back,select]: the first field runs from the fourth
// character to the first comma (empty reads 0); after it, runs of commas
// are one separator. "-W" alone has no fields and changes nothing.
void su_window(Window& w, const char* arg)
{
    if (std::strlen(arg) < 3)
        return;
    int16_t v[SU_W_FIELDS];
    int n = 0;
    const char* p = arg + 3;
    v[n++] = su_number(p);
    p = std::strchr(p, ',');
    while (p && n < SU_W_FIELDS) {
        while (*p == ',')
            ++p;
        if (*p == '\0')
            break;
        v[n++] = su_number(p);
        p = std::strchr(p, ',');
    }
    apply_window_fields(w, v, n);
}

void su_usage(std::FILE* out)
{
    std::fprintf(out,
                 "\n"
                 "typelark [data-file] [-T] [-F] [-K[=nn,nn]] [-W=l,t,r,b] [-Xn] [-R]\n"
                 "\n"
                 "data-file  Specify path to data file.\n"
                 "   -T      Test mode - do not create resident copy.\n"
                 "   -F      Start every pop-up filtering as you type (Tab turns it on and off).\n"
                 "   -K      Set user defined hotkey. Prompt for keypress, or use scan codes.\n"
                 "   -W=l,t,r,b  Specify window size left,top,right,bottom,\n"
                 "               and optionally its text, background and bar colours.\n"
                 "   -X0     Do not paste from clipboard.\n"
                 "   -X1     Paste to clipboard with Enter and do not exit Typelark\n"
                 "   -R      Remove resident copy.\n"
                 "  --print  Pick one entry and print its text, for scripts; starts filtering.\n"
                 "  --no-filter  Start --print without filtering.\n"
                 "  --keep-clipboard  Enter types the entry and leaves the clipboard alone.\n"
                 "  --expand[=[C][all]]  Expand abbreviations as they are typed: entries named\n"
                 "           C and a word (C is ; unless given); all: full-screen programs too.\n"
                 "  --add [data-file] [--name NAME] TEXT  Save TEXT as a new entry.\n"
                 "  --shell bash|zsh|fish  Print a key binding for the shell.\n"
                 "  --help, --version  Print this text, or the version.\n"
                 "\n"
                 "%s %s\n",
                 TL_RIGHTS, TL_CONTACT);
}

int su_remove(std::FILE* out, std::FILE* err)
{
    std::fputs("\nRemoving Typelark resident copy...\n\n", out);
    std::fflush(out);
    delay(1000);
    uint16_t idnum = 0;
    if (TSCHECKRESIDENT("Typelark", &idnum) != 0)
        TSRELEASE(static_cast<uint8_t>(idnum & 0xFF));
    // A copy that took the request and said nothing is still resident.
    if (kit_unanswered()) {
        std::fputs("typelark: the resident copy did not answer; it is still resident\n", err);
        return SU_FAIL;
    }
    return 0;
}

// The data file must exist and be a regular file (a device, a FIFO or a
// socket has no lines to page through); a path too long to be kept is
// refused the same way.
int su_unable(std::FILE* out, std::FILE* err, const std::string& path, const char* why)
{
    const std::string shown = tl::u8_shown(path);
    std::fprintf(out, "\nUnable to open %s\n", shown.c_str());
    std::fflush(out);
    std::fprintf(err, "%s: %s\n", shown.c_str(), why);
    return SU_FAIL;
}

int su_test_data_file(std::FILE* out, std::FILE* err, const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return su_unable(out, err, path, std::strerror(ENAMETOOLONG));
    struct stat sb {};
    if (stat(path.c_str(), &sb) != 0)
        return su_unable(out, err, path, std::strerror(errno));
    if (S_ISDIR(sb.st_mode))
        return su_unable(out, err, path, std::strerror(EISDIR));
    if (!S_ISREG(sb.st_mode))
        return su_unable(out, err, path, "not a regular file");
    // The window addresses the file by 32-bit offsets.
    if (sb.st_size > INT32_MAX)
        return su_unable(out, err, path, "File too large (a data file must be smaller than 2 GiB)");
    return 0;
}

// Where a bare name was looked for, in order, and how to mean the current
// directory instead.
void su_looked_for(std::FILE* err, const std::string& bare, const std::string& dir)
{
    std::string places;
    for (const std::string& p : datadir_places(dir))
        places += (places.empty() ? "" : ", ") + (p.empty() ? std::string("./") : p);
    const std::string name = tl::u8_shown(bare);
    std::fprintf(err, "typelark: %s was looked for in %s; ./%s means the one in the current directory\n", name.c_str(),
                 tl::u8_shown(places).c_str(), name.c_str());
}

// Ends in a line end: a shell draws its prompt right after it.
void su_argument_error(std::FILE* msg, const char* arg)
{
    std::fprintf(msg, "\nArgument error:%s\n", tl::u8_shown(arg).c_str());
}

// --shell NAME or --shell=NAME; returns the index of the last argument
// taken, or -1 after printing why nothing was.
int su_shell(int argc, char** argv, int i, const std::string& dir, std::FILE* out, std::FILE* err)
{
    const char* arg = argv[i];
    const char* name = nullptr;
    if (arg[7] == '=')
        name = arg + 8;
    else if (i + 1 < argc)
        name = argv[++i];
    if (!name) {
        std::fputs("typelark: --shell needs the shell's name: bash, zsh or fish\n", err);
        return -1;
    }
    const std::string exe = dir + "typelark";
    // --no-filter before or after --shell: the key's picker starts without filtering.
    bool no_filter = false;
    for (int k = 1; k < argc; ++k)
        no_filter = no_filter || std::strcmp(argv[k], "--no-filter") == 0;
    return shell_snippet(name, std::getenv("TYPELARK_KEY"), std::getenv("TYPELARK_SAVE_KEY"), exe, out, err,
                         no_filter) == 0
               ? i
               : -1;
}

// Long options; SU_GO_ON when the run goes on, else its exit status.
// What was asked for (usage, version, snippet) goes to `out`; messages to
// `msg`, which is the error output for a picker.
int su_long_option(Popup& st, int argc, char** argv, int& i, const std::string& dir, std::FILE* out, std::FILE* msg,
                   std::FILE* err)
{
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0) {
        su_usage(out);
        return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
        std::fprintf(out, "typelark %s\n", TL_VERSION_NUMBER);
        return 0;
    }
    if (std::strcmp(arg, "--keep-clipboard") == 0) {
        st.opt.keep_clipboard = true;
        return SU_GO_ON;
    }
    if (std::strcmp(arg, "--print") == 0) {
        st.opt.NOTSR = true;
        return SU_GO_ON;
    }
    if (std::strncmp(arg, "--expand", 8) == 0 && (arg[8] == '\0' || arg[8] == '=')) {
        if (abbrev_option(arg + 8, &st.opt.expand, &st.opt.expand_all))
            return SU_GO_ON;
        std::fprintf(err, "typelark: %s: the trigger must be one ASCII punctuation character, then \"all\" if wanted\n",
                     tl::u8_shown(arg).c_str());
        return SU_FAIL;
    }
    if (std::strcmp(arg, "--no-filter") == 0) {
        su_filter = SuFilter::Off;
        return SU_GO_ON;
    }
    if (std::strncmp(arg, "--shell", 7) == 0 && (arg[7] == '\0' || arg[7] == '=')) {
        const int last = su_shell(argc, argv, i, dir, out, err);
        if (last < 0)
            return SU_FAIL;
        i = last;
        return 0;
    }
    su_argument_error(msg, arg);
    return SU_FAIL;
}

// The hotkey and data file a banner names: this run's, or those of the
// copy already resident, which keeps its own.
struct SuShown {
    int shift = 0, scan = 0;
    std::string key_name, fname;
};

SuShown su_own(const Popup& st)
{
    return {st.opt.hotkey.shift, st.opt.hotkey.scan, st.opt.hotkey.name, tl::u8_shown(st.win.fname)};
}

void su_banner(const Popup& st, std::FILE* out, const SuShown& b)
{
    std::fprintf(out, "\n  %s %s\n", TL_VERSION, TL_RIGHTS);
    std::fprintf(out, "  Data file: %s\n\n", b.fname.c_str());
    // Test mode leaves nothing resident to remove.
    if (!st.opt.NOTSR)
        std::fputs("  To remove Typelark:   From the shell, type: typelark -R\n"
                   "                        In popup,      press: Alt-R\n\n",
                   out);
    std::fprintf(out, "  Using hotkey scancode: /K=%d,%d  [%s]  \n", b.shift, b.scan, b.key_name.c_str());
    std::fflush(out);
}

// The copy that stays resident, for what it tells a later start.
const Popup* su_resident = nullptr;

// "shift scan name file": the data file is the one in the window, or the
// one the help was opened from.
std::string su_describe()
{
    const Popup& st = *su_resident;
    const char* f = st.win.fname[0] ? st.win.fname : st.before_help.win.fname;
    return std::to_string(st.opt.hotkey.shift) + " " + std::to_string(st.opt.hotkey.scan) + " " + st.opt.hotkey.name +
           " " + tl::u8_shown(f);
}

// The resident copy's answer read back; false when it is not of that form.
bool su_parse_described(const std::string& text, SuShown* b)
{
    const size_t a = text.find(' '), c = a == std::string::npos ? a : text.find(' ', a + 1),
                 d = c == std::string::npos ? c : text.find(' ', c + 1);
    if (d == std::string::npos)
        return false;
    const long shift = su_key_number(text.c_str()), scan = su_key_number(text.c_str() + a + 1);
    if (shift < 0 || shift > SU_SHIFT_MAX || scan < 1 || scan > SU_SCAN_MAX)
        return false;
    b->shift = static_cast<int>(shift);
    b->scan = static_cast<int>(scan);
    b->key_name = text.substr(c + 1, d - c - 1);
    b->fname = text.substr(d + 1);
    return true;
}

}  // namespace

void startup_exe_path(const char* path) { datadir_exe_path(path); }

int startup(Popup& st, int argc, char** argv, std::FILE* out, std::FILE* err)
{
    // --add is a run of its own: it saves an entry and ends.
    if (add_requested(argc, argv))
        return add_main(st, argc, argv, out, err);
    // A picker's standard output is the chosen text and nothing else, from
    // the first message on.
    su_print = false;
    su_filter = SuFilter::Unsaid;
    for (int i = 1; i < argc; ++i)
        su_print = su_print || std::strcmp(argv[i], "--print") == 0;
    std::FILE* const msg = su_print ? err : out;

    // -W places the window on the screen of the terminal it is given in.
    for (std::FILE* f : {out, err}) {
        winsize ws{};
        const int fd = fileno(f);
        if (fd >= 0 && isatty(fd) && ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            con_set_size(ws.ws_col, ws.ws_row);
            break;
        }
    }

    const std::string dir = datadir_program(argc > 0 ? argv[0] : nullptr);
    std::string path = dir;
    su_store_path(st.win.fname, path);
    if (argc <= 1) {
        su_usage(out);
        return 0;
    }
    // Beside the program (a build folder), else where it was installed;
    // without either the help file is simply not found later.
    std::string help = dir + "TYPELARK.HLP";
    if (!su_exists(help) && su_exists(datadir_share(dir) + "TYPELARK.HLP"))
        help = datadir_share(dir) + "TYPELARK.HLP";
    su_store_path(st.opt.help_file, help);

    // Bare names given before any path are one name, looked for in the
    // usual places; after a path they are appended to it.
    std::string bare;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-' && arg[1] == '-') {
            const int rc = su_long_option(st, argc, argv, i, dir, out, msg, err);
            if (rc != SU_GO_ON)
                return rc;
            continue;
        }
        if (!su_is_option(arg)) {
            if (std::strchr(arg, '/')) {
                path = arg;
                named = true;
            } else if (named) {
                path += arg;
            } else {
                bare += arg;
                path = datadir_find(bare, dir);
            }
            su_store_path(st.win.fname, path);
            continue;
        }
        switch (std::toupper(static_cast<unsigned char>(arg[1]))) {
        case 'T':
            st.opt.NOTSR = true;
            break;
        case 'K':
            if (arg[2] == '=') {
                uint8_t shift = 0, scan = 0;
                if (!su_hotkey_numbers(arg, &shift, &scan)) {
                    su_argument_error(msg, arg);
                    std::fputs("typelark: -K=s,c takes a shift mask from 0 to 15 (1 right Shift, 2 left Shift, "
                               "4 Ctrl, 8 Alt) and a scan code from 1 to 255\n",
                               err);
                    return SU_FAIL;
                }
                char given[16];
                std::snprintf(given, sizeof given, "/K=%d,%d", shift, scan);
                if (keycode_refused(scan, shift, given, err))
                    return SU_FAIL;
                // Named as -K names the key it reads.
                keycode_name(static_cast<uint16_t>(scan << 8), shift, &st.opt.hotkey);
            } else if (int rc = keycode(&st.opt.hotkey, msg, err); rc != 0) {
                if (rc < 0)
                    std::fprintf(err, "typelark: no terminal to read the hotkey from; give it as -K=shift,scan\n");
                return SU_FAIL;
            }
            break;
        case 'W':
            su_window(st.win, arg);
            break;
        case 'F':
            su_filter = SuFilter::On;
            break;
        case 'X': {
            const int mode = arg[2] - '0';
            if (mode < 0 || mode > 1) {
                std::fputs("\nX value must be 0 or 1\n", msg);
                return SU_FAIL;
            }
            st.opt.windows_mode = mode;
            break;
        }
        case 'R':
            return su_remove(msg, err);
        default:
            su_argument_error(msg, arg);
            return SU_FAIL;
        }
    }

    // -X1 only copies: with the clipboard left alone Enter would do nothing.
    if (st.opt.keep_clipboard && st.opt.windows_mode == 1) {
        std::fputs("\ntypelark: --keep-clipboard and -X1 exclude each other: -X1 only copies\n", msg);
        return SU_FAIL;
    }
    st.opt.filtering = su_filter == SuFilter::On || (su_filter == SuFilter::Unsaid && su_print);

    if (!named && bare.empty()) {
        const char* opt = su_print ? "--print" : st.opt.NOTSR ? "-T" : nullptr;
        if (opt)
            std::fprintf(msg, "\ntypelark: %s needs a data file, as in: typelark notes.dat %s\n", opt, opt);
        else
            std::fputs("\ntypelark: no data file named, as in: typelark notes.dat\n", msg);
        return SU_FAIL;
    }
    if (int rc = su_test_data_file(msg, err, path); rc != 0) {
        if (!named && !su_exists(path))
            su_looked_for(err, bare, dir);
        return rc;
    }
    // A copy that is to stay resident prints its banner once it knows
    // whether another copy is there already (startup_banner).
    if (!su_print && st.opt.NOTSR)
        su_banner(st, out, su_own(st));
    return SU_GO_ON;
}

bool startup_print_mode() { return su_print; }

bool startup_banner(const Popup& st, std::FILE* out)
{
    SuShown shown = su_own(st);
    uint16_t id = 0;
    std::string described;
    const bool other = TSCHECKRESIDENT("Typelark", &id) == -1;
    if (other && kit_describe_resident(&described))
        su_parse_described(described, &shown);
    su_banner(st, out, shown);
    return other;
}

int typelark_main(int argc, char** argv)
{
    // The one pop-up object, for the program's life: the kit's pop-ups all
    // run inside this call.
    Popup popup;
    tsr_attach(popup);
    const int rc = startup(popup, argc, argv, stdout, stderr);
    if (rc != SU_GO_ON)
        return rc;
    if (su_print)
        return run_print_mode();
    if (popup.opt.NOTSR)
        return run_test_mode();
    // Refused before the banner, which would otherwise stand above a
    // refusal as if the copy had started.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("typelark: cannot stay resident: standard input and output must be a terminal "
                   "(-T or --print open the window once)\n",
                   stderr);
        return SU_FAIL;
    }
    // The banner stands on the screen above the shell the kit starts; the
    // screen under a pop-up shows it too only if the kit knows it.
    if (startup_banner(popup, stdout))
        return install_resident(popup);  // says that a copy is there already
    char* text = nullptr;
    size_t len = 0;
    if (std::FILE* m = open_memstream(&text, &len)) {
        su_banner(popup, m, su_own(popup));
        std::fclose(m);
        kit_set_preamble(std::string(text, len));
        std::free(text);
    }
    su_resident = &popup;
    kit_set_describe(su_describe);
    return install_resident(popup);
}

}  // namespace tl
