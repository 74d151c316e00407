// The hotkey matcher against the key decoder over random typing: as many
// hotkeys as the decoder reads outside a paste, for hotkeys of every kind;
// the same result however the reads are cut; every byte passed on when
// there is no hotkey; nothing held once the wait is over.
#include "fuzz.h"
#include "platform/console/keys_in.h"
#include "platform/kit/hk.h"

using namespace tl;

namespace {

// clang-format off
const std::vector<std::string> pieces = {
    "\x1b", "[", "O", "]", "P", "\\", "\x07", "\x18", ";", ":", "1", "2", "3", "4", "5", "7", "8", "27",
    "65", "97", "113", "81", "200", "201", "~", "u", "A", "a", "P", "Q", "q", "x", "\x01", "\x11", "\r",
    "\xc3\x81", "\x80", "\x1b[200~", "\x1b[201~", "\x1b[1;7P", "\x1b\x1b[A", "\x1b[27;4;65~", "\x1b[97:65;4u",
    "\x1b" "A", "\x1b[27;8;81~", "\x1b[1;3A",
};
// clang-format on

const std::vector<std::string> known = {
    "\x1b[200~hi\x1b[201~\x1b"
    "A",
    "\x1b[200~x\x1b"
    "A",
    "\x1b\x11",
    "\x1b[" + std::string(100, '1') +
        "~\x1b"
        "A",
    "\x1b]11;rgb:0/0/0\x1b\\\x1b"
    "A",
    "\x1bP",
};

// Hotkeys as the hotkey capture records them: shift mask, scan code.
const uint8_t hotkeys[][2] = {{10, 0x1E}, {14, 0x10}, {12, 0x10}, {8, 0x2D}, {12, 0x68}, {0, 0x3F},
                              {4, 0x1E},  {10, 0x19}, {8, 0x98},  {2, 0x54}, {8, 0x78},  {12, 0x3B}};

bool paste_allowed = true;
bool paste_on() { return paste_allowed; }

struct Fed {
    std::string out;
    int found = 0;
};

Fed match(fz::Run& run, uint8_t shift, uint8_t scan, const std::string& in, const std::vector<size_t>& cuts)
{
    Hk h;
    hk_init(h, scan, shift);
    h.paste_on = paste_on;
    Fed f;
    size_t from = 0;
    auto feed = [&](size_t to) {
        f.found += hk_feed(h, reinterpret_cast<const uint8_t*>(in.data() + from), to - from, 0, &f.out);
        from = to;
    };
    for (size_t c : cuts)
        feed(c);
    feed(in.size());
    const int wait = hk_timeout(h, 0);
    if (wait >= 0)
        f.found += hk_tick(h, wait, &f.out);
    run.check(h.pending.empty(), "bytes still held when the wait was over");
    return f;
}

// The decoder's reading: hotkeys outside a paste. A paste start counts only
// where the program asked for pastes, as for the matcher.
int reference(uint8_t shift, uint8_t scan, const std::string& in)
{
    Hk h;
    hk_init(h, scan, shift);
    KeyIn k;
    int found = 0;
    for (char c : in) {
        const bool pasted = k.in_paste;
        // A byte other than ESC with nothing pending is a key by itself:
        // typing, never the hotkey unless Ctrl or Alt is part of it.
        const bool typed = k.pending.empty() && c != 0x1B && !(shift & 12);
        kin_feed(k, reinterpret_cast<const uint8_t*>(&c), 1, 0);
        if (k.in_paste && !pasted && !paste_allowed)
            k.in_paste = false;
        for (KeyEvent e; kin_pop(k, &e);)
            found += !pasted && !typed && hk_is_hotkey(h, e.code, e.shift);
    }
    const bool pasted = k.in_paste;
    kin_tick(k, 1 << 20);
    for (KeyEvent e; kin_pop(k, &e);)
        found += !pasted && hk_is_hotkey(h, e.code, e.shift);
    return found;
}

}  // namespace

int main()
{
    fz::Run run("fuzz_hotkey");
    return run.go(
        known, [](fz::Rng& r) { return fz::input(r, pieces, 30); },
        [&run](fz::Rng& r, const std::string& in) {
            const auto& hot = hotkeys[r.below(std::size(hotkeys))];
            paste_allowed = !r.one_in(4);
            const Fed whole = match(run, hot[0], hot[1], in, {});
            std::vector<size_t> cuts;
            for (size_t i = 1; i < in.size(); ++i)
                if (r.one_in(3))
                    cuts.push_back(i);
            const Fed cut = match(run, hot[0], hot[1], in, cuts);
            run.check(whole.found == cut.found && whole.out == cut.out, "another result when the reads are cut");
            const int want = reference(hot[0], hot[1], in);
            run.check(whole.found == want, "found " + std::to_string(whole.found) + " hotkeys, the decoder reads " +
                                               std::to_string(want) + " (hotkey " + std::to_string(hot[0]) + "," +
                                               std::to_string(hot[1]) + ")");
            if (want == 0)
                run.check(whole.out == in, "bytes changed without a hotkey");
            else
                run.check(whole.out.size() + static_cast<size_t>(want) <= in.size(),
                          "the hotkey's bytes were passed on");
        });
}
