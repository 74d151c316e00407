// typelark --add as a table of command lines: the data file it writes (new
// or appended to, through the safe rewrite), what it says, its status; the
// caret notation of a typed text. The name's form on a terminal is stood in
// for by an asker that answers or gives up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture.h"
#include "popup/add.h"
#include "popup/startup.h"
#include "popup/win/model.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that a CR LF in the file reaches the comparison unchanged. A file that
// can't be opened gives an empty string, the same as an empty file, so absence has to be checked
// with fs::exists.
std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Builds one line of a data file without its line end: the name padded with blanks to 30 columns,
// then the text. "ls" gets 28 blanks, a name of 29 columns gets one. The name must not exceed 30
// characters: the subtraction is unsigned and would wrap to a huge count.
std::string rec(const std::string& name, const std::string& text)
{
    return name + std::string(30 - name.size(), ' ') + text;
}

// Answers with a name and leaves the text alone, so the entry is saved with the text of the
// command line.
bool ask_answers(Popup&, std::string* name, std::string*)
{
    *name = "asked";
    return true;
}
// Changes the text through its pointer as well as the name: "ls -l" from the command line is
// stored as "ls -l -h".
bool ask_edits_text(Popup&, std::string* name, std::string* text)
{
    *name = "edited";
    *text += " -h";
    return true;
}
// Returning false abandons the save, which the table expects to end with status 1 and not with the
// 255 of a refusal.
bool ask_gives_up(Popup&, std::string*, std::string*) { return false; }

// One command line with the state of the data file around it. {U} is expanded only in `out` and
// `err`; `before` and `after` are compared as raw bytes, line ends included.
struct AddCase {
    const char* title;
    std::vector<std::string> args;  // after "typelark"
    std::string before;             // {U}notes.dat before; "-": none
    // Null where no question is expected; the test then installs ask_gives_up, so an unexpected
    // question ends in "nothing saved" and fails the case.
    AddAsk ask;
    int status;
    std::string after;  // {U}notes.dat after; "-": none
    std::string out, err;
};

const std::string saved_ls = "typelark: \"ls\" saved in {U}notes.dat\n";
// Follows the messages about the shape of the command line; those about a bad name end without it.
const std::string use = "; use: typelark --add [data-file] [--name NAME] [--] TEXT\n";

