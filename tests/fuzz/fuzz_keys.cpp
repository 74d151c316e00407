// The key decoder over random terminal input: the same keys however the
// reads are cut, nothing pending beyond a short sequence, and every wait
// ends when its time is up.
#include <cstring>

#include "fuzz.h"
#include "platform/console/keys_in.h"

using namespace tl;

namespace {

// clang-format off
const std::vector<std::string> pieces = {
    "\x1b", "[", "O", "]", "P", "_", "^", "X", "\\", "\x07", "\x18", "\x1a", ";", ":", "0", "1", "2", "5",
    "27", "65", "97", "200", "201", "~", "u", "A", "R", "M", "$", "@", "?", ">", "a", "\r", "\n",
    "\xc3\x81", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\x80", "\xff", "9999999999", "\x1b[<0;1;1M",
    "\x1b[M !!", "\x1b[200~", "\x1b[201~", "\x1b[1;5A", "\x1b\x1b[A", "\x1b[27;4;65~", "\x1b[97:65;4u",
};
// clang-format on

// Inputs that once found a fault in the decoder or the matcher.
const std::vector<std::string> known = {
    "\x1b[200~hi\x1b[201~\x1b"
    "A",
    "\x1b[200~x\x1b"
    "A",
    "\x1b\x11",
    "\x1b[" + std::string(100, '1') +
        "~\x1b"
        "A",
    "\x1b]0;" + std::string(300, 'x'),
    "\x1b\x1b\x1b\x1b\x1b[",
};

struct Out {
    std::vector<KeyEvent> keys;
};

// Each entry of cuts is an offset where one read ends, so they must ascend. For "abc" with cuts
// {1}, the decoder gets "a", then "bc" from the closing feed.
std::vector<KeyEvent> decode(fz::Run& run, const std::string& in, const std::vector<size_t>& cuts)
{
    KeyIn k;
    std::vector<KeyEvent> keys;
    size_t from = 0;
    auto feed = [&](size_t to) {
        kin_feed(k, reinterpret_cast<const uint8_t*>(in.data() + from), to - from, 0);
        from = to;
        // Tested after each read and before keys are popped. The known input with 300 bytes after
        // ESC ]0; fails here if the decoder holds on to all of it.
        run.check(k.pending.size() <= 80, "pending grew to " + std::to_string(k.pending.size()) + " bytes");
        for (KeyEvent e; kin_pop(k, &e);)
            keys.push_back(e);
    };
    for (size_t c : cuts)
        feed(c);
    feed(in.size());
    const int wait = kin_timeout(k, 0);
    run.check(k.pending.empty() == (wait < 0), "a wait without anything pending, or the reverse");
    // The tick comes at exactly the time kin_timeout gave, so a decoder that needs one unit more
    // is caught.
    if (wait >= 0) {
        kin_tick(k, wait);
        run.check(k.pending.empty(), "still pending when its time was up");
    }
    // The tick can release keys as well, and feed pops only after bytes, so the queue is drained
    // once more.
    for (KeyEvent e; kin_pop(k, &e);)
        keys.push_back(e);
    return keys;
}

}  // namespace

int main()
{
    fz::Run run("fuzz_keys");
    return run.go(
        known, [](fz::Rng& r) { return fz::input(r, pieces, 40); },
        [&run](fz::Rng& r, const std::string& in) {
            const std::vector<KeyEvent> whole = decode(run, in, {});
            // Drawn from the same r that built the input, so replaying a round repeats its cuts
            // too. Offsets start at 1 and stop before the end, which leaves no empty piece.
            std::vector<size_t> cuts;
            for (size_t i = 1; i < in.size(); ++i)
                if (r.one_in(3))
                    cuts.push_back(i);
            const std::vector<KeyEvent> cut = decode(run, in, cuts);
            // Sizes come first because the loop below indexes cut by whole's positions; a failed
            // check ends the program.
            run.check(whole.size() == cut.size(), "other keys when the reads are cut");
            for (size_t i = 0; i < whole.size(); ++i)
                run.check(whole[i].code == cut[i].code && whole[i].shift == cut[i].shift,
                          "other keys when the reads are cut");
        });
}
