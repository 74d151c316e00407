// One line of a data file as one list item. The name is display columns 1-30
// (as a UTF-8 terminal counts them), or ends at a TAB in them, and the text
// starts after it (platform/console/record.h); a byte that is not UTF-8 is first turned into the character of its PC
// glyph, so pages are UTF-8 throughout. The text is tried against a fixed order of rules
// for an Internet address, and the first rule that applies names the word
// that becomes the link. The word finder cuts the line in place, so what
// follows the cut is the rest that is written after the link.
//
// Everything is found on the raw text; only what is written is escaped.
#include <cstring>
#include <string>
#include <vector>

#include "export/settings.h"
#include "platform/console/record.h"
#include "platform/console/text.h"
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

// Finds the link of the text that starts at line[t]; `q` is the rest, or
// -1. Returns false when the text gives no link.
bool find_link(char* line, int t, std::string& link, int& q)
{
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
            // "telnet host 23": host and port become host:23, as a telnet
            // address names the port.
            line[w - 1] = ':';
            w = start(line, end, q);
        } else {
            const char* b = std::strchr(line + t + 7, ' ');
            q = b ? static_cast<int>(b - line) + 1 : end;
            w = start(line, t + 7, q);
        }
        link = std::string("telnet://") + (line + w);
        return true;
    }
    // A mail address is the text's first word, with something on both
    // sides of its "@": in "ssh user@host" the "@" is a login, not mail.
    const int w = start(line, t, q);
    const char* word = line + w;
    const char* a = std::strchr(word, '@');
    if (!a || a == word || a[1] == '\0') {
        q = -1;
        return false;
    }
    link = (begins_with(word, "mailto:") ? std::string() : std::string("mailto:")) + word;
    return true;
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

int entry(char* raw, std::string& out)
{
    out.clear();
    size_t n = std::strlen(raw);
    if (n > 0 && raw[n - 1] == '\n')
        raw[--n] = '\0';
    const std::string clean = u8_clean(raw);
    const RecordSplit split = record_split(clean);
    const int t = static_cast<int>(split.text_start);
    if (t >= static_cast<int>(clean.size()))
        return ENTRY_SHORT;
    // The word finder cuts the line in place.
    std::vector<char> buf(clean.begin(), clean.end());
    buf.push_back('\0');
    char* line = buf.data();

    std::string name(line, split.name_end);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    // A blank before the text stops every backward search for a word there.
    line[t - 1] = ' ';
    const char* text = line + t;
    // A control (C0 or C1) cannot begin a text; a character beyond ASCII
    // can. A text starting with "{{" is no link but an entry that asks (a
    // placeholder).
    const char32_t c0 = u8_next(text, 0).cp;
    const bool to_file = c0 == '{' && text[1] != '{';
    if (to_file || c0 < 32 || (c0 >= 0x80 && c0 < 0xA0)) {
        out = "Skipping: " + shown(text) + "\n";
        return ENTRY_SKIPPED;
    }

    const std::string whole = text;
    std::string link;
    int q = -1;
    if (find_link(line, t, link, q)) {
        out = "<li><A HREF=\"" + html_attr(link) + "\">" + html_text(name) + "</A>";
        if (q >= 0)
            out += "  " + html_text(line + q);
        out += "</li>\n";
    } else {
        // Padded to 30 display columns as the raw name, so escaping keeps
        // the columns.
        const int cols = u8_columns(visible(name));
        out = "<li>" + html_text(name) + std::string(cols < NAME_COLS ? NAME_COLS - cols : 0, ' ') + " [" +
              html_text(whole) + "]</li>\n";
    }
    return ENTRY_ITEM;
}

}  // namespace tl::html
