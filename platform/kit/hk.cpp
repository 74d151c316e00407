// The hotkey as byte strings: the ESC prefix for Alt, xterm's
// modifyOtherKeys form CSI 27;m;k~ and the CSI k;m u form of CSI-u and kitty
// keyboards (with the shifted and the unshifted character). A terminal's
// eighth-bit Alt ("Á" for Alt+Shift+A) is ordinary typing and never matches.
#include "platform/kit/hk.h"

#include <cstdio>
#include <cstring>

namespace tl {

namespace {

// US layout: the characters of the keys that have one, by scan code,
// unshifted and shifted.
struct HkChar {
    uint8_t scan;
    char lower, upper;
};
constexpr HkChar hk_chars[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'}, {0x04, '3', '#'}, {0x05, '4', '$'},
    {0x06, '5', '%'}, {0x07, '6', '^'}, {0x08, '7', '&'}, {0x09, '8', '*'},
    {0x0A, '9', '('}, {0x0B, '0', ')'}, {0x0C, '-', '_'}, {0x0D, '=', '+'},
    {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'}, {0x13, 'r', 'R'},
    {0x14, 't', 'T'}, {0x15, 'y', 'Y'}, {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'}, {0x1A, '[', '{'}, {0x1B, ']', '}'},
    {0x1E, 'a', 'A'}, {0x1F, 's', 'S'}, {0x20, 'd', 'D'}, {0x21, 'f', 'F'},
    {0x22, 'g', 'G'}, {0x23, 'h', 'H'}, {0x24, 'j', 'J'}, {0x25, 'k', 'K'},
    {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'}, {0x29, '`', '~'},
    {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'}, {0x31, 'n', 'N'}, {0x32, 'm', 'M'},
    {0x33, ',', '<'}, {0x34, '.', '>'}, {0x35, '/', '?'}, {0x39, ' ', ' '},
};

constexpr bool hk_chars_unique()
{
    for (size_t i = 0; i < std::size(hk_chars); ++i)
        for (size_t j = i + 1; j < std::size(hk_chars); ++j)
            if (hk_chars[i].scan == hk_chars[j].scan)
                return false;
    return true;
}
static_assert(hk_chars_unique(), "a scan code twice in the key table");

// Function keys: F1-F4 end in a letter, the others are CSI n ~.
struct HkFkey {
    uint8_t scan;
    char letter;
    int num;
};
constexpr HkFkey hk_fkeys[] = {
    {0x3B, 'P', 0}, {0x3C, 'Q', 0}, {0x3D, 'R', 0}, {0x3E, 'S', 0},
    {0x3F, 0, 15}, {0x40, 0, 17}, {0x41, 0, 18}, {0x42, 0, 19},
    {0x43, 0, 20}, {0x44, 0, 21}, {0x85, 0, 23}, {0x86, 0, 24},
};

std::string hk_fmt(const char* fmt, int a, int b)
{
    char buf[32];
    snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

void hk_add(std::vector<std::string>& v, const std::string& s)
{
    for (const std::string& e : v)
        if (e == s)
            return;
    v.push_back(s);
}

constexpr char hk_paste_start[] = "\x1b[200~";
constexpr char hk_paste_end[] = "\x1b[201~";
constexpr uint8_t hk_marker_len = 6;

// The BIOS gives a function key and a top-row key with Alt a scan code of
// their own for each shift key; the terminal's bytes carry the shift keys
// apart, so those come back to the plain key.
uint8_t hk_plain_scan(uint8_t scan)
{
    if (scan >= 0x54 && scan <= 0x71)
        return static_cast<uint8_t>(0x3B + (scan - 0x54) % 10);
    if (scan >= 0x87 && scan <= 0x8C)
        return static_cast<uint8_t>(0x85 + (scan - 0x87) % 2);
    if (scan >= 0x78 && scan <= 0x83)
        return static_cast<uint8_t>(0x02 + (scan - 0x78));
    return scan;
}

}  // namespace

std::vector<std::string> hk_encodings(uint8_t scan, uint8_t shift)
{
    std::vector<std::string> v;
    scan = hk_plain_scan(scan);
    const bool sh = (shift & 3) != 0, ctrl = (shift & 4) != 0, alt = (shift & 8) != 0;
    const int mod = 1 + (sh ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
    for (const HkChar& c : hk_chars) {
        if (c.scan != scan)
            continue;
        char ch = sh ? c.upper : c.lower;
        const bool has_ctrl_char = (c.lower >= 'a' && c.lower <= 'z') || c.lower == '[' || c.lower == '\\' || c.lower == ']';
        if (ctrl)
            ch = static_cast<char>(c.upper & 0x1F);
        // The legacy forms: the character, with ESC in front for Alt. A key
        // with Shift alone or none, and Ctrl with Shift (whose control
        // character is Ctrl's alone), are left to the CSI forms below, so
        // that ordinary typing is never taken.
        if (alt ? (!ctrl || has_ctrl_char) : (ctrl && has_ctrl_char && !sh))
            hk_add(v, std::string(alt ? "\x1b" : "") + ch);
        const int lo = static_cast<unsigned char>(c.lower), up = static_cast<unsigned char>(c.upper);
        if (mod != 1) {
            hk_add(v, hk_fmt("\x1b[27;%d;%d~", mod, up));
            hk_add(v, hk_fmt("\x1b[27;%d;%d~", mod, lo));
        }
        hk_add(v, hk_fmt("\x1b[%d;%du", up, mod));
        hk_add(v, hk_fmt("\x1b[%d;%du", lo, mod));
        if (sh && up != lo)
            hk_add(v, hk_fmt("\x1b[%d:%d", lo, up) + hk_fmt(";%du", mod, 0));
        return v;
    }
    for (const HkFkey& f : hk_fkeys) {
        if (f.scan != scan)
            continue;
        if (f.letter) {
            if (mod == 1) {
                hk_add(v, std::string("\x1bO") + f.letter);
                hk_add(v, std::string("\x1b[") + f.letter);
            } else {
                hk_add(v, hk_fmt("\x1b[1;%d", mod, 0) + f.letter);
            }
        } else {
            hk_add(v, mod == 1 ? hk_fmt("\x1b[%d~", f.num, 0) : hk_fmt("\x1b[%d;%d~", f.num, mod));
        }
        return v;
    }
    return v;
}

bool hk_is_typing(uint8_t scan, uint8_t shift)
{
    if (shift & 0x0C)
        return false;
    scan = hk_plain_scan(scan);
    for (const HkChar& c : hk_chars)
        if (c.scan == scan)
            return true;
    return false;
}

void hk_init(Hk& h, uint8_t scan, uint8_t shift)
{
    h = Hk{};
    h.enc = hk_encodings(scan, shift);
    int kinds = 0;
    for (const std::string& e : h.enc) {
        uint8_t b = static_cast<uint8_t>(e[0]);
        if (!h.first[b]) {
            h.first[b] = true;
            h.only_first = b;
            ++kinds;
        }
    }
    if (kinds != 1)
        h.only_first = -1;
}

namespace {

// Follows the paste markers in what goes to the child.
void hk_track_paste(Hk& h, uint8_t b)
{
    const char* want = h.in_paste ? hk_paste_end : hk_paste_start;
    if (static_cast<char>(b) == want[h.paste_match]) {
        if (++h.paste_match == hk_marker_len) {
            h.in_paste = !h.in_paste;
            h.paste_match = 0;
        }
    } else {
        h.paste_match = (b == 0x1B) ? 1 : 0;
    }
}

void hk_emit(Hk& h, const char* p, size_t n, std::string* out)
{
    // A marker begins with ESC: until one has begun, skip to the next.
    size_t i = 0;
    while (i < n) {
        if (h.paste_match == 0) {
            const void* e = memchr(p + i, 0x1B, n - i);
            if (!e)
                break;
            i = static_cast<size_t>(static_cast<const char*>(e) - p);
        }
        hk_track_paste(h, static_cast<uint8_t>(p[i]));
        ++i;
    }
    out->append(p, n);
}

// 2: pending equals an encoding; 1: it begins one; 0: neither.
int hk_classify(const Hk& h)
{
    int r = 0;
    for (const std::string& e : h.enc) {
        if (e.size() < h.pending.size() || e.compare(0, h.pending.size(), h.pending) != 0)
            continue;
        if (e.size() == h.pending.size())
            return 2;
        r = 1;
    }
    return r;
}

}  // namespace

int hk_feed(Hk& h, const uint8_t* data, size_t n, int64_t now_ms, std::string* out, std::string* after)
{
    int found = 0;
    size_t i = 0;
    std::string redo;   // held bytes to look at again before data[i..]
    for (;;) {
        if (redo.empty() && h.pending.empty()) {
            // The common case: nothing held. Bytes that cannot begin an
            // encoding go straight on, as one run.
            size_t j = i;
            const bool look = h.enabled && !h.in_paste && !h.enc.empty();
            // ESC may end a paste; otherwise only a byte an encoding begins
            // with stops the run.
            const int stop = !look ? 0x1B : h.only_first;
            if (stop >= 0) {
                const void* hit = memchr(data + i, stop, n - i);
                j = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - data) : n;
            } else {
                while (j < n && !h.first[data[j]])
                    ++j;
            }
            if (j > i) {
                hk_emit(h, reinterpret_cast<const char*>(data + i), j - i, out);
                i = j;
            }
            if (i >= n)
                return found;
            if (!look) {
                hk_emit(h, reinterpret_cast<const char*>(data + i), 1, out);
                ++i;
                continue;
            }
        }
        uint8_t b;
        if (!redo.empty()) {
            b = static_cast<uint8_t>(redo[0]);
            redo.erase(0, 1);
        } else if (i < n) {
            b = data[i++];
        } else {
            return found;
        }
        if (!h.enabled || h.in_paste || h.enc.empty()) {
            std::string p;
            p.swap(h.pending);
            p += static_cast<char>(b);
            hk_emit(h, p.data(), p.size(), out);
            continue;
        }
        if (h.pending.empty())
            h.pending_since = now_ms;
        h.pending += static_cast<char>(b);
        int c = hk_classify(h);
        if (c == 2) {
            h.pending.clear();
            ++found;
            if (after) {
                *after = redo;
                after->append(reinterpret_cast<const char*>(data + i), n - i);
                return found;
            }
        } else if (c == 0) {
            // Not the hotkey: the first byte goes on, the rest is looked at
            // again, since it may begin the hotkey itself.
            hk_emit(h, h.pending.data(), 1, out);
            redo.insert(0, h.pending, 1, std::string::npos);
            h.pending.clear();
        }
    }
}

void hk_tick(Hk& h, int64_t now_ms, std::string* out)
{
    if (h.pending.empty() || now_ms - h.pending_since < HK_WAIT_MS)
        return;
    std::string p;
    p.swap(h.pending);
    hk_emit(h, p.data(), p.size(), out);
}

int hk_timeout(const Hk& h, int64_t now_ms)
{
    if (h.pending.empty())
        return -1;
    int64_t left = h.pending_since + HK_WAIT_MS - now_ms;
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace tl
