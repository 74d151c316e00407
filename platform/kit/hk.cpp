// The typing is cut into the decoder's units (kin_unit); a unit that
// decodes to exactly one key, the hotkey, is taken out, everything else goes
// on unchanged. A byte other than ESC is always a unit of its own, so runs
// of them go on without a look unless the hotkey is a control character.
// Terminal replies (OSC, DCS ...) are strings: they go on as they come,
// their end found as the decoder finds it, and a string that never ends is
// given up after the decoder's string time.
#include "platform/kit/hk.h"

#include <cstring>

#include "platform/console/keys_in.h"

namespace tl {

namespace {

constexpr char hk_paste_end[] = "\x1b[201~";
constexpr uint8_t hk_marker_len = 6;

uint8_t hk_norm_shift(uint8_t s)
{
    return static_cast<uint8_t>(((s & (KIN_LSHIFT | KIN_RSHIFT)) ? KIN_LSHIFT : 0) | (s & (KIN_CTRL | KIN_ALT)));
}

// Follows the end marker through pasted bytes; true when it is complete.
bool hk_paste_byte(Hk& h, uint8_t b)
{
    if (static_cast<char>(b) == hk_paste_end[h.paste_match]) {
        if (++h.paste_match == hk_marker_len) {
            h.paste_match = 0;
            return true;
        }
    } else {
        h.paste_match = (b == 0x1B) ? 1 : 0;
    }
    return false;
}

// A paste start that was not asked for is a sequence like any other.
bool hk_paste_allowed(const Hk& h) { return !h.paste_on || h.paste_on(); }

// Reads p[0..n) from the matcher's state. Returns how far it got: n, or the
// start of an unfinished unit (the caller holds it back). Hotkeys found
// add to *found; with `after` it stops behind the first one.
size_t hk_scan(Hk& h, const uint8_t* p, size_t n, int64_t now_ms, bool expired, std::string* out, std::string* after,
               int* found)
{
    size_t i = 0, run = 0;
    auto pass_to = [&](size_t to) {
        if (to > run)
            out->append(reinterpret_cast<const char*>(p + run), to - run);
        run = to;
    };
    while (i < n) {
        if (h.in_paste) {
            const uint8_t* hit = nullptr;
            if (h.paste_match == 0) {
                hit = static_cast<const uint8_t*>(memchr(p + i, 0x1B, n - i));
                if (!hit) {
                    i = n;
                    break;
                }
                i = static_cast<size_t>(hit - p);
            }
            if (hk_paste_byte(h, p[i++]))
                h.in_paste = false;
            continue;
        }
        if (h.mode == Hk::STRING) {
            h.string_at = now_ms;
            size_t j = i;
            while (j < n && p[j] != 0x07 && p[j] != 0x18 && p[j] != 0x1A && p[j] != 0x1B)
                ++j;
            if (j == n) {
                i = n;
                break;
            }
            if (p[j] != 0x1B) {
                i = j + 1;
            } else if (j + 1 < n) {
                i = p[j + 1] == '\\' ? j + 2 : j;
            } else if (expired) {
                i = n;
            } else {
                pass_to(j);
                return j;  // ESC may begin the terminator or the hotkey
            }
            h.mode = Hk::UNIT;
            continue;
        }
        if (h.mode == Hk::SKIP) {
            const uint8_t b = p[i];
            if (b >= 0x20 && b <= 0x7E)
                ++i;
            if (b < 0x20 || b > 0x3F)
                h.mode = Hk::UNIT;
            continue;
        }
        const uint8_t b = p[i];
        if (b != 0x1B) {
            if (b < 0x80 && h.lone[b]) {
                pass_to(i);
                run = ++i;
                ++*found;
                if (after) {
                    after->append(reinterpret_cast<const char*>(p + i), n - i);
                    return n;
                }
                continue;
            }
            ++i;
            if (!h.any_lone) {
                const void* e = memchr(p + i, 0x1B, n - i);
                i = e ? static_cast<size_t>(static_cast<const uint8_t*>(e) - p) : n;
            } else {
                while (i < n && p[i] != 0x1B && !(p[i] < 0x80 && h.lone[p[i]]))
                    ++i;
            }
            continue;
        }
        KinUnit u = kin_unit(p + i, n - i, expired);
        if (u.len == 0) {
            if (u.string) {
                i += 2;
                h.mode = Hk::STRING;
                continue;
            }
            pass_to(i);
            return i;
        }
        if (u.runaway) {
            i += u.len;
            h.mode = Hk::SKIP;
            continue;
        }
        if (u.paste > 0 && hk_paste_allowed(h)) {
            i += u.len;
            h.in_paste = true;
            h.paste_match = 0;
            continue;
        }
        if (u.nkeys == 1 && hk_is_hotkey(h, u.keys[0].code, u.keys[0].shift)) {
            pass_to(i);
            i += u.len;
            run = i;
            ++*found;
            if (after) {
                after->append(reinterpret_cast<const char*>(p + i), n - i);
                return n;
            }
            continue;
        }
        i += u.len;
    }
    pass_to(n);
    return n;
}

}  // namespace

void hk_init(Hk& h, uint8_t scan, uint8_t shift)
{
    h = Hk{};
    h.key = kin_key_scan(scan);
    h.shift = hk_norm_shift(shift);
    // A key without Ctrl or Alt from a single byte is ordinary typing.
    if (h.shift & (KIN_CTRL | KIN_ALT)) {
        for (int c = 0; c < 128; ++c) {
            const KeyEvent k = kin_ascii_key(static_cast<uint8_t>(c));
            h.lone[c] = c != 0x1B && hk_is_hotkey(h, k.code, k.shift);
            h.any_lone = h.any_lone || h.lone[c];
        }
    }
}

bool hk_is_typing(uint8_t scan, uint8_t shift)
{
    if (shift & (KIN_CTRL | KIN_ALT))
        return false;
    Hk h;
    hk_init(h, scan, shift);
    for (int c = 0; c < 128; ++c) {
        const KeyEvent k = kin_ascii_key(static_cast<uint8_t>(c));
        if (hk_is_hotkey(h, k.code, k.shift))
            return true;
    }
    return false;
}

bool hk_known(uint8_t scan) { return kin_key_scan(scan) != 0; }

bool hk_is_hotkey(const Hk& h, uint16_t code, uint8_t shift)
{
    return h.key != 0 && kin_key_scan(static_cast<uint8_t>(code >> 8)) == h.key && hk_norm_shift(shift) == h.shift;
}

int hk_feed(Hk& h, const uint8_t* data, size_t n, int64_t now_ms, std::string* out, std::string* after)
{
    if (n == 0)
        return 0;
    if (!h.enabled) {
        // A transparent relay: nothing held.
        out->append(h.pending);
        h.pending.clear();
        h.mode = Hk::UNIT;
        out->append(reinterpret_cast<const char*>(data), n);
        return 0;
    }
    if (h.mode == Hk::STRING && h.pending.empty() && now_ms - h.string_at >= KIN_STRING_MS)
        h.mode = Hk::UNIT;  // the decoder gives up such a string too
    int found = 0;
    if (h.pending.empty()) {
        size_t got = hk_scan(h, data, n, now_ms, false, out, after, &found);
        if (got < n) {
            h.pending.assign(reinterpret_cast<const char*>(data + got), n - got);
            h.pending_since = now_ms;
        }
        return found;
    }
    std::string work;
    work.swap(h.pending);
    work.append(reinterpret_cast<const char*>(data), n);
    const auto* p = reinterpret_cast<const uint8_t*>(work.data());
    size_t got = hk_scan(h, p, work.size(), now_ms, false, out, after, &found);
    if (got < work.size()) {
        h.pending.assign(work, got, std::string::npos);
        if (got > 0)
            h.pending_since = now_ms;  // a new sequence began in these bytes
    }
    return found;
}

int hk_tick(Hk& h, int64_t now_ms, std::string* out)
{
    if (h.pending.empty() || now_ms - h.pending_since < HK_WAIT_MS)
        return 0;
    std::string work;
    work.swap(h.pending);
    if (!h.enabled) {
        out->append(work);
        return 0;
    }
    int found = 0;
    hk_scan(h, reinterpret_cast<const uint8_t*>(work.data()), work.size(), now_ms, true, out, nullptr, &found);
    return found;
}

int hk_timeout(const Hk& h, int64_t now_ms)
{
    if (h.pending.empty())
        return -1;
    int64_t left = h.pending_since + HK_WAIT_MS - now_ms;
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace tl
