// Entry output: what Enter and Ctrl-Z do with the chosen entry, and the
// caret notation of the texts.
//
// The chosen line is read into the pager's line buffer and its text (after
// the name) is translated there in place, so that the buffer afterwards
// holds the line as it was used. What is typed and put on the clipboard is that text
// as UTF-8: a byte that is not UTF-8 goes as the character the window shows
// for it. The kit copies it at once.
#include "popup/win/output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <string>

#include <ctime>
#include <utility>
#include <vector>

#include "platform/console/clipboard.h"
#include "platform/console/console.h"
#include "platform/console/keycodes.h"
#include "platform/console/record.h"
#include "platform/console/text.h"
#include "platform/kit/kit.h"
#include "popup/win/choices.h"
#include "popup/win/edit.h"
#include "popup/win/geometry.h"
#include "popup/win/links.h"
#include "popup/win/placeholder.h"
#include "popup/win/winclip.h"
#include "popup/win/paging.h"
#include "popup/win/phrun.h"
#include "popup/win/screen.h"
#include "popup/win/scroll.h"

namespace tl {

namespace {

// Draws the window in the current geometry and colours over the restored
// screen and opens fname (or, with fname empty, `other`) into it.
bool show_file(Popup& p, const char* other)
{
    Screen(ScreenOp::restore);
    create_window(p.win);
    const bool open = open_shown(p, p.win.fname[0] ? p.win.fname : other);
    refresh_window(p.win, p.pg, p.sel, p.find.search);
    return open;
}

// A link entry's text: open the file it names in the window it gives.
OutResult follow_link(Popup& p, const char* text)
{
    Link l = link_parse(text);
    // A relative path belongs to the file that holds the link; in the help
    // view, where fname is empty, that is the help file.
    const char* holder = p.win.fname[0] ? p.win.fname : p.opt.help_file;
    char path[sizeof p.win.fname];
    struct stat sb {};
    if (link_resolve(l.path, holder, path, sizeof path) != 0 || stat(path, &sb) != 0) {
        beep(Tone::refused);
        return OutResult::nothing;
    }

    const Window before = p.win;
    std::memcpy(p.win.fname, path, std::strlen(path) + 1);
    apply_window_fields(p.win, l.values, l.count);
    if (show_file(p, ""))
        return OutResult::link_followed;
    // It exists but is no data file (a directory, no permission): the low
    // tone has sounded. Going back to the file and window the link came
    // from keeps every later pop-up working, as a failed file prompt does.
    p.win = before;
    show_file(p, p.opt.help_file);
    return OutResult::link_followed;
}

constexpr size_t OUT_CLIP_MAX = 4096;

// What was entered for each name in this pop-up, offered again next time.
std::vector<std::pair<std::string, std::string>> out_answers;

std::string* out_answer(const std::string& name)
{
    for (auto& a : out_answers)
        if (a.first == name)
            return &a.second;
    return nullptr;
}

// The values of the built-ins, and where each other slot's field starts.
// The slots to ask for are added to `ask`.
void out_prefill(const Popup& p, const PhTemplate& t, std::vector<std::string>* values, std::vector<size_t>* ask)
{
    std::string cwd, clip;
    bool have_cwd = false, have_clip = false, clip_ok = false;
    const std::time_t now = std::time(nullptr);
    for (size_t i = 0; i < t.slots.size(); ++i) {
        const PhSlot& s = t.slots[i];
        if (s.builtin == PhBuiltin::cwd && !have_cwd) {
            cwd = kit_foreground_cwd();
            have_cwd = true;
        }
        if (s.builtin == PhBuiltin::clipboard && !have_clip) {
            // -X0 keeps the clipboard out of the pop-up, as for Ctrl-V.
            clip_ok = p.opt.windows_mode != 0 && clip_get(&clip, OUT_CLIP_MAX) == 0 && clip.size() <= OUT_CLIP_MAX;
            have_clip = true;
        }
        if (s.builtin != PhBuiltin::none && ph_builtin_value(s, now, cwd, clip, clip_ok, &(*values)[i]))
            continue;
        if (s.builtin == PhBuiltin::none) {
            const std::string* before = out_answer(s.name);
            (*values)[i] = before ? *before : s.def;
        }
        ask->push_back(i);
    }
}

// The choices of a slot with a list or a command. A command runs only from
// a data file no one else could have written it into; why it did not run,
// or went wrong, is the note the question is asked with.
ChoiceQuestion out_choices(const Popup& p, const PhTemplate& t, size_t i, const std::vector<std::string>& values,
                           const std::string& name)
{
    const PhSlot& s = t.slots[i];
    ChoiceQuestion q;
    q.choices = s.choices;
    q.only = s.choices_only;
    if (s.command.empty())
        return q;
    if (const char* no = ph_file_may_run(p.pg.scrf ? fileno(p.pg.scrf) : -1)) {
        q.note = name + ": " + no;
        return q;
    }
    std::vector<std::pair<std::string, std::string>> env;
    for (size_t j = 0; j < i; ++j)
        env.emplace_back(t.slots[j].name, values[j]);
    PhRunResult r = ph_run(s.command, kit_foreground_cwd(), env);
    q.choices = std::move(r.lines);
    if (!r.why.empty())
        q.note = name + ": " + r.why;
    return q;
}

// Asks for each slot in `ask` on the window's top row: Enter (or Down) goes
// on to the next, Up back to the one before, Esc abandons the entry (false).
// A slot with choices shows them in the list area below. A value with a
// control character is refused with the two-tone signal and stays in the
// field to be edited. `restore` draws the list again after choices or a
// note covered it.
bool out_ask(Popup& p, const PhTemplate& t, const std::vector<size_t>& ask, std::vector<std::string>* values,
             const std::function<void()>& restore)
{
    const int inner = p.win.w_right - p.win.w_left - 1;
    size_t k = 0;
    while (k < ask.size()) {
        const size_t i = ask[k];
        const PhSlot& slot = t.slots[i];
        std::string name = u8_shown(slot.name);
        name.resize(u8_fit(name, std::max(1, inner / 2 - 2)));
        const std::string prompt = name + ": ";
        auto label = [&p, &prompt] {
            window(p.win.w_left + 1, p.win.w_top, p.win.w_right - 1, p.win.w_top);
            textbackground(p.win.backc);
            textcolor(p.win.textc);
            clrscr();
            cputs(prompt.c_str());
            return EditPlace{p.win.w_left + 1 + u8_columns(prompt), p.win.w_top, p.win.w_right - 1};
        };
        std::string& v = (*values)[i];
        bool asked = false;  // in the list of choices
        bool back = false;
        if (!slot.choices.empty() || !slot.command.empty()) {
            if (!slot.command.empty()) {
                label();
                cputs("...");
            }
            const ChoiceQuestion q = out_choices(p, t, i, *values, slot.name);
            if (!q.choices.empty()) {
                const AskEnd e = choice_ask(p, q, label, v);
                restore();
                if (e == AskEnd::abandoned)
                    return false;
                back = e == AskEnd::back;
                asked = true;
            } else {
                // Asked plainly, with why there are no choices below.
                choice_note(p.win, q.note);
            }
        }
        if (!asked) {
            EditOptions opt;
            opt.redraw = [&p, &label] {
                popup_resized(p);
                return label();
            };
            const EditPlace at = label();
            const EditEnd r = edit_window(p, at.left, at.top, at.right, at.top, v, opt);
            if (!slot.command.empty())
                restore();
            if (r == EditEnd::esc)
                return false;
            back = r == EditEnd::moved && edit_last_key() == KEY_UP;
        }
        if (back) {
            if (k > 0)
                --k;
            continue;
        }
        if (!ph_value_ok(v)) {
            beep(Tone::refused);
            continue;
        }
        if (std::string* a = out_answer(slot.name))
            *a = v;
        else
            out_answers.emplace_back(slot.name, v);
        ++k;
    }
    return true;
}

// Why Enter did nothing, on the window's top row.
void say_in_header(const Window& w, const char* why)
{
    textbackground(w.backc);
    textcolor(w.textc);
    const int right = std::max(w.w_left + 5, w.w_right - 14);
    window(w.w_left + 1, w.w_top, right, w.w_top);
    cprintf("%.*s", right - w.w_left, why);
    clreol();
    list_window(w);
    beep(Tone::refused);
}

void say_too_long(const Window& w) { say_in_header(w, "Entry too long"); }

}  // namespace

void output_new_popup() { out_answers.clear(); }

FinishResult finish_text(Popup& p, std::string_view text, bool may_ask, std::string* typed)
{
    const PhTemplate t = ph_parse(text);
    std::vector<std::string> values(t.slots.size());
    std::vector<size_t> ask;
    // A clipboard tool takes its time: only where the window may wait.
    for (const PhSlot& s : t.slots)
        if (s.builtin == PhBuiltin::clipboard && !may_ask)
            return FinishResult::needs_asking;
    out_prefill(p, t, &values, &ask);
    if (!ask.empty()) {
        if (!may_ask)
            return FinishResult::needs_asking;
        output_new_popup();
        Screen(ScreenOp::save);
        cursor(CursorShape::hidden);
        create_window(p.win);
        const bool done = out_ask(p, t, ask, &values, [&p] { create_window(p.win); });
        Screen(ScreenOp::restore);
        if (!done)
            return FinishResult::abandoned;
    }
    std::string finished;
    if (ph_fill(t, values, PG_LINE_MAX, &finished) != 0)
        return FinishResult::too_long;
    *typed = u8_clean(finished);
    return FinishResult::typed;
}

OutResult get_text(Popup& p, int key)
{
    const int32_t before = p.sel.W_start;
    if (p.win.selectc < 0) {
        p.sel.W_start = backward(p.pg, p.pg.F_end);  // no bar: the last line of the file
    } else {
        // Below the last line forward stays at F_end: the empty line there.
        for (int i = 1; i < p.sel.select; ++i)
            p.sel.W_start = forward(p.pg, p.sel.W_start);
    }
    const PgLine line = get_line(p.pg, p.sel.W_start);
    char* text = p.pg.line_buf + record_split(p.pg.line_buf).text_start;
    if (ph_is_link(text))
        return follow_link(p, text);
    if (p.win.selectc < 0)
        return OutResult::done;
    // A name alone (or a name whose TAB is missing) would close the window
    // and type nothing, as if it had worked.
    if (*text == '\0') {
        say_in_header(p.win, "No text to type");
        return OutResult::nothing;
    }
    // Typed cut, an entry would be wrong in silence: the header says so and
    // nothing is typed or copied.
    if (line.cut) {
        say_too_long(p.win);
        return OutResult::nothing;
    }

    // The caret notation and the placeholders: the holes are asked for first.
    PhTemplate t = ph_parse(text);
    std::vector<std::string> values(t.slots.size());
    std::vector<size_t> ask;
    out_prefill(p, t, &values, &ask);
    if (!ask.empty()) {
        auto restore = [&p, before] {
            Selection shown = p.sel;
            shown.W_start = before;
            refresh_window(p.win, p.pg, shown, p.find.search);
            mark_select(p.win, p.sel.select);
        };
        bool done = out_ask(p, t, ask, &values, restore);
        create_window(p.win);
        if (!done) {
            p.sel.W_start = before;
            refresh_window(p.win, p.pg, p.sel, p.find.search);
            return OutResult::nothing;
        }
    }
    std::string finished;
    const size_t room = sizeof p.pg.line_buf - 1 - static_cast<size_t>(text - p.pg.line_buf);
    if (ph_fill(t, values, room, &finished) != 0) {
        p.sel.W_start = before;
        refresh_window(p.win, p.pg, p.sel, p.find.search);
        say_too_long(p.win);
        return OutResult::nothing;
    }
    std::memcpy(text, finished.c_str(), finished.size() + 1);
    const std::string typed = u8_clean(text);
    // Ctrl-Z copies, whatever Enter was told: copying is all it does.
    const bool copy = !p.opt.keep_clipboard || key == 26;
    if (p.opt.windows_mode == 1 || key == 26) {
        if (copy)
            put_winclip(typed.c_str());
        return OutResult::copied;
    }
    // A line that now ends in a caret leaves the window on the screen; a
    // caret that ends a value is only typed.
    size_t n = std::strlen(p.pg.line_buf);
    const bool own_end = t.pieces.empty() || t.pieces.back().slot < 0;
    if (n > 0 && p.pg.line_buf[n - 1] == '^' && own_end)
        p.AltX = true;
    // Typed first: the typing goes on while a clipboard tool starts.
    TSSTUFFKEYBOARD(p.opt.idnum, typed.data(), typed.size());
    if (copy)
        put_winclip(typed.c_str());
    return OutResult::done;
}

// A caret takes the whole character after it: for a character beyond
// ASCII the low five bits of its code point, for a byte that is not UTF-8
// those of the byte, as on the PC; no part of a character is left behind.
void convert_ctrls(char* text)
{
    char* out = text;
    const char* in = text;
    while (*in) {
        if (*in != '^') {
            *out++ = *in++;
            continue;
        }
        if (in[1] == '\0')
            break;  // a caret at the very end is dropped
        U8Char next = u8_next(std::string_view(in + 1), 0);
        uint32_t code = next.legacy ? static_cast<unsigned char>(in[1]) : next.cp;
        char c = code == '^' ? '^' : static_cast<char>(code & 0x1F);
        if (c == '\0')
            break;  // caret-@, caret-` and caret-blank end the text
        *out++ = c;
        in += 1 + next.len;
    }
    *out = '\0';
}

}  // namespace tl