// clang-format off
const AddCase add_cases[] = {
    {"a new file in the user's folder, LF line ends", {"--add", "--name", "ls", "ls -l"}, "-", nullptr, 0,
     rec("ls", "ls -l") + "\n", saved_ls, ""},
    {"appended after the last line, with the file's CR LF", {"--add", "--name=ls", "ls -l"},
     rec("a", "one") + "\r\n", nullptr, 0, rec("a", "one") + "\r\n" + rec("ls", "ls -l") + "\r\n", saved_ls, ""},
    {"a last line without a line end gets one", {"--add", "--name", "ls", "ls -l"}, rec("a", "one"), nullptr, 0,
     rec("a", "one") + "\n" + rec("ls", "ls -l") + "\n", saved_ls, ""},
    {"a data file named before the text", {"--add", "notes.dat", "--name", "ls", "ls -l"}, "-", nullptr, 0,
     rec("ls", "ls -l") + "\n", saved_ls, ""},
    {"controls and carets in caret notation", {"--add", "--name", "ls", "a^b\nc\td"}, "-", nullptr, 0,
     rec("ls", "a^^b^Mc^Id") + "\n", saved_ls, ""},
    {"-- ends the options", {"--add", "--name", "ls", "--", "-la"}, "-", nullptr, 0, rec("ls", "-la") + "\n",
     saved_ls, ""},
    {"no --name: asked for", {"--add", "ls -l"}, "-", ask_answers, 0, rec("asked", "ls -l") + "\n",
     "typelark: \"asked\" saved in {U}notes.dat\n", ""},
    {"the form may change the text", {"--add", "ls -l"}, "-", ask_edits_text, 0, rec("edited", "ls -l -h") + "\n",
     "typelark: \"edited\" saved in {U}notes.dat\n", ""},
    {"Esc in the form: nothing saved, no file made", {"--add", "ls -l"}, "-", ask_gives_up, 1, "-", "",
     "typelark: nothing saved\n"},
    // Refusals: nothing written.
    {"no text", {"--add", "--name", "ls"}, "-", nullptr, 255, "-", "",
     "typelark: --add needs the text to save" + use},
    {"an empty text", {"--add", "--name", "ls", ""}, "-", nullptr, 255, "-", "",
     "typelark: --add needs the text to save" + use},
    {"three words", {"--add", "a.dat", "ls", "-l"}, "-", nullptr, 255, "-", "",
     "\nArgument error:-l\ntypelark: --add takes no other option" + use},
    {"three texts", {"--add", "a.dat", "ls", "x"}, "-", nullptr, 255, "-", "",
     "typelark: --add takes a data file and one text (quote a text of several words)" + use},
    {"another option", {"--add", "-T", "ls"}, "-", nullptr, 255, "-", "",
     "\nArgument error:-T\ntypelark: --add takes no other option" + use},
    {"--name without a name", {"--add", "ls", "--name"}, "-", nullptr, 255, "-", "",
     "typelark: --name needs the entry's name" + use},
    {"a name with a control", {"--add", "--name", "a\tb", "ls"}, "-", nullptr, 255, "-", "",
     "typelark: the name \"a^Ib\" holds a control character\n"},
    {"a name over 29 columns", {"--add", "--name", std::string(30, 'n'), "ls"}, "-", nullptr, 255, "-", "",
     "typelark: the name \"" + std::string(30, 'n') + "\" is longer than 29 columns\n"},
    {"a name of 29 columns", {"--add", "--name", std::string(29, 'n'), "ls"}, "-", nullptr, 0,
     rec(std::string(29, 'n'), "ls") + "\n", "typelark: \"" + std::string(29, 'n') + "\" saved in {U}notes.dat\n",
     ""},
};
// clang-format on

class Add : public ::testing::Test {
protected:
    fs::path root;
    std::string exe;
    void SetUp() override
    {
        // A writable array, since mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/tl-add-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root / "bin");
        // Keeps the user's real data folder out of the test. TYPELARK_FILE is cleared too, as a
        // value inherited from the environment would choose another data file.
        setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        unsetenv("TYPELARK_FILE");
        exe = (root / "bin/typelark").string();
        // The string is a member, so this pointer stays valid until TearDown passes null.
        startup_exe_path(exe.c_str());
        old_cwd = fs::current_path();
        // Relative paths in the command lines, such as sub/here.dat, now resolve inside the
        // temporary directory.
        fs::current_path(root);
    }
    void TearDown() override
    {
        // Leaves the temporary directory before it is removed, so the process is not left in a
        // directory that no longer exists.
        fs::current_path(old_cwd);
        startup_exe_path(nullptr);
        add_set_asker(nullptr);
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(root);
    }
    std::string expand(std::string s) const
    {
        const std::string u = (root / "xdg/typelark/").string();
        // Searches from the start after each replacement; this ends because the folder's path
        // holds no {U} itself.
        for (size_t at; (at = s.find("{U}")) != std::string::npos;)
            s.replace(at, 3, u);
        return s;
    }
    using Result = tl::test::Captured;
    // Takes the arguments by value, so adding the program's name leaves the table's row untouched.
    // The name goes in before argv is built and is counted in argc. A fresh Popup for each run
    // keeps one case's state from reaching the next.
    Result run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "typelark");
        std::vector<char*> argv = tl::test::argv_of(args);
        Popup p;
        return tl::test::capture([&](std::FILE* out, std::FILE* err) {
            return startup(p, static_cast<int>(args.size()), argv.data(), out, err);
        });
    }
    fs::path old_cwd;
};

