// Placeholders are found in one pass from left to right, together with the
// caret notation, so that a caret always pairs with the character after it
// (caret and "{" is Esc, as it always was) and a pair that ends the text
// ends it before any later placeholder. Everything that is not a valid
// placeholder is text, so that texts written before placeholders existed
// type as they did, unless they hold "{{name}}" or "\{{".
#include "popup/win/placeholder.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <utf8proc.h>

#include "platform/console/text.h"

namespace tl {

namespace {

struct Builtin {
    const char* name;
    PhBuiltin kind;
};

constexpr Builtin ph_builtins[] = {
    {"date", PhBuiltin::date},
    {"time", PhBuiltin::time},
    {"clipboard", PhBuiltin::clipboard},
    {"cwd", PhBuiltin::cwd},
};

// The words of another tool's template that stand alone between braces:
// in an entry that holds that template's other "{{", they are its own.
constexpr std::string_view ph_template_words[] = {"end", "else", "break", "continue"};

bool ph_letter(std::string_view text, size_t at, size_t* len)
{
    auto c = static_cast<unsigned char>(text[at]);
    *len = 1;
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    U8Char u = u8_next(text, at);
    if (u.legacy)
        return false;
    *len = static_cast<size_t>(u.len);
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(u.cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
        return true;
    default:
        return false;
    }
}

// The length of the name that starts at text[at]: a letter, then letters,
// digits, "_" and "-"; 0 when there is none or it is too long.
size_t ph_name_len(std::string_view text, size_t at)
{
    size_t i = at, len = 0;
    if (i >= text.size() || !ph_letter(text, i, &len))
        return 0;
    for (i += len; i < text.size(); i += len) {
        auto c = static_cast<unsigned char>(text[i]);
        len = 1;
        if ((c >= '0' && c <= '9') || c == '_' || c == '-')
            continue;
        if (!ph_letter(text, i, &len))
            break;
    }
    return i - at > PH_NAME_MAX ? 0 : i - at;
}

// Where the command that starts at text[from] ends: at the first "}}"
// that closes no "{{" of its own, so that a command may hold a template.
size_t ph_command_end(std::string_view text, size_t from)
{
    int depth = 0;
    for (size_t i = from; i + 1 < text.size(); ++i) {
        if (text.compare(i, 2, "{{") == 0) {
            ++depth;
            ++i;
        } else if (text.compare(i, 2, "}}") == 0) {
            if (depth == 0)
                return i;
            --depth;
            ++i;
        }
    }
    return std::string_view::npos;
}

// What follows a name: "}}", ":" and a default or a list, or "$ " and a
// command.
struct PhFound {
    std::string_view name, def, command;
    bool has_def = false;
    size_t end = 0;  // just past the closing "}}"
};

// The placeholder that starts with the "{{" at text[at]. False when what
// follows is no placeholder: a third brace on either side, or no name
// right after "{{" that "}}", ":" or "$ " ends.
bool ph_match(std::string_view text, size_t at, PhFound* f)
{
    if (at > 0 && (text[at - 1] == '{' || text[at - 1] == '$'))
        return false;
    const size_t n = ph_name_len(text, at + 2);
    if (n == 0)
        return false;
    *f = PhFound{};
    f->name = text.substr(at + 2, n);
    const size_t after = at + 2 + n;
    if (text.compare(after, 2, "}}") == 0) {
        f->end = after + 2;
        return true;
    }
    if (text.compare(after, 2, "$ ") == 0) {
        const size_t close = ph_command_end(text, after + 2);
        if (close == std::string_view::npos)
            return false;
        std::string_view cmd = text.substr(after + 2, close - after - 2);
        while (!cmd.empty() && cmd.front() == ' ')
            cmd.remove_prefix(1);
        while (!cmd.empty() && cmd.back() == ' ')
            cmd.remove_suffix(1);
        if (cmd.empty() || !ph_value_ok(cmd))
            return false;
        f->command = cmd;
        f->end = close + 2;
        return true;
    }
    if (after >= text.size() || text[after] != ':')
        return false;
    size_t close = text.find("}}", after + 1);
    if (close == std::string_view::npos)
        return false;
    f->def = text.substr(after + 1, close - after - 1);
    f->has_def = true;
    if (!ph_value_ok(f->def) || f->def.find("{{") != std::string_view::npos)
        return false;
    f->end = close + 2;
    return true;
}

PhBuiltin ph_builtin_of(std::string_view name)
{
    for (const Builtin& b : ph_builtins)
        if (name == b.name)
            return b.kind;
    return PhBuiltin::none;
}

// A default with "|" in it is a list of choices; "|!" at its end allows
// only them.
void ph_set_answer(PhSlot* s, const PhFound& f)
{
    if (!f.command.empty()) {
        s->command = f.command;
        return;
    }
    if (s->builtin != PhBuiltin::none || f.def.find('|') == std::string_view::npos) {
        s->def = f.def;
        return;
    }
    std::string_view rest = f.def;
    for (;;) {
        size_t bar = rest.find('|');
        s->choices.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
    }
    if (s->choices.size() > 1 && s->choices.back() == "!") {
        s->choices.pop_back();
        s->choices_only = true;
    }
}

bool ph_answer_given(const PhSlot& s) { return !s.def.empty() || !s.choices.empty() || !s.command.empty(); }

// The slot of a name; the first default, list or command given for it counts.
int ph_slot(PhTemplate* t, const PhFound& f)
{
    for (size_t i = 0; i < t->slots.size(); ++i)
        if (t->slots[i].name == f.name) {
            if (!ph_answer_given(t->slots[i]))
                ph_set_answer(&t->slots[i], f);
            return static_cast<int>(i);
        }
    PhSlot s;
    s.name = f.name;
    s.builtin = ph_builtin_of(f.name);
    ph_set_answer(&s, f);
    t->slots.push_back(std::move(s));
    return static_cast<int>(t->slots.size() - 1);
}

bool ph_template_word(std::string_view name)
{
    for (std::string_view w : ph_template_words)
        if (name == w)
            return true;
    return false;
}

// One pass; `words_are_text`: the template words make no placeholder.
// *text_braces tells whether a "{{" was left as text.
PhTemplate ph_scan(std::string_view text, bool words_are_text, bool* text_braces)
{
    PhTemplate t;
    *text_braces = false;
    std::string lit;
    auto flush = [&] {
        if (!lit.empty())
            t.pieces.push_back(PhPiece{lit, -1});
        lit.clear();
    };
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '^') {
            if (i + 1 == text.size())
                break;  // a caret at the very end is dropped
            // The whole character after the caret counts: for one beyond
            // ASCII its code point, for a byte that is not UTF-8 the byte.
            U8Char next = u8_next(text, i + 1);
            uint32_t code = next.legacy ? static_cast<unsigned char>(text[i + 1]) : static_cast<uint32_t>(next.cp);
            char v = code == '^' ? '^' : static_cast<char>(code & 0x1F);
            if (v == '\0')
                break;  // caret-@, caret-` and caret-blank end the text
            lit += v;
            i += 1 + static_cast<size_t>(next.len);
            continue;
        }
        if (text.compare(i, 3, "\\{{") == 0) {
            lit += "{{";
            i += 3;
            continue;
        }
        PhFound f;
        if (text.compare(i, 2, "{{") == 0) {
            if (ph_match(text, i, &f) && !(words_are_text && ph_template_word(f.name))) {
                flush();
                t.pieces.push_back(PhPiece{"", ph_slot(&t, f)});
                i = f.end;
                continue;
            }
            *text_braces = true;
        }
        lit += c;
        ++i;
    }
    flush();
    return t;
}

}  // namespace

