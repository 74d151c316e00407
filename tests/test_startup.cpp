// The command line: argument lists in, the program's globals, what it
// prints and its exit status out. The start-up runs in-process over a small
// directory that stands in for the program's own; a few runs of the built
// program check what only the real executable shows (its directory, the
// two output streams, a missing terminal).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "platform/console/keyboard.h"
#include "platform/console/speaker.h"
#include "popup/keycode.h"
#include "notice.h"
#include "popup/startup.h"
#include "popup/win/model.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// The pop-up object under test.
Popup st;

// {D} stands for the program's directory, with its trailing "/"; {U} for
// the user's data folder ($XDG_DATA_HOME/typelark/), {S} for the installed
// share/typelark/ beside the program's bin/.
std::string expand(std::string s, const std::string& dir)
{
    // dir has to end in "bin/": cutting those four characters turns /tmp/x/bin/ into /tmp/x/, with
    // the slash that the other two folders are joined to.
    const std::string root = dir.substr(0, dir.size() - 4);
    const std::pair<const char*, std::string> marks[] = {
        {"{D}", dir}, {"{U}", root + "xdg/typelark/"}, {"{S}", root + "share/typelark/"}};
    // Each search starts again from the beginning, so a value must not contain its own mark or the
    // loop would not end. The 3 is the length of each mark, braces included.
    for (const auto& [mark, value] : marks)
        for (size_t at; (at = s.find(mark)) != std::string::npos;)
            s.replace(at, 3, value);
    return s;
}

// Builds the banner exactly as start-up must print it. k is the "shift,scan" text and name the
// key's name; fname may still hold marks such as {D}, which the table test fills in through
// expand().
std::string banner(const std::string& fname, const std::string& k = "10,30",
                   const std::string& name = "Alt-Left-Shift-A", bool resident = true)
{
    return std::string("\n  ") + TL_VERSION + " " + TL_RIGHTS + "\n  Data file: " + fname + "\n\n" +
           (resident ? "  To remove Typelark:   From the shell, type: typelark -R\n"
                       "                        In popup,      press: Alt-R\n\n"
                     : "") +
           "  Using hotkey scancode: /K=" + k + "  [" + name + "]  \n";
}

// Test mode: nothing stays resident, so nothing is to be removed.
std::string test_banner(const std::string& fname) { return banner(fname, "10,30", "Alt-Left-Shift-A", false); }

// Where a bare name was looked for, after the system's error line.
std::string looked(const std::string& name)
{
    // The folders stand in the order they are searched. name is the text as shown, so a row whose
    // name holds control characters passes it already written as ^[ and the like.
    return "typelark: " + name + " was looked for in {U}, {D}, {S}; ./" + name +
           " means the one in the current directory\n";
}

// Goes to the error output, while the "Argument error" line that comes with it goes to the normal
// output.
const std::string k_range = "typelark: -K=s,c takes a shift mask from 0 to 15 (1 right Shift, 2 left Shift, 4 Ctrl, "
                            "8 Alt) and a scan code from 1 to 255\n";

// Compared in full, both with what start-up prints in-process and with the output of the built
// program, so a change to the program's usage text has to be made here too.
std::string usage()
{
    return std::string("\n"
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
                       "\n") +
           TL_RIGHTS + " " + TL_CONTACT + "\n";
}

// Comes before the banner on the normal output, or on the error output with --print, which keeps
// its output for the picked text.
const std::string prompt = "\nPress desired popup key combination:\n\n";

// The refusal for a key that could not be found in terminal input. It takes the numbers as they
// were typed, as in "15,255".
std::string unknown_key(const std::string& k)
{
    return "typelark: /K=" + k +
           " cannot be the hotkey: typelark does not recognise it in what a terminal sends; take Ctrl or Alt "
           "with a letter, digit or punctuation key, or a function key\n";
}
std::string typing(const std::string& k)
{
    // A comma means that the key was given as numbers and is shown with the option: "0,28" becomes
    // "/K=0,28". A name from a key press, such as "Ent", has no comma and stands alone.
    return "typelark: " + std::string(k.find(',') != std::string::npos ? "/K=" : "") + k +
           " cannot be the hotkey: a key pressed without Ctrl or Alt is typing, and goes to the program\n";
}
const std::string removing = "\nRemoving Typelark resident copy...\n\n";
// PATH_MAX counts the ending null byte, so a name of this many characters is already one too long
// before a folder is put in front of it.
const std::string long_name(PATH_MAX, 'x');

// The globals start-up writes, as text.
std::map<std::string, std::string> globals()
{
    // The comma goes in only once s holds something, so {5,5,75,20} becomes "5,5,75,20" with none
    // at either end.
    auto join = [](std::initializer_list<int> v) {
        std::string s;
        for (int x : v)
            s += (s.empty() ? "" : ",") + std::to_string(x);
        return s;
    };
    // One text for each setting lets the table name only what a command line changes. expand is
    // "-" when off, else the trigger character, with "+all" after it when full-screen programs are
    // included: ";+all".
    return {
        {"fname", st.win.fname},
        {"help", st.opt.help_file},
        {"notsr", std::to_string(st.opt.NOTSR)},
        {"win", join({st.win.w_left, st.win.w_top, st.win.w_right, st.win.w_bottom})},
        {"colours", join({st.win.textc, st.win.backc, st.win.selectc})},
        {"wm", std::to_string(st.opt.windows_mode)},
        {"keep", std::to_string(st.opt.keep_clipboard)},
        {"expand", (st.opt.expand ? std::string(1, static_cast<char>(st.opt.expand)) : std::string("-")) +
                       (st.opt.expand_all ? "+all" : "")},
        {"hotkey", join({st.opt.hotkey.shift, st.opt.hotkey.scan}) + "," + st.opt.hotkey.name},
    };
}

