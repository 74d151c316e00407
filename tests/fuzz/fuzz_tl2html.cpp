// tl2html over random data files: every page it writes parses back as the
// HTML it means to write (known tags only, attribute values that cannot
// break out, text with every markup character escaped), the pages chain up,
// and nothing it prints can act on the terminal.
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "export/tl2html.h"
#include "fuzz.h"

namespace {

// clang-format off
std::string pad30(std::string s) { return s.append(30 - std::min<size_t>(30, s.size()), ' '); }

const std::vector<std::string> pieces = {
    "\r\n", "\n", pad30("Name"), pad30("<b>&\""), "http://a.org/x?a=1&b=\"2\"", "gopher ", "ncftp ", "wais ",
    "finger joe@host", "telnet h 23", "joe@x.org", "javascript:alert(1)", "{x.dat}", "\x1b[2J", "\xc2\x9b",
    "\x9b", "\x1a", "<", ">", "&", "\"", "'", " ", "a", std::string(300, 'w'), "\t", "://"};

// The first literal is split after \x9b because a hex escape takes in every hex digit that
// follows, and the 2 would become part of it.
const std::vector<std::string> known = {
    pad30("C1") + "\xc2\x9b" "2J\r\n",
    pad30("Esc") + "\x1b]0;x\x07\r\n",
    pad30("Q") + "\"http://a.org/?a=1&b=\"2\"\r\n",
};
// clang-format on

std::string read_all(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Compared with case, so both spellings are listed where both are accepted. The "<b>" in the
// pieces is not here on purpose: unescaped, it is reported as an unknown tag.
const std::set<std::string> tags = {"html", "head", "meta", "title", "body", "center", "H2", "H3", "H4",
                                    "h4",   "h5",   "p",    "hr",    "ul",   "li",     "a",  "A",  "i"};

// Parses a page; "" when it is sound, else what is wrong. `hrefs` gets the
// unquoted links between pages.
std::string parse(const std::string& page, std::vector<std::string>& hrefs)
{
    // At the top of the loop i is always outside a tag, since the tag branch ends by stepping over
    // the closing ">". Any ">" met here is therefore bare text.
    for (size_t i = 0; i < page.size();) {
        const char c = page[i];
        if (c == '>')
            return "a > outside a tag";
        if (c == '&') {
            bool ok = false;
            for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&copy;"})
                ok = ok || page.compare(i, std::strlen(e), e) == 0;
            if (!ok)
                return "an & that begins no entity";
            // Only the "&" is skipped; the rest of the entity is then read as ordinary text.
            ++i;
            continue;
        }
        if (c != '<') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < page.size() && page[j] == '/')
            ++j;
        // An empty name is refused as well, so "< " and "<!" both end as an unknown tag.
        size_t k = j;
        while (k < page.size() && std::isalnum(static_cast<unsigned char>(page[k])))
            ++k;
        if (!tags.count(page.substr(j, k - j)))
            return "unknown tag " + page.substr(j, k - j);
        if (k < page.size() && page[k] == ' ') {
            // One attribute: HREF="..." or href=value.
            size_t eq = page.find('=', k);
            if (eq == std::string::npos)
                return "attribute without a value";
            // The "=" may have been found beyond the tag. The name then holds other bytes and
            // fails the test: "<p >x=1" gives the name ">x".
            const std::string name = page.substr(k + 1, eq - k - 1);
            if (name != "href" && name != "HREF" && name != "charset")
                return "unknown attribute " + name;
            size_t v = eq + 1;
            if (v < page.size() && page[v] == '"') {
                size_t close = page.find('"', v + 1);
                if (close == std::string::npos)
                    return "unclosed attribute";
                // The value ends at the first quote, so a raw quote inside it shows up later: in
                // HREF="a"b" the scan stops at b, which is not ">", and the tag counts as
                // unclosed.
                const std::string val = page.substr(v + 1, close - v - 1);
                if (val.find_first_of("<>") != std::string::npos)
                    return "markup in a quoted attribute";
                k = close + 1;
            } else {
                size_t e = v;
                while (e < page.size() && page[e] != '>') {
                    const char x = page[e];
                    // Neither "/" nor ":" is accepted, so such a link cannot lead to another
                    // folder or name a scheme.
                    if (!(std::isalnum(static_cast<unsigned char>(x)) || std::strchr(".%_~-", x)))
                        return "unsafe byte in an unquoted link";
                    ++e;
                }
                hrefs.push_back(page.substr(v, e - v));
                k = e;
            }
        }
        if (k >= page.size() || page[k] != '>')
            return "unclosed tag";
        i = k + 1;
    }
    return "";
}

}  // namespace