TEST_F(Add, TableOfCommandLines)
{
    const fs::path notes = root / "xdg/typelark/notes.dat";
    for (const AddCase& c : add_cases) {
        SCOPED_TRACE(c.title);
        // Each case starts without the user's folder, so the cases with no file before also test
        // that saving creates it.
        fs::remove_all(root / "xdg");
        if (c.before != "-") {
            fs::create_directories(notes.parent_path());
            std::ofstream(notes, std::ios::binary) << c.before;
        }
        add_set_asker(c.ask ? c.ask : ask_gives_up);
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, expand(c.out));
        EXPECT_EQ(r.err, expand(c.err));
        if (c.after == "-") {
            EXPECT_FALSE(fs::exists(notes));
        } else {
            EXPECT_EQ(slurp(notes), c.after);
        }
        // Never a temporary file left beside it.
        if (fs::exists(notes.parent_path())) {
            // Counts everything in the folder: a leftover beside notes.dat would make 2. The
            // exists check around it is needed because directory_iterator throws on a missing
            // directory.
            EXPECT_EQ(std::distance(fs::directory_iterator(notes.parent_path()), fs::directory_iterator()),
                      fs::exists(notes) ? 1 : 0);
        }
    }
}

// The data file from TYPELARK_FILE, a path as the command line takes it,
// and one that is no file.
TEST_F(Add, WhichDataFile)
{
    // A bare file name lands in the user's folder, while the paths with a slash below are taken
    // from the working directory.
    setenv("TYPELARK_FILE", "snips.dat", 1);
    EXPECT_EQ(run({"--add", "--name", "x", "y"}).status, 0);
    EXPECT_EQ(slurp(root / "xdg/typelark/snips.dat"), rec("x", "y") + "\n");
    unsetenv("TYPELARK_FILE");

    fs::create_directories(root / "sub");
    EXPECT_EQ(run({"--add", "sub/here.dat", "--name", "x", "y"}).status, 0);
    EXPECT_EQ(slurp(root / "sub/here.dat"), rec("x", "y") + "\n");

    Result r = run({"--add", "./sub", "--name", "x", "y"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "\nUnable to open ./sub\n./sub: not a regular file\n");

    // One in a directory that is not there: nothing is made.
    r = run({"--add", "nodir/x.dat", "--name", "x", "y"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "\nUnable to open nodir/x.dat\n");
    EXPECT_FALSE(fs::exists(root / "nodir"));

    // A file that cannot be written is left as it was, and says why.
    std::ofstream(root / "sub/ro.dat") << rec("a", "b") << "\n";
    // Takes write permission from the directory, not from the file, so nothing new can be created
    // beside ro.dat.
    fs::permissions(root / "sub", fs::perms::owner_read | fs::perms::owner_exec);
    r = run({"--add", "sub/ro.dat", "--name", "x", "y"});
    // Restored before the checks, since TearDown could not delete the files in a read-only
    // directory.
    fs::permissions(root / "sub", fs::perms::owner_all);
    // Root is not held back by permission bits, so the refusal can't be expected there.
    if (geteuid() != 0) {
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(slurp(root / "sub/ro.dat"), rec("a", "b") + "\n");
        EXPECT_NE(r.err.find("sub/ro.dat: "), std::string::npos) << r.err;
    }
}

// A control character becomes a caret and the character 64 above it: tab, 9, gives ^I (73), and
// 0x1f gives ^_ (95). CR LF counts as one line end, line ends at the end are dropped, and 0x7f and
// UTF-8 bytes pass unchanged.
TEST(AddCaret, TypedTextToCaretNotation)
{
    const struct {
        std::string raw, stored;
    } cases[] = {
        {"ls -l", "ls -l"},
        {"a^b", "a^^b"},
        {"one\ntwo", "one^Mtwo"},
        {"one\r\ntwo", "one^Mtwo"},
        {"one\rtwo", "one^Mtwo"},
        {"tab\there", "tab^Ihere"},
        {"\x1b[A", "^[[A"},
        {"\x1f", "^_"},
        {"trailing\n\n", "trailing"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\x7f", "\x7f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(add_caret_text(c.raw), c.stored) << c.raw;
}

}  // namespace