// What a start with a data file leaves, before the case's own changes
// ("name=value|name=value").
// clang-format off
std::map<std::string, std::string> expected_globals(const std::string& changes, const std::string& dir)
{
    // The state when no option has changed anything: the file name is still only the program's
    // directory, and wm is -1 because no -X was given. Rows that leave less than this, such as the
    // one with no arguments, say so with an empty value.
    std::map<std::string, std::string> g{
        {"fname", dir},         {"help", dir + "TYPELARK.HLP"}, {"notsr", "0"},
        {"win", "5,5,75,20"},   {"colours", "4,15,3"},          {"wm", "-1"},
        {"hotkey", "10,30,Alt-Left-Shift-A"}, {"keep", "0"}, {"expand", "-"},
    };
    std::stringstream ss(changes);
    // Splits the changes at "|"; an empty string gives no items and leaves the defaults as they
    // are.
    for (std::string item; std::getline(ss, item, '|');) {
        if (item.empty())
            continue;
        size_t eq = item.find('=');
        // at() throws for a name that is not in the map, so a misspelt setting in a row shows up
        // and is not added as a new one. The name ends at the first "=", and an empty value, as in
        // "help=", is kept.
        g.at(item.substr(0, eq)) = expand(item.substr(eq + 1), dir);
    }
    return g;
}
// clang-format on

struct CliCase {
    const char* title;
    // Without the program's name, which run() puts in front. Two rows need counting: in
    // "-K=2xxxxxxx59" the twelfth character is the 5, so the scan code is 59, and in "-W= +65546"
    // the number is cut to 16 bits, 65546 - 65536 = 10.
    std::vector<std::string> args;
    // 255 goes with every refusal in the table, and 0 with what ends normally: usage, version and
    // removal.
    int status;       // -1: goes on to test mode or installation
    std::string out;  // exactly
    std::string err;  // exactly
    // For -W the values are those after fitting to an 80 by 25 screen with a window of at least 16
    // by 4. "-W=70,1,80,25" would be 11 columns wide, so left moves to 65, and 65 to 80 makes 16.
    // "-W=300,300,300,300" ends in the bottom right corner as 65,22,80,25.
    std::string changes;
    // What the prompt of -K reads. The high byte of the first number is the scan code and the
    // second number is the shift mask: {0x1E01, 4} gives the hotkey 4,30, because 0x1E is 30. Rows
    // that are not to ask for a key leave this empty.
    std::vector<KeyEvent> keys{};
};

// A std::string and not a literal, so that the rows can write D + "phone.txt"; two literals cannot
// be added.
const std::string D = "{D}";