int main()
{
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char dir[] = "/tmp/fuzz_tl2html-XXXXXX";
    if (!mkdtemp(dir))
        return 2;
    const std::string d = dir;
    fz::Run run("fuzz_tl2html");
    int rc = run.go(
        known,
        [](fz::Rng& r) {
            std::string s;
            // About one file in twenty gets 301 to 600 lines, the others 1 to 20. Pieces hold line
            // ends of their own, so the real number can be higher.
            const uint32_t lines = 1 + (r.one_in(20) ? 300 + r.below(300) : r.below(20));
            for (uint32_t i = 0; i < lines; ++i)
                s += fz::input(r, pieces, 6) + "\r\n";
            return s;
        },
        [&](fz::Rng&, const std::string& data) {
            // The stream is a temporary, closed at the end of this statement, so the data is on
            // disk before run opens the file.
            std::ofstream(d + "/in.dat", std::ios::binary | std::ios::trunc) << data;
            std::string a0 = "tl2html", a1 = d + "/in.dat";
            char* argv[] = {a0.data(), a1.data(), nullptr};
            char* buf = nullptr;
            size_t len = 0;
            FILE* con = open_memstream(&buf, &len);
            const int status = tl::html::run(2, argv, con);
            // buf and len are only settled once the stream is flushed or closed, so closing comes
            // before reading them. The buffer is then ours to free.
            std::fclose(con);
            const std::string said(buf, len);
            std::free(buf);
            run.check(status == 0, "failed: " + said);
            run.check(fz::terminal_safe(said), "printed a control character");
            DIR* dp = opendir(dir);
            std::vector<std::string> names;
            for (dirent* e; (e = readdir(dp));)
                if (std::strstr(e->d_name, ".htm"))
                    names.push_back(e->d_name);
            closedir(dp);
            std::set<std::string> linked;
            for (const std::string& n : names) {
                std::vector<std::string> hrefs;
                const std::string page = read_all(d + "/" + n);
                const std::string bad = parse(page, hrefs);
                run.check(bad.empty(), n + ": " + bad);
                // The size is tested first because size() - 8 would wrap on a shorter page and
                // compare would throw.
                run.check(page.size() >= 8 && page.compare(page.size() - 8, 8, "</html>\n") == 0, n + " unfinished");
                for (const std::string& h : hrefs) {
                    // The link is looked up as written, without decoding any %, so its text must
                    // equal the file's name.
                    run.check(access((d + "/" + h).c_str(), F_OK) == 0, n + " links to a missing page " + h);
                    linked.insert(h);
                }
            }
            // This needs a second pass: a page may be linked from one read after it, so linked is
            // complete only now. A single page needs no link. Deleting the pages keeps them out of
            // the next round's listing.
            for (const std::string& n : names) {
                run.check(names.size() == 1 || linked.count(n), n + " is linked from no page");
                unlink((d + "/" + n).c_str());
            }
        });
    // rmdir removes only an empty folder, so the data file goes first. A failed check exits inside
    // go and leaves the folder in place.
    unlink((d + "/in.dat").c_str());
    rmdir(dir);
    return rc;
}
