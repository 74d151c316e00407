// The file is read again for each expansion, so that an abbreviation types
// what its entry says now; only the names are kept between, for the kit.
#include "popup/abbrev.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console/record.h"
#include "platform/console/text.h"
#include "platform/kit/kit.h"
#include "popup/win/geometry.h"
#include "popup/win/output.h"
#include "popup/win/placeholder.h"
#include "popup/win/screen.h"

namespace tl {

namespace {

struct AbState {
    Popup* p = nullptr;
    std::string path;
    uint8_t trigger = ';';
    bool all = false;
    std::vector<std::string> names;  // one a line: empty where it is no abbreviation
    bool given = false;
};
AbState ab;

struct AbLine {
    std::string name, text;
};

// The file read a line at a time through stdio: a C++ stream would link in
// the C++ locales, more than half the program's code.
struct AbFile {
    FILE* f;
    char* buf = nullptr;
    size_t cap = 0;
    ~AbFile()
    {
        std::free(buf);
        if (f)
            std::fclose(f);
    }
};

std::vector<AbLine> ab_read(const std::string& path)
{
    std::vector<AbLine> lines;
    AbFile in{std::fopen(path.c_str(), "rb")};
    if (!in.f)
        return lines;
    for (ssize_t n; (n = ::getline(&in.buf, &in.cap, in.f)) > 0;) {
        std::string line(in.buf, static_cast<size_t>(n));
        if (line.back() == '\n')
            line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const RecordSplit r = record_split(line);
        std::string name = line.substr(0, r.name_end);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        lines.push_back({std::move(name), line.substr(r.text_start)});
    }
    return lines;
}

// Abbreviation i's entry as the file has it now: the first line of that name.
bool ab_entry(size_t i, std::string* text)
{
    if (i >= ab.names.size())
        return false;
    for (AbLine& l : ab_read(ab.path))
        if (l.name == ab.names[i]) {
            *text = std::move(l.text);
            return true;
        }
    return false;
}

// With `window`, the kit has the screen frozen for a pop-up: the window is
// fitted onto the terminal as the hotkey's would be.
FinishResult ab_finish(Popup& p, const std::string& text, bool window, std::string* typed)
{
    if (!window)
        return finish_text(p, text, false, typed);
    const SavedCursor was = SaveCursor();
    fixrows();
    fit_popup_begin(p.fit, p.win);
    const FinishResult r = finish_text(p, text, true, typed);
    fit_popup_end(p.fit, p.win);
    RestoreCursor(was);
    return r;
}

AbbrTyped ab_type(size_t i, bool window)
{
    std::string text;
    if (!ab_entry(i, &text) || text.empty() || ph_is_link(text))
        return AbbrTyped::nothing;
    std::string typed;
    switch (ab_finish(*ab.p, text, window, &typed)) {
    case FinishResult::needs_asking:
        return AbbrTyped::needs_window;
    case FinishResult::too_long:
        return AbbrTyped::too_long;
    case FinishResult::abandoned:
        return AbbrTyped::nothing;
    case FinishResult::typed:
        break;
    }
    if (typed.empty())
        return AbbrTyped::nothing;
    if (TSSTUFFKEYBOARD(ab.p->opt.idnum, typed.data(), typed.size()) != 0)
        return AbbrTyped::too_long;
    return AbbrTyped::typed;
}

}  // namespace

bool abbrev_option(const char* value, uint8_t* trigger, bool* all)
{
    uint8_t t = ';';
    bool a = false;
    if (*value != '\0') {
        if (*value++ != '=' || *value == '\0')
            return false;
        if (std::strcmp(value, "all") != 0) {
            if (!abbr_trigger_ok(static_cast<unsigned char>(*value)))
                return false;
            t = static_cast<uint8_t>(*value++);
        }
        if (std::strcmp(value, "all") == 0)
            a = true;
        else if (*value != '\0')
            return false;
    }
    *trigger = t;
    *all = a;
    return true;
}

void abbrev_start(Popup& p)
{
    ab.p = &p;
    ab.path = p.win.fname;
    ab.trigger = p.opt.expand;
    ab.all = p.opt.expand_all;
    abbrev_refresh();
}

void abbrev_refresh()
{
    if (!ab.p)
        return;
    std::vector<std::string> names;
    for (AbLine& l : ab_read(ab.path))
        names.push_back(abbr_name_ok(l.name, ab.trigger) ? std::move(l.name) : std::string());
    if (ab.given && names == ab.names)
        return;
    ab.given = true;
    ab.names = names;
    KitAbbrevs k;
    k.names = std::move(names);
    k.trigger = ab.trigger;
    k.alt_screen = ab.all;
    k.type = ab_type;
    kit_set_abbrevs(k);
}

}  // namespace tl