// clang-format off
const std::vector<CliCase> cli_cases = {
    {"no arguments: usage only", {}, 0, usage(), "", "help="},

    // Where the data file is.
    {"bare name beside the program", {"phone.txt"}, -1, banner(D + "phone.txt"), "", "fname={D}phone.txt"},
    {"bare name is not cut or changed in case", {"A-Long-Data-File-Name.txt"}, -1,
     banner(D + "A-Long-Data-File-Name.txt"), "", "fname={D}A-Long-Data-File-Name.txt"},
    {"relative path with a slash", {"sub/phone.txt"}, -1, banner("sub/phone.txt"), "", "fname=sub/phone.txt"},
    {"absolute path", {D + "sub/phone.txt"}, -1, banner(D + "sub/phone.txt"), "", "fname={D}sub/phone.txt"},
    {"a bare name appends to the path so far", {"sub/", "phone.txt"}, -1, banner("sub/phone.txt"), "",
     "fname=sub/phone.txt"},
    {"the last path with a slash wins", {"phone.txt", "sub/phone.txt"}, -1, banner("sub/phone.txt"), "",
     "fname=sub/phone.txt"},

    // A bare name: the user's folder, beside the program, the installed share.
    {"bare name in the user's folder wins", {"mine.txt"}, -1, banner("{U}mine.txt"), "", "fname={U}mine.txt"},
    {"bare name beside the program before the share", {"both.txt"}, -1, banner(D + "both.txt"), "",
     "fname={D}both.txt"},
    {"bare name in the share only", {"shared.txt"}, -1, banner("{S}shared.txt"), "", "fname={S}shared.txt"},
    {"bare names are joined before they are looked for", {"mi", "ne.txt"}, -1, banner("{U}mine.txt"), "",
     "fname={U}mine.txt"},
    {"a bare name after a path is not looked for", {"sub/", "mine.txt"}, 255, "\nUnable to open sub/mine.txt\n",
     "sub/mine.txt: No such file or directory\n", "fname=sub/mine.txt"},

    // Data file test.
    {"missing data file: the user's folder is named, and where it was looked for", {"nosuch.txt"}, 255,
     "\nUnable to open {U}nosuch.txt\n", "{U}nosuch.txt: No such file or directory\n" + looked("nosuch.txt"),
     "fname={U}nosuch.txt"},
    {"escape sequences in a name are shown, never sent", {"\x1b]0;x\x07\xc2\x9b" "2J.txt"}, 255,
     "\nUnable to open {U}^[]0;x^G\\xC2\\x9B2J.txt\n",
     "{U}^[]0;x^G\\xC2\\x9B2J.txt: No such file or directory\n" + looked("^[]0;x^G\\xC2\\x9B2J.txt"),
     "fname={U}\x1b]0;x\x07\xc2\x9b" "2J.txt"},
    {"a directory is not a data file", {"sub"}, 255, "\nUnable to open {D}sub\n", "{D}sub: Is a directory\n",
     "fname={D}sub"},
    {"a data file of 2 GiB is refused", {"huge.txt"}, 255, "\nUnable to open {D}huge.txt\n",
     "{D}huge.txt: File too large (a data file must be smaller than 2 GiB)\n", "fname={D}huge.txt"},
    {"a data file a byte short of 2 GiB is taken", {"under.txt"}, -1, banner(D + "under.txt"), "",
     "fname={D}under.txt"},
    {"-T without a data file says one is needed", {"-T"}, 255,
     "\ntypelark: -T needs a data file, as in: typelark notes.dat -T\n", "", "notsr=1"},
    {"--print without a data file says one is needed", {"--print"}, 255, "",
     "\ntypelark: --print needs a data file, as in: typelark notes.dat --print\n", "notsr=1"},
    {"options without a data file", {"-K=12,59"}, 255, "\ntypelark: no data file named, as in: typelark notes.dat\n",
     "", "hotkey=12,59,Alt-Ctrl-F1"},
    {"a character device is not a data file", {"/dev/zero"}, 255, "\nUnable to open /dev/zero\n",
     "/dev/zero: not a regular file\n", "fname=/dev/zero"},
    {"a FIFO is not a data file", {"./fifo"}, 255, "\nUnable to open ./fifo\n", "./fifo: not a regular file\n",
     "fname=./fifo"},
    {"over-long path refused, never cut", {"sub/" + long_name}, 255, "\nUnable to open sub/" + long_name + "\n",
     "sub/" + long_name + ": File name too long\n", "fname="},
    {"bare name that makes the path over-long", {long_name}, 255, "\nUnable to open {U}" + long_name + "\n",
     "{U}" + long_name + ": File name too long\n" + looked(long_name), "fname="},
    {"over-long path replaced by a later one", {"sub/" + long_name, "sub/phone.txt"}, -1, banner("sub/phone.txt"),
     "", "fname=sub/phone.txt"},

    // Option letters, in either case, after "-" or "/".
    {"-T", {"phone.txt", "-T"}, -1, test_banner(D + "phone.txt"), "", "fname={D}phone.txt|notsr=1"},
    {"-t", {"phone.txt", "-t"}, -1, test_banner(D + "phone.txt"), "", "fname={D}phone.txt|notsr=1"},
    {"/T", {"phone.txt", "/T"}, -1, test_banner(D + "phone.txt"), "", "fname={D}phone.txt|notsr=1"},
    {"/t before the file", {"/t", "phone.txt"}, -1, test_banner(D + "phone.txt"), "", "fname={D}phone.txt|notsr=1"},
    {"an absolute name that exists is a path, not an option", {"/tmp"}, 255, "\nUnable to open /tmp\n",
     "/tmp: Is a directory\n", "fname=/tmp"},
    {"unknown letter after a valid file", {"phone.txt", "-Q"}, 255, "\nArgument error:-Q\n", "",
     "fname={D}phone.txt"},
    {"unknown option with a control in it", {"phone.txt", "-Q\x1b[2J"}, 255, "\nArgument error:-Q^[[2J\n", "",
     "fname={D}phone.txt"},
    {"unknown letter ends before later arguments", {"/q", "-T", "nosuch"}, 255, "\nArgument error:/q\n", "", ""},
    {"a lone dash", {"-"}, 255, "\nArgument error:-\n", "", ""},

    // -W.
    {"-W minimum size", {"phone.txt", "-W=0,0,5,2"}, -1, banner(D + "phone.txt"), "", "fname={D}phone.txt|win=1,1,16,4"},
    {"-W with colours, no bar", {"phone.txt", "-W=5,5,75,20,1,7,-1"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt|colours=1,7,-1"},
    {"-W with text and background colours, the bar's kept", {"phone.txt", "-W=5,5,75,20,1,7"}, -1,
     banner(D + "phone.txt"), "", "fname={D}phone.txt|colours=1,7,3"},
    {"-W left and top only", {"phone.txt", "-W=7,3"}, -1, banner(D + "phone.txt"), "", "fname={D}phone.txt|win=7,3,75,20"},
    {"/w= is -W=", {"phone.txt", "/w=2,2,60,12"}, -1, banner(D + "phone.txt"), "", "fname={D}phone.txt|win=2,2,60,12"},
    {"-W pushed off the right edge moves left", {"phone.txt", "-W=70,1,80,25"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt|win=65,1,80,25"},
    {"-W far off the screen", {"phone.txt", "-W=300,300,300,300"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt|win=65,22,80,25"},
    {"-W largest left does not wrap", {"phone.txt", "-W=32767,1,80"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt|win=65,1,80,20"},
    {"-W top alone below the bottom edge", {"phone.txt", "-W=1,23"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt|win=1,22,75,25"},
    {"-W left alone beyond the right edge", {"phone.txt", "-W=78"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt|win=65,5,80,20"},
    {"-W empty first field, runs of commas", {"phone.txt", "-W=,,3,,,10"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt|win=1,3,16,20"},
    {"-W= alone: an empty left", {"phone.txt", "-W="}, -1, banner(D + "phone.txt"), "", "fname={D}phone.txt|win=1,5,75,20"},
    {"-W alone changes nothing", {"phone.txt", "-W"}, -1, banner(D + "phone.txt"), "", "fname={D}phone.txt"},
    {"-W colours out of range are not taken", {"phone.txt", "-W=5,5,75,20,16,-1,16"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt"},
    {"-W numbers: blanks, signs, 16 bits", {"phone.txt", "-W= +65546,-2,  40x,9"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt|win=10,1,40,9"},
    {"-W later fields move up past empty ones", {"phone.txt", "-W=5,5,75,20,,2,,3,0"}, -1,
     banner(D + "phone.txt"), "", "fname={D}phone.txt|colours=2,3,0"},

    // -K=s,c: numbers in range, the key named as -K names it.
    {"-K=12,59", {"phone.txt", "-K=12,59"}, -1, banner(D + "phone.txt", "12,59", "Alt-Ctrl-F1"), "",
     "fname={D}phone.txt|hotkey=12,59,Alt-Ctrl-F1"},
    {"-K=10,30 is the default key, by its name", {"phone.txt", "-K=10,30"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt"},
    {"-K=4,32 is Ctrl-D", {"phone.txt", "-K=4,32"}, -1, banner(D + "phone.txt", "4,32", "Ctrl-D"), "",
     "fname={D}phone.txt|hotkey=4,32,Ctrl-D"},
    {"-K= no comma: scan code from the twelfth character", {"phone.txt", "-K=2xxxxxxx59"}, -1,
     banner(D + "phone.txt", "2,59", "Left-Shift-F1"), "", "fname={D}phone.txt|hotkey=2,59,Left-Shift-F1"},
    {"-K=15,255: the largest numbers", {"phone.txt", "-K=15,255"}, 255, "", unknown_key("15,255"),
     "fname={D}phone.txt"},
    // Out of range: an argument error, never folded into another key.
    {"-K= shift mask 16", {"phone.txt", "-K=16,30"}, 255, "\nArgument error:-K=16,30\n", k_range,
     "fname={D}phone.txt"},
    {"-K= a shift mask that would fold to 10", {"phone.txt", "/k=266,30"}, 255, "\nArgument error:/k=266,30\n",
     k_range, "fname={D}phone.txt"},
    {"-K= scan code 256", {"phone.txt", "-K=8,256"}, 255, "\nArgument error:-K=8,256\n", k_range,
     "fname={D}phone.txt"},
    {"-K= a negative scan code", {"phone.txt", "-K=10,-226"}, 255, "\nArgument error:-K=10,-226\n", k_range,
     "fname={D}phone.txt"},
    {"-K= a negative shift mask", {"phone.txt", "-K=-1,30"}, 255, "\nArgument error:-K=-1,30\n", k_range,
     "fname={D}phone.txt"},
    {"-K= a huge number", {"phone.txt", "-K=8,99999999999999999999"}, 255,
     "\nArgument error:-K=8,99999999999999999999\n", k_range, "fname={D}phone.txt"},
    {"-K= comma past the tenth character is not looked for", {"phone.txt", "-K=1234567,8"}, 255,
     "\nArgument error:-K=1234567,8\n", k_range, "fname={D}phone.txt"},
    {"-K= too short for a twelfth character: no scan code", {"phone.txt", "-K=4"}, 255, "\nArgument error:-K=4\n",
     k_range, "fname={D}phone.txt"},
    {"-K= alone", {"phone.txt", "-K="}, 255, "\nArgument error:-K=\n", k_range, "fname={D}phone.txt"},
    // What the resident copy could never see as its hotkey is refused, and
    // the hotkey stays.
    {"-K= Alt and Caps Lock, which no terminal sends", {"phone.txt", "-K=8,58"}, 255, "", unknown_key("8,58"),
     "fname={D}phone.txt"},
    {"-K= Alt and Enter is read as the window reads it", {"phone.txt", "-K=8,28"}, -1,
     banner(D + "phone.txt", "8,28", "Alt-Ent"), "", "fname={D}phone.txt|hotkey=8,28,Alt-Ent"},
    {"-K= a letter alone is typing", {"phone.txt", "-K=0,45"}, 255, "",
     "typelark: /K=0,45 cannot be the hotkey: a key pressed without Ctrl or Alt is typing, and goes to the program\n",
     "fname={D}phone.txt"},
    // The keys that are typing for every program, as -K refuses them when
    // pressed.
    {"-K= Enter alone is typing", {"phone.txt", "-K=0,28"}, 255, "", typing("0,28"), "fname={D}phone.txt"},
    {"-K= Tab alone is typing", {"phone.txt", "-K=0,15"}, 255, "", typing("0,15"), "fname={D}phone.txt"},
    {"-K= Backspace alone is typing", {"phone.txt", "-K=0,14"}, 255, "", typing("0,14"), "fname={D}phone.txt"},
    {"-K= Esc alone is typing", {"phone.txt", "-K=0,1"}, 255, "", typing("0,1"), "fname={D}phone.txt"},
    {"-K= Space alone is typing", {"phone.txt", "-K=0,57"}, 255, "", typing("0,57"), "fname={D}phone.txt"},
    {"-K Esc alone is typing", {"-K", "phone.txt"}, 255, prompt, typing("Esc"), "fname={D}", {{0x011B, 0}}},
    {"-K Enter alone is typing", {"-K", "phone.txt"}, 255, prompt, typing("Ent"), "fname={D}", {{0x1C0D, 0}}},
    {"-K= Ctrl and F5", {"phone.txt", "-K=4,98"}, -1, banner(D + "phone.txt", "4,98", "Ctrl-F5"), "",
     "fname={D}phone.txt|hotkey=4,98,Ctrl-F5"},

    // -K asks for the key when it is reached.
    {"-K takes a key", {"-K", "phone.txt"}, -1, prompt + banner(D + "phone.txt", "0,59", "F1"), "",
     "fname={D}phone.txt|hotkey=0,59,F1", {{0x3B00, 0}}},
    {"-K after -K= wins", {"-K=12,59", "-k", "phone.txt"}, -1, prompt + banner(D + "phone.txt", "4,30", "Ctrl-A"), "",
     "fname={D}phone.txt|hotkey=4,30,Ctrl-A", {{0x1E01, 4}}},
    {"-K before a bad option still asks", {"-K", "-Q"}, 255, prompt + "\nArgument error:-Q\n", "",
     "hotkey=0,59,F1", {{0x3B00, 0}}},
    {"-K and Ctrl-C: the hotkey stays", {"-K", "phone.txt"}, 255, prompt,
     "typelark: no key taken; the hotkey stays Alt-Left-Shift-A\n", "", {{0x2E03, 4}}},

    // -X.
    {"-X alone", {"phone.txt", "-X"}, 255, "\nX value must be 0 or 1\n", "", "fname={D}phone.txt"},
    {"-X2", {"phone.txt", "-X2"}, 255, "\nX value must be 0 or 1\n", "", "fname={D}phone.txt"},
    {"-X10 reads its third character only", {"phone.txt", "-X10"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt|wm=1"},
    {"--keep-clipboard", {"--keep-clipboard", "phone.txt"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt|keep=1"},
    {"--keep-clipboard with -X0", {"phone.txt", "-X0", "--keep-clipboard"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt|keep=1|wm=0"},
    {"--keep-clipboard and -X1 exclude each other", {"phone.txt", "-X1", "--keep-clipboard"}, 255,
     "\ntypelark: --keep-clipboard and -X1 exclude each other: -X1 only copies\n", "",
     "fname={D}phone.txt|keep=1|wm=1"},
    // --expand: the trigger, then "all", both optional.
    {"--expand", {"phone.txt", "--expand"}, -1, banner(D + "phone.txt"), "", "fname={D}phone.txt|expand=;"},
    {"--expand=all", {"--expand=all", "phone.txt"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt|expand=;+all"},
    {"--expand=/", {"phone.txt", "--expand=/"}, -1, banner(D + "phone.txt"), "", "fname={D}phone.txt|expand=/"},
    {"--expand=,all", {"phone.txt", "--expand=,all"}, -1, banner(D + "phone.txt"), "",
     "fname={D}phone.txt|expand=,+all"},
    {"--expand= a letter is no trigger", {"phone.txt", "--expand=s"}, 255, "",
     "typelark: --expand=s: the trigger must be one ASCII punctuation character, then \"all\" if wanted\n",
     "fname={D}phone.txt"},
    {"--expand= empty", {"phone.txt", "--expand="}, 255, "",
     "typelark: --expand=: the trigger must be one ASCII punctuation character, then \"all\" if wanted\n",
     "fname={D}phone.txt"},
    {"--expand= two triggers", {"phone.txt", "--expand=;;"}, 255, "",
     "typelark: --expand=;;: the trigger must be one ASCII punctuation character, then \"all\" if wanted\n",
     "fname={D}phone.txt"},
    {"--expand= all misspelt", {"phone.txt", "--expand=;al"}, 255, "",
     "typelark: --expand=;al: the trigger must be one ASCII punctuation character, then \"all\" if wanted\n",
     "fname={D}phone.txt"},
    {"--expanded is no option", {"phone.txt", "--expanded"}, 255, "\nArgument error:--expanded\n", "",
     "fname={D}phone.txt"},
    {"/x0", {"phone.txt", "/x0"}, -1, banner(D + "phone.txt"), "", "fname={D}phone.txt|wm=0"},

    // -R ends the run: later arguments and the data file are not looked at.
    {"-R", {"-R"}, 0, removing, "", ""},
    {"-R after -K asks first", {"-K", "-R", "-Q", "nosuch"}, 0, prompt + removing, "", "hotkey=0,59,F1",
     {{0x3B00, 0}}},
    {"-R after a missing file", {"nosuch", "/r"}, 0, removing, "", "fname={U}nosuch"},

    // Long options.
    {"--help: usage, even after a file", {"phone.txt", "--help", "-Q"}, 0, usage(), "", "fname={D}phone.txt"},
    {"--version", {"--version", "-Q"}, 0, "typelark 1.20\n", "", ""},
    {"unknown long option", {"phone.txt", "--helpme"}, 255, "\nArgument error:--helpme\n", "", "fname={D}phone.txt"},
    {"a long option is not a short one", {"phone.txt", "--T"}, 255, "\nArgument error:--T\n", "", "fname={D}phone.txt"},
    {"--print: no banner", {"--print", "phone.txt"}, -1, "", "", "fname={D}phone.txt|notsr=1"},
    {"--print: messages on the error output, with a line end", {"phone.txt", "-Q", "--print"}, 255, "",
     "\nArgument error:-Q\n",
     "fname={D}phone.txt"},
    {"--print: a missing file on the error output", {"--print", "nosuch.txt"}, 255, "",
     "\nUnable to open {U}nosuch.txt\n{U}nosuch.txt: No such file or directory\n" + looked("nosuch.txt"),
     "fname={U}nosuch.txt|notsr=1"},
    {"--print: the key prompt on the error output", {"--print", "-K", "phone.txt"}, -1, "", prompt,
     "fname={D}phone.txt|notsr=1|hotkey=0,59,F1", {{0x3B00, 0}}},
    {"--print --help: usage on the output", {"--print", "--help"}, 0, usage(), "", "notsr=1"},
    {"--shell without a name", {"--shell"}, 255, "", "typelark: --shell needs the shell's name: bash, zsh or fish\n",
     ""},
    {"--shell of an unknown shell", {"--shell=tcsh"}, 255, "", "typelark: --shell takes bash, zsh or fish, not \"tcsh\"\n",
     ""},
};
// clang-format on

class StartupCli : public testing::Test {
protected:
    // Builds a small installation in a folder of its own and points the program's path, the user's
    // data folder and the current directory into it. The steps that reach outside the folder are
    // undone in TearDown.
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so this has to be an array that can be
        // changed.
        char tmpl[] = "/tmp/tl-startup-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // The program in bin/, installed beside share/; the user's data in xdg/.
        dir = root + "/bin/";
        // "sub" serves twice: as a folder with a data file in it, and as a directory that is
        // itself named as the data file.
        fs::create_directories(dir + "sub");
        fs::create_directories(root + "/share/typelark");
        fs::create_directories(root + "/xdg/typelark");
        // A plain open of a FIFO for reading waits for a writer. A start-up that opened the file
        // before looking at its type would hang in this case.
        mkfifo((dir + "fifo").c_str(), 0600);
        // Where each file lies decides what its row proves: mine.txt is only in the user's folder,
        // shared.txt only in the share, and both.txt beside the program and in the share, which
        // shows which of those two comes first.
        for (const char* f : {"bin/phone.txt", "bin/A-Long-Data-File-Name.txt", "bin/sub/phone.txt", "bin/both.txt",
                              "share/typelark/both.txt", "share/typelark/shared.txt", "xdg/typelark/mine.txt"})
            std::ofstream(root + "/" + f) << "Name                          text\r\n";
        // The sizes are the two sides of the limit: 2147483648 bytes is refused and 2147483647 is
        // taken. The shift is done in 64 bits because the first does not fit an int.
        for (auto [f, size] :
             {std::pair{"bin/huge.txt", int64_t(1) << 31}, {"bin/under.txt", (int64_t(1) << 31) - 1}}) {
            // The unnamed stream closes at the end of this statement, so the text is on disk
            // before truncate() extends the file behind it.
            std::ofstream(root + "/" + f) << "Name                          text\r\n";
            ASSERT_EQ(truncate((root + "/" + f).c_str(), size), 0);  // sparse: only its size is large
        }
        // Relative names in the table, such as "sub/phone.txt" and "./fifo", are found from the
        // program's directory. The old directory is kept for TearDown.
        old_cwd = fs::current_path();
        fs::current_path(dir);
        // Copied into a string, since the pointer from getenv() need not survive the setenv() that
        // follows. Unset and empty are both kept as "", and TearDown unsets the variable for
        // either.
        old_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        // A member, so the pointer handed over on the next line stays valid until TearDown
        // replaces it with null. No file is made at this path; its directory is what the cases
        // depend on.
        exe = dir + "typelark";
        startup_exe_path(exe.c_str());
        keycode_script(true);
        spk_fake(true);
    }
    // Takes back the script, the fake speaker and the program's path, then puts the directory and
    // the environment back, so that tests outside this fixture start from the process as it was.
    void TearDown() override
    {
        startup_exe_path(nullptr);
        keycode_script(false);
        spk_fake(false);
        // Has to come before the removal: with its current directory deleted, the process could
        // not ask for it again, and current_path() in the next SetUp would throw.
        fs::current_path(old_cwd);
        fs::remove_all(root);
        if (old_xdg.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
    }

    using Result = tl::test::Captured;

    // Runs one command line in-process from a fresh state. The results are in two places: the
    // status and both streams in the returned value, and the settings in the global st, which the
    // next call overwrites.
    Result run(std::vector<std::string> args)
    {
        // Someone may run the tests from a shell that has this variable set, and its value must
        // not reach start-up.
        unsetenv("TYPELARK_SOCKET");
        // Settings that a command line does not mention keep their old values, so without a new
        // object one row's options would show up in the next.
        st = Popup{};
        spk_reset();
        args.insert(args.begin(), "typelark");
        // Made after the program's name is inserted, because inserting can move the strings that
        // the pointers refer to. args must not change from here on.
        std::vector<char*> argv = tl::test::argv_of(args);
        return tl::test::capture([&](std::FILE* out, std::FILE* err) {
            // The size includes the program's name put in front above, as argc does.
            const int status = startup(st, static_cast<int>(args.size()), argv.data(), out, err);
            // A copy that is to stay resident prints its banner next, with no
            // other copy to ask here.
            if (status == -1 && !st.opt.NOTSR)
                (void)startup_banner(st, out);
            return status;
        });
    }

    // root has no slash at its end and dir has one, so a path is built as root + "/xdg" but dir +
    // "sub".
    std::string root, dir, exe, old_xdg;
    fs::path old_cwd;
};

// Each row is checked in full: status, both streams and all the settings, with those not named in
// the row expected at their defaults. The checks do not stop the loop, so one run reports every
// row that differs.
TEST_F(StartupCli, TableOfCommandLines)
{
    for (const CliCase& c : cli_cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(expand(a, dir));
        // Set for every row, also with an empty list, so that keys left unread by one row do not
        // answer the prompt of a later one.
        kbd_script(c.keys);
        Result r = run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, expand(c.out, dir));
        EXPECT_EQ(r.err, expand(c.err, dir));
        // Compared after refusals too, which shows how far the arguments were taken: with
        // "phone.txt", "-Q" the file name is already set when the bad option ends the run.
        EXPECT_EQ(globals(), expected_globals(c.changes, dir));
        EXPECT_TRUE(popup_valid(st));
        EXPECT_FALSE(kbd_script_exhausted()) << "asked for more keys than the case gives";
    }
}

TEST_F(StartupCli, RemovalWaitsOneSecond)
{
    Result r = run({"-R"});
    EXPECT_EQ(r.status, 0);
    // The pause is in milliseconds and is read from spk_log(), which is why SetUp turns the fake
    // speaker on and run() resets it before each start.
    EXPECT_EQ(spk_log().paused_ms, 1000u);
}

// Where the user's folder is, from the environment: XDG_DATA_HOME when it
// is an absolute path, else ~/.local/share; unknown without either.
TEST_F(StartupCli, UserFolderFromTheEnvironment)
{
    // h.txt exists only under this home folder. The rows that expect another place look for a file
    // that is missing there, so the test compares the name start-up settles on and does not look
    // at the status.
    fs::create_directories(root + "/home/.local/share/typelark");
    std::ofstream(root + "/home/.local/share/typelark/h.txt") << "x\r\n";
    // Taken before the loop, whose rows change or unset HOME.
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    struct Case {
        const char* title;
        const char* xdg;   // nullptr: unset
        const char* home;  // nullptr: unset
        std::string expect;
    };
    const std::string home = root + "/home";
    const Case cases[] = {
        {"XDG_DATA_HOME set", "{R}/xdg", "{R}/home", "{R}/xdg/typelark/h.txt"},
        {"XDG_DATA_HOME unset", nullptr, "{R}/home", "{R}/home/.local/share/typelark/h.txt"},
        {"XDG_DATA_HOME empty", "", "{R}/home", "{R}/home/.local/share/typelark/h.txt"},
        {"XDG_DATA_HOME relative", "xdg", "{R}/home", "{R}/home/.local/share/typelark/h.txt"},
        {"no XDG_DATA_HOME, no HOME: beside the program first", nullptr, nullptr, "{R}/bin/h.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Null unsets the variable and a leading {R} becomes the test's root folder. Other values
        // go in as they are, which is how the empty and the relative XDG_DATA_HOME reach start-up.
        auto put = [&](const char* name, const char* v) {
            if (!v) {
                unsetenv(name);
                return;
            }
            std::string value = v;
            if (value.rfind("{R}", 0) == 0)
                value = root + value.substr(3);
            setenv(name, value.c_str(), 1);
        };
        put("XDG_DATA_HOME", c.xdg);
        put("HOME", c.home);
        std::string want = c.expect;
        // Each expected path begins with {R}, so its three characters are dropped without a test:
        // "{R}/bin/h.txt" becomes root + "/bin/h.txt".
        want = root + want.substr(3);
        (void)run({"--print", "h.txt"});
        EXPECT_EQ(std::string(st.win.fname), want);
    }
    // TearDown puts back XDG_DATA_HOME but not HOME, so this test has to do it.
    setenv("HOME", old_home.c_str(), 1);
}

// The help file beside the program (a build folder), else in the installed
// share folder; with neither, beside the program, where it is not found.
TEST_F(StartupCli, HelpFileBesideThenInstalled)
{
    // SetUp makes no help file, so this first start is the case with neither. The installed file
    // is added next and the one beside the program last, so the third start has both and shows
    // which one wins.
    Result r = run({"phone.txt"});
    EXPECT_EQ(std::string(st.opt.help_file), dir + "TYPELARK.HLP");
    std::ofstream(root + "/share/typelark/TYPELARK.HLP") << "x\r\n";
    r = run({"phone.txt"});
    EXPECT_EQ(std::string(st.opt.help_file), root + "/share/typelark/TYPELARK.HLP");
    std::ofstream(dir + "TYPELARK.HLP") << "x\r\n";
    r = run({"phone.txt"});
    EXPECT_EQ(std::string(st.opt.help_file), dir + "TYPELARK.HLP");
}

TEST_F(StartupCli, HotkeyGoesIntoTheRecord)
{
    // Reads the numbers straight from the record, where the table compares them as text. 12 is Alt
    // (8) and Ctrl (4) together, and 59 is the scan code of F1.
    run({"phone.txt", "-K=12,59"});
    EXPECT_EQ(st.opt.hotkey.shift, 12);
    EXPECT_EQ(st.opt.hotkey.scan, 59);
}

// The built program, run with no controlling terminal and no input, so
// that nothing after the banner can take over the terminal of whoever runs
// the tests.
struct Proc {
    // status is the exit status, or -1 when the program did not end by exiting. With merged
    // streams, out and both hold the same text and err is empty.
    int status;
    std::string out, err, both;
};

// Binary mode keeps line ends as they were written. A file that cannot be opened gives an empty
// string and no error.
std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs the built program with its output going to files and waits for it to end. With merge, both
// streams go to one file, which is the way to check their order.
Proc run_program(const std::vector<std::string>& args, bool merge)
{
    // The process number keeps parallel test programs apart. Calls within one program use the same
    // names, which works because each call waits for its child and removes the files before it
    // returns.
    const std::string tmp = fs::temp_directory_path() / ("tl-startup-" + std::to_string(getpid()));
    const std::string out = tmp + ".out", err = tmp + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so the program cannot get at one through
        // /dev/tty either. The call succeeds because a child fresh from fork() does not lead a
        // process group.
        setsid();
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // When merged, both streams share one descriptor and so one file position, and the texts
        // follow each other. Opening the file twice would give two positions, and one stream would
        // write over the other.
        int e = merge ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::string prog = std::string(TL_BUILD_DIR) + "/typelark";
        std::vector<char*> argv{prog.data()};
        // execv() wants pointers to characters that are not const, so the arguments are copied.
        // The loop takes them by reference, since pointers into a loop variable's own copy would
        // not outlast the step.
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        // Reached only if execv() failed. _exit() leaves without running the exit handlers or
        // flushing the buffers copied from the test program, whose output would otherwise appear
        // twice. 127 is what shells use for a command that was not found.
        _exit(127);
    }
    int ws = 0;
    // The files are read only after the child has ended, when all its output is in them.
    waitpid(pid, &ws, 0);
    Proc p{WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, slurp(out), merge ? "" : slurp(err), ""};
    if (merge)
        p.both = p.out;
    fs::remove(out);
    fs::remove(err);
    return p;
}

TEST(StartupProgram, NoArgumentsPrintsUsage)
{
    Proc p = run_program({}, false);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, usage());
    EXPECT_EQ(p.err, "");
}

TEST(StartupProgram, BareNameIsBesideTheExecutable)
{
    // The banner is expected to show the directory with symbolic links resolved, so the build
    // folder is resolved the same way before it is compared.
    const std::string build = fs::canonical(TL_BUILD_DIR).string() + "/";
    const std::string name = "startup-test-" + std::to_string(getpid()) + ".txt";
    std::ofstream(build + name) << "x\r\n";
    // This run and the next need the file. It is removed right after them, so that the third run
    // further down finds the same name missing.
    Proc p = run_program({name, "-T"}, false);
    Proc resident = run_program({name}, false);
    fs::remove(build + name);
    // Only the beginning is compared: in test mode the program goes on after the banner and then
    // fails for want of a terminal.
    EXPECT_EQ(p.out.substr(0, test_banner(build + name).size()), test_banner(build + name));
    // Without a terminal a copy cannot stay: refused, with no banner above.
    EXPECT_EQ(resident.status, 255);
    EXPECT_EQ(resident.out, "");
    EXPECT_EQ(resident.err, "typelark: cannot stay resident: standard input and output must be a terminal "
                            "(-T or --print open the window once)\n");
    // Found nowhere, the user's own folder is the place named.
    setenv("XDG_DATA_HOME", "/nonexistent-xdg", 1);
    // The child inherits the environment, so the variable has to be set before this run; it is
    // unset as soon as the run is over.
    Proc missing = run_program({name}, false);
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.out, "\nUnable to open /nonexistent-xdg/typelark/" + name + "\n");
    // Takes the first line with its newline. The line after it lists the searched folders, and the
    // next check looks only for the part of it up to the build folder, in search order.
    EXPECT_EQ(missing.err.substr(0, missing.err.find('\n') + 1),
              "/nonexistent-xdg/typelark/" + name + ": No such file or directory\n");
    EXPECT_NE(missing.err.find("was looked for in /nonexistent-xdg/typelark/, " + build), std::string::npos)
        << missing.err;
}

TEST(StartupProgram, ErrorLineFollowsTheMessageOnOneStream)
{
    // Output to a file is buffered while the error stream is not. If the program did not flush its
    // message before writing the error line, the two would come out in reverse order here.
    Proc p = run_program({"/nonexistent-dir/phone.txt"}, true);
    EXPECT_EQ(p.status, 255);
    EXPECT_EQ(p.both, "\nUnable to open /nonexistent-dir/phone.txt\n"
                      "/nonexistent-dir/phone.txt: No such file or directory\n");
}

// Without a terminal the window cannot open: the message names the mode
// that was asked for.
TEST(StartupProgram, NoTerminalNamesTheMode)
{
    // The data file has to exist and be readable, or the run would end at the file test and not
    // get as far as asking for a terminal.
    const std::string data = std::string(TL_BUILD_DIR) + "/sample.dat";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--print", data}, "typelark: --print needs a terminal, and this process has none\n"},
        {{"-T", data}, "typelark: test mode (-T) needs a terminal, and this process has none\n"},
    };
    for (const auto& c : cases) {
        Proc p = run_program(c.args, false);
        EXPECT_EQ(p.status, 255);
        // The normal output is left out of the comparison, because -T prints its banner there
        // before the window fails to open.
        EXPECT_EQ(p.err, c.err);
    }
}

TEST(StartupProgram, KeyCaptureWithoutTerminalRefuses)
{
    // phone.txt need not exist: -K asks for the key when it is reached, so the refusal comes
    // before the data file is looked at. The empty output shows that not even the prompt was
    // printed.
    Proc p = run_program({"-K", "phone.txt"}, false);
    EXPECT_EQ(p.status, 255);
    EXPECT_EQ(p.out, "");
    EXPECT_NE(p.err.find("no terminal"), std::string::npos) << p.err;
}

}  // namespace
