// tl2html: what each entry becomes, how pages are named and chained, how the
// input is read, and how every failure ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "export/settings.h"
#include "export/tl2html.h"

namespace fs = std::filesystem;
using namespace tl::html;

namespace {

// A std::string, so the expected links below can be joined with +. It stands before item_cases
// because that table reads it while being initialised, and objects of one source file are
// initialised in the order of their definitions.
const std::string gateway = finger_gateway;

// Pads by bytes, not by columns: "Web" gets 27 blanks. The argument must be at most 30 bytes long,
// as 30 - s.size() is unsigned and would wrap to a huge count. Names with accents or wide
// characters are therefore padded by hand in the table.
std::string pad30(std::string s) { return s.append(30 - s.size(), ' '); }

// ---------------------------------------------------------------- entries

struct ItemCase {
    const char* what;
    std::string line;
    // The value entry has to return: ENTRY_ITEM, ENTRY_SKIPPED or ENTRY_SHORT.
    int kind;
    // All that entry leaves in its output string: the list item, the "Skipping:" message for a
    // skipped line, or nothing for a line that is too short.
    std::string out;
};

// Both forms insert their arguments as they are, so a case that expects escaping passes the
// escaped text, such as R&amp;D.
std::string li_link(const std::string& href, const std::string& name)
{
    return "<li><A HREF=\"" + href + "\">" + name + "</A></li>\n";
}
// An empty rest is not the same as no rest: this form still writes the two blanks after the
// closing tag. That is why some telnet cases pass "" while telnet with a port uses the form above.
std::string li_link(const std::string& href, const std::string& name, const std::string& rest)
{
    return "<li><A HREF=\"" + href + "\">" + name + "</A>  " + rest + "</li>\n";
}

// clang-format off
const std::vector<ItemCase> item_cases = {
    {"URL, then words as the rest", pad30("Web") + "http://example.org/x two words", ENTRY_ITEM,
     li_link("http://example.org/x", "Web", "two words")},
    {"URL not first: the word holding :// alone", pad30("Web") + "see http://a.org", ENTRY_ITEM,
     li_link("http://a.org", "Web")},
    {"URL with & and quotes escaped in the attribute", pad30("Q") + "\"http://a.org/?a=1&b=\"2\"", ENTRY_ITEM,
     li_link("http://a.org/?a=1&amp;b=&quot;2&quot;", "Q")},
    {"script scheme gives no link", pad30("Evil") + "javascript://%0Aalert(1)", ENTRY_ITEM,
     "<li>" + pad30("Evil") + " [javascript://%0Aalert(1)]</li>\n"},
    {"script scheme in mixed case", pad30("Evil") + "JavaScript://%0Aalert(1)", ENTRY_ITEM,
     "<li>" + pad30("Evil") + " [JavaScript://%0Aalert(1)]</li>\n"},
    {"VBScript", pad30("Evil") + "VBScript://msgbox", ENTRY_ITEM,
     "<li>" + pad30("Evil") + " [VBScript://msgbox]</li>\n"},
    {"DATA in capitals", pad30("Evil") + "DATA://text/html,x", ENTRY_ITEM,
     "<li>" + pad30("Evil") + " [DATA://text/html,x]</li>\n"},
    {"script scheme after leading blanks", pad30("Evil") + "   jAvAsCrIpT://x", ENTRY_ITEM,
     "<li>" + pad30("Evil") + " [   jAvAsCrIpT://x]</li>\n"},
    {"script scheme after a quote", pad30("Evil") + "\"JAVASCRIPT://x\"", ENTRY_ITEM,
     "<li>" + pad30("Evil") + " [\"JAVASCRIPT://x\"]</li>\n"},
    {"gopher, keyword in any case", pad30("Gopher") + "GOPHER gopher.example.org menu", ENTRY_ITEM,
     li_link("gopher://gopher.example.org", "Gopher", "menu")},
    {"gopher text shorter than 12: the last word", pad30("G") + "gopher a.b", ENTRY_ITEM,
     li_link("gopher://a.b", "G")},
    {"blanks at the fixed offset: the word after them", pad30("G") + "gopher      a.org", ENTRY_ITEM,
     li_link("gopher://a.org", "G")},
    {"ncftp", pad30("Ftp") + "ncftp ftp.example.org/pub docs", ENTRY_ITEM,
     li_link("ftp://ftp.example.org/pub", "Ftp", "docs")},
    {"WAIS", pad30("Wais") + "wais wais.example.org:210/db", ENTRY_ITEM,
     li_link("wais://wais.example.org:210/db", "Wais")},
    {"finger user@host: host then user, host as rest", pad30("F") + "finger joe@host.org", ENTRY_ITEM,
     li_link(gateway + "/finger/host.org/joe", "F", "host.org")},
    {"finger without @: empty host, no rest", pad30("F") + "finger joeuser", ENTRY_ITEM,
     li_link(gateway + "/finger//joeuser", "F")},
    {"finger: the word at offset 11, where a blank falls", pad30("F") + "finger anna bob@host.org", ENTRY_ITEM,
     li_link(gateway + "/finger/host.org/bob", "F", "host.org")},
    {"telnet host port: host:port, no rest", pad30("T") + "telnet bbs.example.org 23", ENTRY_ITEM,
     li_link("telnet://bbs.example.org:23", "T")},
    {"telnet user@host is no mail address", pad30("T") + "telnet guest@bbs.example.org", ENTRY_ITEM,
     li_link("telnet://guest@bbs.example.org", "T", "")},
    {"telnet host alone: empty rest", pad30("T") + "telnet bbs.example.org", ENTRY_ITEM,
     li_link("telnet://bbs.example.org", "T", "")},
    {"telnet host and words: the words", pad30("T") + "telnet bbs.example.org login guest", ENTRY_ITEM,
     li_link("telnet://bbs.example.org", "T", "login guest")},
    {"mail address first", pad30("Joe") + "joe@x.org office hours", ENTRY_ITEM,
     li_link("mailto:joe@x.org", "Joe", "office hours")},
    {"mail address not first: no link, a command is no address", pad30("Joe") + "write to joe@x.org today",
     ENTRY_ITEM, "<li>" + pad30("Joe") + " [write to joe@x.org today]</li>\n"},
    {"ssh user@host is no mail address", pad30("Ssh") + "ssh user@host", ENTRY_ITEM,
     "<li>" + pad30("Ssh") + " [ssh user@host]</li>\n"},
    {"scp to user@host is no mail address", pad30("Cp") + "scp f.txt me@host:/tmp", ENTRY_ITEM,
     "<li>" + pad30("Cp") + " [scp f.txt me@host:/tmp]</li>\n"},
    {"mailto: already there is not doubled", pad30("Joe") + "mailto:joe@x.org", ENTRY_ITEM,
     li_link("mailto:joe@x.org", "Joe")},
    {"MAILTO: in capitals is not doubled", pad30("Joe") + "MAILTO:joe@x.org ask", ENTRY_ITEM,
     li_link("MAILTO:joe@x.org", "Joe", "ask")},
    {"an @ alone is no address", pad30("At") + "@home later", ENTRY_ITEM, "<li>" + pad30("At") + " [@home later]</li>\n"},
    {"a trailing @ is no address", pad30("At") + "me@ there", ENTRY_ITEM, "<li>" + pad30("At") + " [me@ there]</li>\n"},
    {"plain text, name padded to 30", pad30("Home") + "1 Main Street", ENTRY_ITEM,
     "<li>" + pad30("Home") + " [1 Main Street]</li>\n"},
    {"name filling all 30 columns stays whole, text from column 31", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123http://a.org",
     ENTRY_ITEM, li_link("http://a.org", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123")},
    {"markup escaped, padding by the raw name", pad30("AT&T") + "<script>x</script>", ENTRY_ITEM,
     "<li>AT&amp;T" + std::string(26, ' ') + " [&lt;script&gt;x&lt;/script&gt;]</li>\n"},
    {"name and rest escaped in a link item", pad30("<b>") + "http://a.org R&D", ENTRY_ITEM,
     li_link("http://a.org", "&lt;b&gt;", "R&amp;D")},
    {"link entry skipped", pad30("Phones") + "{phones.dat,1,1,80,25}", ENTRY_SKIPPED,
     "Skipping: {phones.dat,1,1,80,25}\n"},
    {"placeholder first: no link, written as it stands", pad30("Ssh") + "{{cmd}} -p {{port:22}} <x>", ENTRY_ITEM,
     "<li>" + pad30("Ssh") + " [{{cmd}} -p {{port:22}} &lt;x&gt;]</li>\n"},
    {"control character skipped, shown in caret notation", pad30("Esc") + "\x1b[2Jgone", ENTRY_SKIPPED,
     "Skipping: ^[[2Jgone\n"},
    {"a text may begin beyond ASCII", pad30("E") + "\xc3\xa9t\xc3\xa9", ENTRY_ITEM,
     "<li>" + pad30("E") + " [\xc3\xa9t\xc3\xa9]</li>\n"},
    // Names counted in the columns a terminal shows: é is one, 日 two, a
    // combining mark none; the text starts after the thirtieth.
    {"accented name padded by columns", "Caf\xc3\xa9" + std::string(26, ' ') + "caf\xc3\xa9 au lait", ENTRY_ITEM,
     "<li>Caf\xc3\xa9" + std::string(26, ' ') + " [caf\xc3\xa9 au lait]</li>\n"},
    {"wide name padded by columns", "\xe6\x97\xa5\xe6\x9c\xac" + std::string(26, ' ') + "Nihon", ENTRY_ITEM,
     "<li>\xe6\x97\xa5\xe6\x9c\xac" + std::string(26, ' ') + " [Nihon]</li>\n"},
    {"combining mark in the name", "Cafe\xcc\x81" + std::string(26, ' ') + "x", ENTRY_ITEM,
     "<li>Cafe\xcc\x81" + std::string(26, ' ') + " [x]</li>\n"},
    {"wide character across columns 30 and 31 belongs to the name", std::string(29, 'n') + "\xe6\x97\xa5text",
     ENTRY_ITEM, "<li>" + std::string(29, 'n') + "\xe6\x97\xa5 [text]</li>\n"},
    {"wide name and a link", "\xe6\x97\xa5\xe6\x9c\xac" + std::string(26, ' ') + "http://a.org/\xc3\xa9 docs", ENTRY_ITEM,
     li_link("http://a.org/\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "docs")},
    {"bytes that are not UTF-8 become their glyphs", "Caf\x82" + std::string(26, ' ') + "caf\x82 \xb3", ENTRY_ITEM,
     "<li>Caf\xc3\xa9" + std::string(26, ' ') + " [caf\xc3\xa9 \xe2\x94\x82]</li>\n"},
    {"a name of 30 columns ending in accents, text from column 31", std::string(28, 'n') + "\xc3\xa9\xc3\xa9" + "x",
     ENTRY_ITEM, "<li>" + std::string(28, 'n') + "\xc3\xa9\xc3\xa9 [x]</li>\n"},
    {"C1 control skipped, shown as its bytes", pad30("C1") + "\xc2\x9b" "2J", ENTRY_SKIPPED,
     "Skipping: \\xC2\\x9B2J\n"},
    {"a byte that is not UTF-8 is its glyph, not a C1 control", pad30("PC") + "\x9b" "2J caf\x82", ENTRY_ITEM,
     "<li>" + pad30("PC") + " [\xc2\xa2" "2J caf\xc3\xa9]</li>\n"},
    // No control character reaches a page as it is: in the name and the text
    // it is shown as the messages show it, in an address percent-encoded.
    {"escape in the name shown, padded as shown", "\x1b[31mRed" + std::string(22, ' ') + "text", ENTRY_ITEM,
     "<li>^[[31mRed" + std::string(21, ' ') + " [text]</li>\n"},
    {"controls inside a text shown", pad30("Bell") + "ring\x07 \x7f del", ENTRY_ITEM,
     "<li>" + pad30("Bell") + " [ring^G ^? del]</li>\n"},
    {"C1 control in the name shown as its bytes", "A\xc2\x9b" "2J" + std::string(26, ' ') + "t", ENTRY_ITEM,
     "<li>A\\xC2\\x9B2J" + std::string(19, ' ') + " [t]</li>\n"},
    {"controls in a link's name, rest and address", "\x1b]0;x\x07" + std::string(24, ' ') + "http://a.org/\x1b[m \x1b[2J",
     ENTRY_ITEM, li_link("http://a.org/%1B[m", "^[]0;x^G", "^[[2J")},
    {"UTF-8 name only: too short", "Caf\xc3\xa9" + std::string(26, ' ') + "\n", ENTRY_SHORT, ""},
    {"31 characters with the LF: too short", pad30("Name") + "\n", ENTRY_SHORT, ""},
};
// clang-format on

TEST(Tl2htmlEntry, EachTextGivesItsItem)
{
    for (const ItemCase& c : item_cases) {
        // Zero-filled and one byte longer than the longest piece, so a NUL follows the text
        // whatever its length.
        char line[PIECE_MAX + 1] = {};
        // Has to come before the copy, which would otherwise run past the buffer. A failed ASSERT
        // leaves the test, so the remaining cases are not run.
        ASSERT_LE(c.line.size(), size_t(PIECE_MAX)) << c.what;
        std::memcpy(line, c.line.data(), c.line.size());
        // Fresh for each case, so the comparison sees only what this one call produced.
        std::string out;
        EXPECT_EQ(entry(line, out), c.kind) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
    }
}

// ---------------------------------------------------------------- names

struct NameCase {
    // An empty outfile means that no output name was given and the first page is named after the
    // input. The continuation is the name built for number 0.
    std::string input, outfile, first, continuation;
};

TEST(Tl2htmlNames, FirstAndContinuationPages)
{
    // The base is cut so that the name stays short: five characters without a directory
    // (phone000), four after one (phon000). A dot in a directory or at the start of a name begins
    // no extension, a blank ends the base, and an extension is cut to three characters, so
    // page.html continues in page000.htm.
    const NameCase cases[] = {
        {"phone.dat", "", "phone.htm", "phone000.htm"},
        {"../data/phone.dat", "", "../data/phone.htm", "../data/phon000.htm"},
        {"v1.2/phone.dat", "", "v1.2/phone.htm", "v1.2/phon000.htm"},
        {"notes", "", "notes.htm", "notes000.htm"},
        {"a.b.c", "", "a.htm", "a000.htm"},
        {".notes.dat", "", ".notes.htm", ".note000.htm"},
        {"x.dat", "Web/Phone.HTM", "Web/Phone.HTM", "Web/Phon000.HTM"},
        {"x.dat", "page.html", "page.html", "page000.htm"},
        {"x.dat", "my.dir/index", "my.dir/index", "my.dir/inde000.htm"},
        {"x.dat", "a b.htm", "a b.htm", "a000.htm"},
    };
    for (const NameCase& c : cases) {
        // An output name is used exactly as given, without an extension being added: my.dir/index
        // stays as it is.
        std::string first = c.outfile.empty() ? default_page(c.input) : c.outfile;
        EXPECT_EQ(first, c.first) << c.input << " " << c.outfile;
        std::string dir, base, ext;
        // The continuation is built from the parts of the first page's name, not from the input's,
        // so an output name given by the user also decides the directory and extension of later
        // pages.
        page_parts(first, dir, base, ext);
        EXPECT_EQ(continuation_name(dir, base, 0, ext), c.continuation) << c.input << " " << c.outfile;
    }
}

// ---------------------------------------------------------------- runs

struct TempDir {
    // Without a trailing slash; the / operator below adds it.
    std::string path;
    TempDir()
    {
        // mkdtemp writes the final name over the X's in this string's own buffer, so t holds the
        // directory's real name once the call has returned. If the call fails, path stays empty.
        std::string t = (fs::temp_directory_path() / "tl2html-XXXXXX").string();
        path = mkdtemp(t.data()) ? t : std::string();
    }
    ~TempDir()
    {
        // The error_code overload reports a failure instead of throwing, as an exception must not
        // leave a destructor. Symbolic links in the tree are removed themselves and not followed.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Since / binds tighter than +, t / "none.dat" + "\n" is the full path followed by a line
    // feed, which the expected messages below rely on.
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The temporary stream is closed at the end of the statement, so the data is in the file before
// the caller goes on. An existing file is truncated, and binary mode keeps CR LF and Ctrl-Z as
// given.
void write_file(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// A file that cannot be opened reads as an empty string, just like an empty one. Tests that care
// about the difference look at the file itself.
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Covers from up to but not including to, so entries(0, 251) ends with Name0250 and "text 250".
// The number has leading zeros in the name but none in the text, and each line ends in CR LF.
std::string entries(int from, int to)
{
    std::string s;
    for (int i = from; i < to; ++i) {
        // Just large enough for any int: four letters, up to eleven characters for the number with
        // its sign, and the NUL.
        char name[16];
        std::snprintf(name, sizeof name, "Name%04d", i);
        s += pad30(name) + "text " + std::to_string(i) + "\r\n";
    }
    return s;
}

// The return value of run and everything it wrote to the stream it was given for messages.
struct Result {
    int status;
    std::string con;
};

// Calls run inside the test process with a memory stream in place of the console. Taking args by
// value lets the program name be put in front without touching the caller's list.
Result tl2html(std::vector<std::string> args)
{
    // Has to happen before argv is built and the arguments are counted: run gets the program name
    // as its first argument, as main would.
    args.insert(args.begin(), "tl2html");
    std::vector<char*> argv = tl::test::argv_of(args);
    char* buf = nullptr;
    size_t len = 0;
    FILE* con = open_memstream(&buf, &len);
    int status = run(static_cast<int>(args.size()), argv.data(), con);
    // buf and len are only sure to be up to date after a flush or close, so the stream is closed
    // before they are read.
    std::fclose(con);
    Result r{status, std::string(buf, len)};
    // The buffer of open_memstream belongs to the caller; r already holds its own copy.
    std::free(buf);
    return r;
}

// The block printed for one page, numbers right-aligned in twelve columns: 250 is preceded by nine
// blanks. A run over several pages prints one block for each, with that page's own numbers and not
// a running total.
std::string counts(long read, const std::string& in, long written, const std::string& page)
{
    // Room for two paths of full length and the words around them; snprintf would cut a longer
    // text short.
    char buf[PATH_MAX * 3];
    std::snprintf(buf, sizeof buf, "\n%12ld records read from %s\n%12ld records written to %s\n", read, in.c_str(),
                  written, page.c_str());
    return buf;
}

// The search goes on one character after the start of the last match, so overlapping matches count
// too: "aa" is found twice in "aaa".
size_t occurrences(const std::string& s, const std::string& what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

bool ends_with(const std::string& s, const std::string& tail)
{
    // The length is compared first because the subtraction is unsigned: with a tail longer than s
    // it would wrap, and compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The last bytes of a finished page. Tests look for them to tell a page that was properly closed
// from one that was broken off, also after a failure.
const std::string page_end = "\n\n\n</center></body>\n</html>\n";
// What run prints before anything else, even when it is called without arguments and ends with the
// usage.
const std::string banner = "\nTL2HTML Version 1.00\n(c) 2026 The Typelark developers <typelark@example.org>\n\n";

TEST(Tl2htmlChain, Exactly250EntriesGiveOnePage)
{
    TempDir t;
    // Exactly a full page: a second page may only be started by an entry that needs it, not by the
    // 250th having been written.
    write_file(t / "phone.dat", entries(0, 250));
    Result r = tl2html({t / "phone.dat"});
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, so a second block of counts or any stray message fails the
    // test.
    EXPECT_EQ(r.con, banner + counts(250, t / "phone.dat", 250, t / "phone.htm"));
    std::string page = read_file(t / "phone.htm");
    EXPECT_EQ(occurrences(page, "<li>Name"), 250u);
    EXPECT_EQ(page.find("Continued"), std::string::npos);
    EXPECT_FALSE(fs::exists(t / "phon000.htm"));
}

TEST(Tl2htmlChain, Entry251StartsPage2WithBackLink)
{
    TempDir t;
    write_file(t / "phone.dat", entries(0, 251));
    Result r = tl2html({t / "phone.dat"});
    EXPECT_EQ(r.status, 0);
    // Two blocks, 250 and 1. The second page counts from zero again.
    EXPECT_EQ(r.con, banner + counts(250, t / "phone.dat", 250, t / "phone.htm") +
                         counts(1, t / "phone.dat", 1, t / "phon000.htm"));
    std::string p1 = read_file(t / "phone.htm");
    // The link to page 2 belongs to the list and comes after the last entry but before the list is
    // closed; the footer follows it.
    EXPECT_TRUE(ends_with(p1, "<li>" + pad30("Name0249") +
                                  " [text 249]</li>\n"
                                  "<p><li><H4><a href=phon000.htm>Continued on page 2</a>.</H4></li>\n</ul>\n"
                                  "<center><hr><h4>Converted from Typelark data with TL2HTML v1.00</h4><p>\n"
                                  "<h5>&copy; 2026 The Typelark developers <a href=\"mailto:typelark@example.org\">"
                                  "<i>typelark@example.org</i></a></h5>" +
                                  page_end))
        << p1;
    std::string p2 = read_file(t / "phon000.htm");
    // The entry after the link is Name0250 because numbering starts at 0: it is the 251st. No line
    // feed stands between the back link and this first entry.
    EXPECT_NE(p2.find("<p>Page 2<p><hr></center>\n<ul>\n"
                      "<li><H4><a href=phone.htm>Back to page 1</a>.</h4></li>"
                      "<li>" +
                      pad30("Name0250") + " [text 250]</li>\n\n</ul>"),
              std::string::npos)
        << p2;
}

TEST(Tl2htmlChain, ExistingContinuationFileIsNeverOverwritten)
{
    TempDir t;
    write_file(t / "phone.dat", entries(0, 251));
    // Takes the name the second page would get first. The number then goes up until a name is
    // free, here to 001, and the link on page 1 has to carry the name really used.
    write_file(t / "phon000.htm", "keep me");
    Result r = tl2html({t / "phone.dat"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(t / "phon000.htm"), "keep me");
    EXPECT_NE(read_file(t / "phone.htm").find("<a href=phon001.htm>Continued on page 2</a>"), std::string::npos);
    EXPECT_NE(read_file(t / "phon001.htm").find("<p>Page 2<p>"), std::string::npos);
}

TEST(Tl2htmlChain, DirectoryInOutputNameLinksBesideThePage)
{
    TempDir t;
    fs::create_directory(t / "web");
    write_file(t / "phone.dat", entries(0, 251));
    Result r = tl2html({t / "phone.dat", t / "web/phone.htm"});
    EXPECT_EQ(r.status, 0);
    // The message names the page with its directory, while the links below hold the bare file
    // name. Both pages lie in the same directory, so a link with web/ in it would lead to
    // web/web/.
    EXPECT_NE(r.con.find("records written to " + t / "web/phon000.htm\n"), std::string::npos) << r.con;
    EXPECT_NE(read_file(t / "web/phone.htm").find("<a href=phon000.htm>Continued on page 2</a>"), std::string::npos);
    EXPECT_NE(read_file(t / "web/phon000.htm").find("<a href=phone.htm>Back to page 1</a>"), std::string::npos);
}

TEST(Tl2htmlChain, EmptyInputGivesOneEmptyPage)
{
    TempDir t;
    write_file(t / "empty.dat", "");
    Result r = tl2html({t / "empty.dat"});
    EXPECT_EQ(r.status, 0);
    // No records is no failure: the counts are printed as 0 and 0 and the page is written with an
    // empty list.
    EXPECT_EQ(r.con, banner + counts(0, t / "empty.dat", 0, t / "empty.htm"));
    std::string page = read_file(t / "empty.htm");
    EXPECT_NE(page.find("<p>Page 1<p><hr></center>\n<ul>\n\n</ul>\n"), std::string::npos) << page;
    EXPECT_TRUE(ends_with(page, page_end));
}

// The continuation's path is two characters longer than the first page's:
// with the first one PATH_MAX - 2 long, only the second is refused.
TEST(Tl2htmlChain, PageThatCannotBeCreatedLeavesEarlierPagesComplete)
{
    TempDir t;
    write_file(t / "phone.dat", entries(0, 300));
    std::string dir = t.path;
    // The length the directory needs so that adding "/phone.htm" gives PATH_MAX - 2.
    // "/phon000.htm" then makes it PATH_MAX, which leaves no room for the closing NUL.
    const size_t want = PATH_MAX - 2 - std::strlen("/phone.htm");
    while (dir.size() < want) {
        // One round adds a slash and n characters, so the slash is taken off what remains. Pieces
        // stop at 200 to stay below the usual limit of 255 for one name.
        size_t n = std::min<size_t>(200, want - dir.size() - 1);
        // One character is left to add, which would be a slash with no name after it. Dropping a
        // character leaves two, and the next round fills them with "/d".
        if (n == 0) {
            dir.pop_back();
            continue;
        }
        dir += "/" + std::string(n, 'd');
    }
    ASSERT_EQ(dir.size(), want);
    fs::create_directories(dir);
    const std::string first = dir + "/phone.htm";
    Result r = tl2html({t / "phone.dat", first});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.con, "\nUnable to create " + dir + "/phon000.htm\n"));
    std::string page = read_file(first);
    EXPECT_EQ(occurrences(page, "<li>Name"), 250u);
    // The link may only be written once the next page exists. As it could not be created, page 1
    // ends without one but is still closed properly.
    EXPECT_EQ(page.find("Continued"), std::string::npos);
    EXPECT_TRUE(ends_with(page, page_end));
}

// ---------------------------------------------------------------- failures

TEST(Tl2htmlFailure, NoInputGivesTheUsage)
{
    // argv then holds nothing but the program name.
    Result r = tl2html({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.con, banner +
                         "\nTL2HTML infile [outfile]\n\nConvert Typelark data file to html file for use as a local\n"
                         "file with Netscape, Mosaic, lynx, and other web browsers.\n");
}

TEST(Tl2htmlFailure, EachEndsWithItsMessage)
{
    TempDir t;
    write_file(t / "phone.dat", entries(0, 3));
    fs::create_directory(t / "dir.dat");
    // The name alone is PATH_MAX long, so the path is too long wherever the temporary directory
    // lies.
    const std::string too_long = t.path + "/" + std::string(PATH_MAX, 'x');
    struct {
        const char* what;
        std::vector<std::string> args;
        // The end of the output, not all of it: whatever was printed before the failure is left
        // out of the comparison.
        std::string message;
    } cases[] = {
        {"missing input", {t / "none.dat"}, "\nUnable to open " + t / "none.dat" + "\n"},
        {"directory as input", {t / "dir.dat"}, "\nUnable to open " + t / "dir.dat" + "\n"},
        {"input path beyond PATH_MAX", {too_long}, "\nUnable to open " + too_long + "\n"},
        {"first page in a missing directory",
         {t / "phone.dat", t / "no/phone.htm"},
         "\nUnable to create " + t / "no/phone.htm" + "\n"},
        {"first page is the input",
         {t / "phone.dat", t / "./phone.dat"},
         "\nUnable to create " + t / "./phone.dat" + ": it is the input file\n"},
        {"page that cannot be written", {t / "phone.dat", "/dev/full"}, "\nUnable to write /dev/full\n"},
        {"input that cannot be read", {"/proc/self/mem", t / "mem.htm"}, "\nUnable to read /proc/self/mem\n"},
    };
    // "./phone.dat" is a second spelling of the input, so comparing the two names as text would
    // not catch it. /dev/full opens but fails each write with "no space left", and /proc/self/mem
    // opens but cannot be read at its start, where nothing is mapped.
    for (auto& c : cases) {
        Result r = tl2html(c.args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_TRUE(ends_with(r.con, c.message)) << c.what << ": " << r.con;
    }
    // Checked after all the runs, among them the one that named the input as its own page: a
    // refusal that came after the file was truncated would show here.
    EXPECT_EQ(read_file(t / "phone.dat"), entries(0, 3));
    // A read error still closes the page begun before it, although the run returns 1.
    EXPECT_TRUE(ends_with(read_file(t / "mem.htm"), page_end));
}

// ---------------------------------------------------------------- links

// A symbolic link at the first page's name, in a directory anyone may write
// to: the user's own link is followed and kept, someone else's is replaced
// by the page and the file it points at stays as it was.
TEST(Tl2htmlLinks, FirstPageGoesWhereItsNameSays)
{
    TempDir t;
    // mkdtemp makes the directory for its owner alone. It is opened to all here but without the
    // sticky bit, so the kernel's own protection of links in sticky directories stays out of play.
    ASSERT_EQ(chmod(t.path.c_str(), 0777), 0);
    write_file(t / "phone.dat", entries(0, 3));
    struct {
        const char* what;
        // Whether the link is handed to another user before the run.
        bool others;
        // Where the page must end up: in the file the link points at, with the link kept, or at
        // the link's own name, with the link gone.
        bool page_at_target;
    } cases[] = {
        {"the user's own link", false, true},
        {"another user's link", true, false},
    };
    for (auto& c : cases) {
        // Only root may give a link away. The first case needs no such right and runs for any
        // user.
        if (c.others && geteuid() != 0) {
            std::printf("another user's link needs root to plant it; not checked\n");
            continue;
        }
        const std::string target = t / "target", link = t / "phone.htm";
        write_file(target, "kept\n");
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        if (c.others) {
            // lchown changes the link itself; chown would follow it and change the owner of the
            // target.
            ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
        }
        Result r = tl2html({t / "phone.dat"});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.con;
        struct stat st {};
        // lstat looks at the name and does not follow it; stat would report a regular file in both
        // cases.
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.page_at_target) << c.what;
        const std::string page = read_file(c.page_at_target ? target : link);
        EXPECT_TRUE(ends_with(page, page_end)) << c.what;
        EXPECT_EQ(occurrences(page, "<li>Name"), 3u) << c.what;
        if (!c.page_at_target) {
            EXPECT_EQ(read_file(target), "kept\n") << c.what;
        }
        // Both names are used again by the next case, where symlink would fail on a link still in
        // place.
        unlink(link.c_str());
        unlink(target.c_str());
    }
    // No working file may stay behind in either case. Searching backwards from position 0 can only
    // match at the start of the name, so this tests for a prefix.
    for (const auto& e : fs::directory_iterator(t.path))
        EXPECT_EQ(e.path().filename().string().rfind(".tl2html-", 0), std::string::npos) << e.path();
}

// A FIFO at the first page's name would block the open until someone read
// it: it is refused at once and stays as it was.
TEST(Tl2htmlLinks, AFifoAtTheFirstPageIsRefusedWithoutWaiting)
{
    TempDir t;
    write_file(t / "phone.dat", entries(0, 3));
    ASSERT_EQ(mkfifo((t / "phone.htm").c_str(), 0666), 0);
    // The run gets a process of its own, as a blocked open would hang the test program with it.
    // SIGALRM kills the child, which the parent sees as an end that was no exit.
    pid_t pid = fork();
    if (pid == 0) {
        alarm(5);  // a run that blocks dies here
        Result r = tl2html({t / "phone.dat"});
        // _exit skips the destructors, so the child does not remove the directory the parent still
        // checks. The result travels in the exit status because a failed expectation in the child
        // would not reach the parent.
        _exit(r.status == 1 && ends_with(r.con, "\nUnable to create " + t / "phone.htm" + ": it is no regular file\n")
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "tl2html blocked on the FIFO";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st {};
    ASSERT_EQ(lstat((t / "phone.htm").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Another user's link in a sticky directory (as /tmp is): the kernel keeps
// it from being followed. Whoever may remove it (root, the directory's
// owner) gets the page in its place; anyone else is told why not. The file
// it points at stays as it was.
TEST(Tl2htmlLinks, AnotherUsersLinkInAStickyDirectory)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant another user's link";
    }
    // Two different users, neither of them root: the one running must own neither the link nor the
    // directory, or the sticky bit would let him remove the link.
    constexpr uid_t NOBODY = 65534, OTHER = 65533;
    struct {
        const char* what;
        uid_t runs_as;
        // The mode of the shared directory; the leading 1 in 01777 is the sticky bit.
        mode_t mode;
        int status;
        bool replaced;
    } cases[] = {
        {"root replaces it", 0, 01777, 0, true},
        {"a user who cannot remove it is told why", NOBODY, 01777, 1, false},
        {"without the sticky bit a user replaces it", NOBODY, 0777, 0, true},
    };
    for (auto& c : cases) {
        TempDir t;
        // Without this the other user could not even reach the shared directory, as mkdtemp lets
        // only the owner in.
        ASSERT_EQ(chmod(t.path.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((t / "shared").c_str(), 0777), 0);
        // The mode given to mkdir is reduced by the umask, so the exact bits are set afterwards.
        ASSERT_EQ(chmod((t / "shared").c_str(), c.mode), 0);
        write_file(t / "shared/phone.dat", entries(0, 3));
        ASSERT_EQ(chmod((t / "shared/phone.dat").c_str(), 0644), 0);
        const std::string target = t / "target", link = t / "shared/phone.htm";
        write_file(target, "kept\n");
        // Anyone may write to the target, so its own permissions do not protect it: if it is
        // unchanged at the end, the link was not followed.
        ASSERT_EQ(chmod(target.c_str(), 0666), 0);
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), OTHER, OTHER), 0);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // The group goes first, as after setuid the process no longer has the right to change
            // it. Status 99 keeps a failure here apart from the 0 and 1 that run returns.
            if (c.runs_as != 0 && (setgid(c.runs_as) != 0 || setuid(c.runs_as) != 0))
                _exit(99);
            Result r = tl2html({t / "shared/phone.dat"});
            (void)!write(out[1], r.con.data(), r.con.size());
            // Leaves without running destructors, so the directory stays for the parent's checks.
            _exit(r.status);
        }
        // The parent must close its copy of the writing end, or the loop below would never see the
        // end of the data.
        close(out[1]);
        std::string con;
        char buf[4096];
        // Read to the end before waiting: a child whose output filled the pipe would block in
        // write while the parent waited for it to exit.
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            con.append(buf, static_cast<size_t>(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.what << ": " << con;
        struct stat st {};
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), !c.replaced) << c.what;
        if (c.replaced) {
            EXPECT_EQ(occurrences(read_file(link), "<li>Name"), 3u) << c.what;
        } else {
            // The message has to give the reason, since the name alone would not tell the user why
            // a directory open to all refuses the page.
            EXPECT_TRUE(ends_with(con, "\nUnable to create " + link +
                                           ": another user's link is there, and the directory lets only its "
                                           "owner remove it\n"))
                << c.what << ": " << con;
        }
        EXPECT_EQ(read_file(target), "kept\n") << c.what;
        // Working files would lie beside the page, so the shared directory is the one searched.
        for (const auto& e : fs::directory_iterator(t / "shared"))
            EXPECT_EQ(e.path().filename().string().rfind(".tl2html-", 0), std::string::npos) << e.path();
    }
}

// ---------------------------------------------------------------- reading

TEST(Tl2htmlRead, TextModeDropsCrAndStopsAtCtrlZ)
{
    TempDir t;
    // Four entries, of which three are read: the CR inside "te\rxt" vanishes and gives "text", the
    // line in braces is read but not written, and Ctrl-Z ends the input before C.
    write_file(t / "in.dat", pad30("A") + "te\rxt\r\n" + pad30("B") + "lf only\n" + pad30("L") + "{x.dat}\r\n" +
                                 "\x1a" + pad30("C") + "after the end\r\n");
    Result r = tl2html({t / "in.dat"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.con, banner + "Skipping: {x.dat}\n" + counts(3, t / "in.dat", 2, t / "in.htm"));
    std::string page = read_file(t / "in.htm");
    // The list is compared from its start to its end, so the skipped entry must leave no trace in
    // the page.
    EXPECT_NE(page.find("<ul>\n<li>" + pad30("A") + " [text]</li>\n<li>" + pad30("B") + " [lf only]</li>\n\n</ul>"),
              std::string::npos)
        << page;
}

// The end of the input, however it comes: a last line without its LF is a
// line, CRs alone after the last LF are none, a Ctrl-Z inside a line ends
// the input right there.
TEST(Tl2htmlRead, TheInputEndsWhereverItStops)
{
    // In the third row the CRs are followed by an LF and so form an empty line: it is read but too
    // short to be written, giving 2 and 1. In the fourth, "te" is still an entry and B is never
    // reached.
    const struct {
        std::string in;
        long read, written;
    } cases[] = {
        {pad30("A") + "text", 1, 1},
        {pad30("A") + "text\r\n\r", 1, 1},
        {pad30("A") + "text\r\n\r\r\n", 2, 1},
        {pad30("A") + "te\x1axt\r\n" + pad30("B") + "more\r\n", 1, 1},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        TempDir t;
        write_file(t / "in.dat", c.in);
        Result r = tl2html({t / "in.dat"});
        EXPECT_EQ(r.status, 0);
        // Compared whole, which also shows that a line too short to be an entry is passed over
        // without a "Skipping:" message.
        EXPECT_EQ(r.con, banner + counts(c.read, t / "in.dat", c.written, t / "in.htm"))
            << testing::PrintToString(c.in);
    }
}

// A line is one entry however long it is: nothing of it is read as an
// entry of its own, and a character is never cut.
TEST(Tl2htmlRead, ALongLineIsOneEntryWhole)
{
    for (size_t len : {225u, 226u, 4096u, 4097u, 100000u})
        for (const std::string& fill : {std::string("x"), std::string("\xc3\xa9")}) {
            TempDir t;
            std::string text;
            // Adds whole characters only, so with the two-byte é an odd length is passed by one
            // byte: 225 becomes 226. The character thus falls differently on any block edge than
            // the single-byte x.
            while (text.size() < len)
                text += fill;
            write_file(t / "in.dat", pad30("Long") + text + "\r\n" + pad30("Next") + "short\r\n");
            Result r = tl2html({t / "in.dat"});
            EXPECT_EQ(r.status, 0);
            // Two records read and two written: a long line taken in pieces as several entries
            // would raise both numbers.
            EXPECT_NE(r.con.find(counts(2, t / "in.dat", 2, t / "in.htm")), std::string::npos) << len;
            std::string page = read_file(t / "in.htm");
            EXPECT_NE(page.find("<ul>\n<li>" + pad30("Long") + " [" + text + "]</li>\n<li>" + pad30("Next") +
                                " [short]</li>\n\n</ul>"),
                      std::string::npos)
                << len << " bytes of " << fill;
        }
}

TEST(Tl2htmlRead, HeaderShowsTitleAndModificationTime)
{
    // The header shows local time, while the times below are set from UTC by timegm. The zone has
    // to be fixed before the run, which happens in this same process, for the two to agree.
    setenv("TZ", "UTC", 1);
    tzset();
    TempDir t;
    // The & must be escaped in the title and heading but stay as it is in the file name and the
    // messages.
    const std::string in = t / "a&b.dat";
    write_file(in, "");
    struct {
        int year, mon, day, hour, min;
        const char* shown;
    } cases[] = {
        {1995, 6, 30, 23, 59, "1995/6/30   23:59"},
        {2000, 1, 2, 3, 4, "2000/1/2   3:04"},
        {2026, 12, 22, 14, 0, "2026/12/22   14:00"},
    };
    for (auto& c : cases) {
        struct tm tm {};
        // struct tm counts years from 1900 and months from 0, so June 1995 is stored as 95 and 5.
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.mon - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.min;
        // Access and modification time are set alike; the header shows the latter.
        struct timespec times[2] = {{timegm(&tm), 0}, {timegm(&tm), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, in.c_str(), times, 0), 0);
        // From the second round on the page of the round before is already there and is written
        // anew.
        Result r = tl2html({in});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.con.find("records read from " + in + "\n"), std::string::npos);
        std::string page = read_file(t / "a&b.htm");
        const std::string title = html_text(in);
        // Month, day and hour are shown without a leading zero but minutes with two digits, as in
        // "2000/1/2   3:04". Everything before the list is compared, so nothing else may appear in
        // the header.
        EXPECT_EQ(page.substr(0, page.find("<ul>")),
                  "<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Typelark " + title +
                      "</title>\n</head>\n<body>\n"
                      "<center><H2>Typelark data: " +
                      title + "</H2>\n\n<H3>" + c.shown + "</H3>\n<p>Page 1<p><hr></center>\n")
            << c.shown;
    }
}

}  // namespace