PhTemplate ph_parse(std::string_view text)
{
    bool text_braces = false;
    PhTemplate t = ph_scan(text, false, &text_braces);
    if (!text_braces)
        return t;
    for (const PhSlot& s : t.slots)
        if (ph_template_word(s.name))
            return ph_scan(text, true, &text_braces);
    return t;
}

bool ph_is_link(std::string_view text) { return !text.empty() && text[0] == '{' && text.substr(0, 2) != "{{"; }

bool ph_value_ok(std::string_view value)
{
    for (size_t i = 0; i < value.size(); ++i) {
        auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < value.size()) {
            auto d = static_cast<unsigned char>(value[i + 1]);
            if (d >= 0x80 && d <= 0x9F)
                return false;
        }
    }
    return true;
}

bool ph_builtin_value(const PhSlot& slot, std::time_t now, std::string_view cwd, std::string_view clipboard,
                      bool clipboard_ok, std::string* value)
{
    char buf[32];
    std::tm tm{};
    switch (slot.builtin) {
    case PhBuiltin::date:
    case PhBuiltin::time:
        localtime_r(&now, &tm);
        std::strftime(buf, sizeof buf, slot.builtin == PhBuiltin::date ? "%Y-%m-%d" : "%H:%M", &tm);
        *value = buf;
        return true;
    case PhBuiltin::cwd:
        *value = cwd;
        return ph_value_ok(*value);
    case PhBuiltin::clipboard:
        if (clipboard_ok && !clipboard.empty()) {
            *value = clipboard;
            if (ph_value_ok(*value))
                return true;
            // Asked for, the field showing the text before its first line
            // end (or other control character), as Ctrl-V would paste it.
            size_t cut = 0;
            for (size_t len = 0; cut < value->size(); cut += len) {
                len = static_cast<size_t>(std::max(1, u8_next(*value, cut).len));
                if (!ph_value_ok(value->substr(cut, len)))
                    break;
            }
            value->resize(cut);
            return false;
        }
        *value = slot.def;
        return !slot.def.empty();
    case PhBuiltin::none:
        break;
    }
    *value = slot.def;
    return false;
}

int ph_fill(const PhTemplate& t, const std::vector<std::string>& values, size_t max_bytes, std::string* out)
{
    out->clear();
    for (const PhPiece& p : t.pieces) {
        if (p.slot < 0)
            *out += p.text;
        else if (static_cast<size_t>(p.slot) < values.size())
            *out += values[static_cast<size_t>(p.slot)];
        if (out->size() > max_bytes) {
            out->clear();
            return -1;
        }
    }
    return 0;
}

}  // namespace tl
