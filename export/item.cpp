// One line of a data file as one list item. The name is columns 1-30 and the
// text starts in column 31; the text is tried against a fixed order of rules
// for an Internet address, and the first rule that applies names the word
// that becomes the link. The word finder cuts the line in place, so what
// follows the cut is the rest that is written after the link.
//
// Everything is found on the raw text; only what is written is escaped.
#include <cstring>
#include <string>

#include "export/settings.h"
#include "export/tl2html.h"

namespace tl::html {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool begins_with(const char* text, std::string_view keyword)
{
    for (size_t i = 0; i < keyword.size(); ++i)
        if (text[i] == '\0' || ascii_lower(text[i]) != ascii_lower(keyword[i]))
            return false;
    return true;
}

// A link word's scheme as a browser reads it: leading blanks and controls
// dropped, tabs and line ends inside ignored, case folded.
std::string scheme_of(const char* word)
{
    std::string s;
    const char* p = word;
    while (*p && static_cast<unsigned char>(*p) <= ' ')
        ++p;
    for (; *p && *p != ':'; ++p)
        if (*p != '\t' && *p != '\n' && *p != '\r')
            s += ascii_lower(*p);
    return s;
}

// Schemes that run code in the page when the link is followed.
bool runs_script(const char* word)
{
    std::string s = scheme_of(word);
    return s == "javascript" || s == "vbscript" || s == "data";
}

// Finds the link of the text that starts at line[NAME_COLS]; `q` is the
// rest, or -1. Returns false when the text gives no link.
bool find_link(char* line, std::string& link, int& q)
{
    const int t = NAME_COLS;
    char* text = line + t;
    const int len = static_cast<int>(std::strlen(text));
    // Short texts have no character at the fixed offsets; the end of the
    // text stands in for it, which takes the last word.
    auto at = [&](int off) { return t + (off < len ? off : len); };

    if (const char* u = std::strstr(text, "://")) {
        int w = start(line, static_cast<int>(u - line), q);
        if (runs_script(line + w))
            return false;
        link = line + w;
        return true;
    }
    if (begins_with(text, "gopher ")) {
        link = std::string("gopher://") + (line + start(line, at(11), q));
        return true;
    }
    if (begins_with(text, "ncftp ")) {
        link = std::string("ftp://") + (line + start(line, at(6), q));
        return true;
    }
    if (begins_with(text, "WAIS ")) {
        link = std::string("wais://") + (line + start(line, at(5), q));
        return true;
    }
    if (begins_with(text, "finger ")) {
        char* word = line + start(line, at(11), q);
        std::string user, host;
        if (char* a = std::strchr(word, '@')) {
            user.assign(word, a);
            host = a + 1;
            q = static_cast<int>(a + 1 - line);
        } else {
            // No host named: the link asks the gateway with an empty host.
            user = word;
            q = -1;
        }
        link = std::string(finger_gateway) + "/finger/" + host + "/" + user;
        return true;
    }
    if (begins_with(text, "telnet ")) {
        const int end = t + len;
        int w = start(line, end, q);
        if (line[w] >= '0' && line[w] <= '9' && line[w - 1] == ' ') {
            // "telnet host 23": host and port become host/23.
            line[w - 1] = '/';
            w = start(line, end, q);
        } else {
            const char* b = std::strchr(line + t + 7, ' ');
            q = b ? static_cast<int>(b - line) + 1 : end;
            w = start(line, t + 7, q);
        }
        link = std::string("telnet://") + (line + w);
        return true;
    }
    if (const char* a = std::strchr(text, '@')) {
        // The address is the word that holds the "@", wherever it stands.
        link = std::string("mailto:") + (line + start(line, static_cast<int>(a - line), q));
        return true;
    }
    return false;
}

}  // namespace

int start(char* line, int pos, int& q)
{
    const size_t before = std::strlen(line + pos);
    int s = pos;
    while (line[s] == ' ')
        ++s;
    int e = s;
    while (line[e] != '\0' && line[e] != ' ')
        ++e;
    if (line[e] == ' ')
        line[e] = '\0';
    if (std::strlen(line + pos) < before)
        q = e + 1;
    // Back to the word's start; a word may begin after a double quote. Blanks
    // skipped above are not part of it.
    int r = s;
    while (r > 0 && line[r - 1] != ' ' && line[r - 1] != '"')
        --r;
    return r;
}

int entry(char* line, std::string& out)
{
    out.clear();
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n')
        line[--n] = '\0';
    if (n < NAME_COLS + 1)
        return ENTRY_SHORT;

    std::string name(line, NAME_COLS);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    // A blank before the text stops every backward search for a word there.
    line[NAME_COLS - 1] = ' ';
    const char* text = line + NAME_COLS;
    const auto c0 = static_cast<unsigned char>(text[0]);
    // A text starting with "{{" is no link but an entry that asks (a placeholder).
    const bool to_file = c0 == '{' && text[1] != '{';
    if (to_file || c0 < 32 || c0 > 127) {
        out = "Skipping: " + shown(text) + "\n";
        return ENTRY_SKIPPED;
    }

    const std::string whole = text;
    std::string link;
    int q = -1;
    if (find_link(line, link, q)) {
        out = "<li><A HREF=\"" + html_attr(link) + "\">" + html_text(name) + "</A>";
        if (q >= 0)
            out += "  " + html_text(line + q);
        out += "</li>\n";
    } else {
        // Padded as the raw name would be, so escaping keeps the columns.
        out = "<li>" + html_text(name) + std::string(NAME_COLS - name.size(), ' ') + " [" +
              html_text(whole) + "]</li>\n";
    }
    return ENTRY_ITEM;
}

}  // namespace tl::html
