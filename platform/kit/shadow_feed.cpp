// Taking the child's output. Runs of plain ASCII text, the bulk of any
// flood, are stored directly and libvterm is only told where the cursor
// went; the last character of each run still goes through libvterm, so
// that what it remembers of the last character (for combining marks and
// REP) stays right. Everything else goes through libvterm, around the
// faults of its version 0.1.4.
//
// Those faults, and what keeps libvterm clear of each:
// - more than 16 parameters in a CSI: written past its array
//   (sh_split_csi);
// - REP: loops for ever in some states (repeated here, sh_repeat);
// - a C1 control written as UTF-8 (U+0080..U+009F): taken as a character
//   of width -1, the cursor goes to column -1 and the next erase or tab
//   stop writes before its row (never given; terminals show nothing);
// - an unfinished UTF-8 character cut off by a control or an escape, or a
//   byte that begins one of the old 5- and 6-byte forms: its decoder keeps
//   it and writes one code point past its buffer with the next text (given
//   U+FFFD instead, as it shows them);
// - a scroll region or margins left beyond the last row or column by a
//   resize: the next line feed moves a negative number of bytes (dropped
//   on every resize, as terminals do); margins from beyond the last column
//   to the edge: the cursor goes off the screen in origin mode (ignored,
//   as terminals do);
// - SOS, PM and APC strings: not known, their contents printed; DCS:
//   answered with a mismatched format argument (none given);
// - a cursor restored after a shrink: left where the screen has no row
//   (put back on the screen, as terminals do);
// - a double-width line on a screen one column wide, or one made double
//   width or narrowed by a resize with the cursor beyond its end: the
//   cursor goes to column -1, or an insert or erase moves a negative number
//   of cells (single width there; the cursor kept on the line).
// Anything else that puts libvterm's cursor off the screen, or makes it
// report a place off the screen, has it started afresh (sh_rebuild): the
// relay goes on, and the shadow's picture is unknown until written again.
#include "platform/kit/shadow.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/kit/shadow_int.h"

namespace tl {

namespace shadow_detail {

// libvterm 0.1.4 writes past the end of its parameter array when a CSI
// sequence has more than 16 parameters (sub-parameters count too), and
// later crashes: any program's output could bring the relay down with the
// user's shell. Such a sequence reaches it in pieces of at most 16: an SGR
// or a list of modes as several sequences (a colour's parameters kept
// together), anything else with its first 16 parameters.
std::string sh_split_csi(const uint8_t* s, size_t n)
{
    size_t i = 2;  // ESC [
    std::string leader, inter;
    if (i < n && s[i] >= 0x3C && s[i] <= 0x3F)
        leader = static_cast<char>(s[i++]);
    std::vector<std::string> elems(1);
    for (; i + 1 < n; ++i) {
        const char c = static_cast<char>(s[i]);
        if (c == ';')
            elems.emplace_back();
        else if ((c >= '0' && c <= '9') || c == ':')
            elems.back() += c;
        else if (c >= 0x20 && c <= 0x2F)
            inter += c;
    }
    const char final = static_cast<char>(s[n - 1]);
    const bool sgr = final == 'm' && leader.empty() && inter.empty();
    const bool modes = (final == 'h' || final == 'l') && inter.empty();
    auto weight = [](const std::string& e) { return 1 + static_cast<int>(std::count(e.begin(), e.end(), ':')); };
    std::string out, chunk;
    int used = 0;
    auto flush = [&]() {
        if (used > 0)
            out += "\x1b[" + leader + chunk + inter + final;
        chunk.clear();
        used = 0;
    };
    for (size_t k = 0; k < elems.size();) {
        size_t len = 1;  // elements that belong together
        if (sgr && (elems[k] == "38" || elems[k] == "48" || elems[k] == "58") && k + 1 < elems.size())
            len = elems[k + 1] == "5" ? 3 : elems[k + 1] == "2" ? 5 : 1;
        len = std::min(len, elems.size() - k);
        int w = 0;
        std::string group;
        for (size_t q = k; q < k + len; ++q) {
            w += weight(elems[q]);
            group += (q > k ? ";" : "") + elems[q];
        }
        k += len;
        if (w > 16)
            continue;  // nothing a terminal would take either
        if (used + w > 16) {
            if (!sgr && !modes)
                break;
            flush();
        }
        chunk += (used > 0 ? ";" : "") + group;
        used += w;
    }
    flush();
    return out;
}

namespace {

bool sh_print(uint8_t b) { return b >= 0x20 && b < 0x7F; }

// "\e[<col>G" without the cost of printf.
size_t sh_cha(char* buf, int col)
{
    char digits[12];
    int nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + col % 10);
        col /= 10;
    } while (col > 0);
    size_t len = 0;
    buf[len++] = '\x1b';
    buf[len++] = '[';
    while (nd > 0)
        buf[len++] = digits[--nd];
    buf[len++] = 'G';
    return len;
}

// Whether the modes allow a run of ASCII to be stored as it stands.
bool sh_plain_modes()
{
    const OtrkModes& m = sh.trk.m;
    // With a scroll region, libvterm's cursor rules (origin mode, which it
    // keeps across a restore that had nothing saved) are its own business.
    return !m.insert && !m.lrmm && m.g[m.gl & 3] == 'B' && !sh.trk.single_shift && m.top == 0 && m.bottom == 0;
}

}  // namespace

// libvterm 0.1.4 loops for ever on REP (CSI n b) in some states, so it is
// never given one: the shadow repeats the last character itself, and so that
// no REP can reach libvterm in two halves, an unfinished escape sequence (or
// UTF-8 character) at the end of a feed is held back until it is complete.
//
// The bulk of a flood is plain text and SGR. Both are taken here without
// libvterm: the text goes into the cells, the SGR into the pen, and libvterm
// is told only where the cursor went (before it next sees anything) and,
// before a sequence that could save the pen, what the pen is.
constexpr size_t SH_HOLD_MAX = 4096;

namespace {

constexpr char SH_FFFD[] = "\xef\xbf\xbd";

bool sh_on_screen(VTermPos p) { return p.row >= 0 && p.row < sh.rows && p.col >= 0 && p.col < sh.cols; }

// "\e[<row>;<col>H" for a place on the screen, in origin mode from the
// region's top.
std::string sh_cup(VTermPos at)
{
    int row = std::clamp(at.row, 0, sh.rows - 1), col = std::clamp(at.col, 0, sh.cols - 1);
    if (sh.trk.m.origin && sh.trk.m.top > 0)
        row = std::max(row - (sh.trk.m.top - 1), 0);
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

// Everything for libvterm goes through here. A callback that saw a place
// off the screen (libvterm reports every move that ends off it) leaves it
// lost, and it is started afresh before it sees another byte.
void sh_vt_input(const char* p, size_t n)
{
    vterm_input_write(sh.vt, p, n);
    if (sh.distrust) [[unlikely]]
        sh_rebuild();
}

}  // namespace

void sh_sync()
{
    if (sh.vt_cursor_stale) {
        char cha[16];
        size_t len = sh_cha(cha, sh.cursor.col + 1);
        sh.vt_cursor_stale = false;
        bool fast = sh.last_fast;
        sh_vt_input(cha, len);
        sh.last_fast = fast;  // a move we made up is no move of the child's
    }
}

// libvterm leaves its cursor beyond the end of a double-width line, made
// so or narrowed by a resize, where an insert or an erase moves a negative
// number of cells; a terminal keeps it on the line.
void sh_keep_on_line()
{
    VTermPos at;
    vterm_state_get_cursorpos(sh.state, &at);
    if (sh_on_screen(at) && vterm_state_get_lineinfo(sh.state, at.row)->doublewidth && at.col > sh.cols / 2 - 1) {
        const std::string back = sh_cup(VTermPos{at.row, std::max(sh.cols / 2 - 1, 0)});
        sh_vt_input(back.data(), back.size());
    }
}

// Whether libvterm's parser may be inside a string: the shadow gives it
// strings as they come.
bool sh_in_string() { return (sh.trk.st == Otrk::STR || sh.trk.st == Otrk::STR_ESC) && !sh.mute && !sh.discard; }

void sh_rebuild()
{
    const ShCell pen = sh.pen;
    const VTermPos at = sh.cursor;
    const bool visible = sh.cursor_visible, blink = sh.cursor_blink, alt = sh.altscreen;
    const int shape = sh.cursor_shape, decscusr = shadow_cursor_shape();
    // A string under way is no string for the new libvterm.
    const bool in_string = sh_in_string();
    sh_open_vt();
    sh.distrust = false;
    ++sh.rebuilds;
    if (in_string)
        sh.mute = true;
    std::string b;
    otrk_restore_bytes(sh.trk.m, b);
    if (alt)
        b += "\x1b[?1047h";
    b += sh_cup(at);
    sh_sgr_pen(b, sh_pen_of(pen));
    if (decscusr)
        b += "\x1b[" + std::to_string(decscusr) + " q";
    if (!visible)
        b += "\x1b[?25l";
    vterm_input_write(sh.vt, b.data(), b.size());
    sh.pen = pen;
    sh.cursor_visible = visible;
    sh.cursor_blink = blink;
    sh.cursor_shape = shape;
    sh.phantom = false;
    sh.glyph_at = VTermPos{-1, -1};
    sh.last_fast = false;
    sh.vt_cursor_stale = false;
    sh.vt_pen_stale = false;
    sh.margins_set = false;
    sh_forget_cells();
}

void sh_resize_vt(int rows, int cols)
{
    // What is told to libvterm here would end a string it is inside, where
    // the tracker goes on: the string is dropped for it instead.
    if (sh_in_string()) {
        vterm_input_write(sh.vt, "\x18", 1);
        sh.mute = true;
    }
    sh_sync();
    // Terminals drop the scroll region and the margins on a resize; libvterm
    // keeps the region's top even below the new last row. And on a screen
    // one column wide a double-width line would put its cursor at column
    // -1. Both are mended at the old size, where every move is sound.
    OtrkModes& m = sh.trk.m;
    std::string b;
    if (m.top || m.bottom || m.lrmm || sh.margins_set)
        b += "\x1b[r\x1b[s";
    m.top = m.bottom = 0;
    sh.margins_set = false;
    for (int r = 0; cols < 2 && r < sh.rows; ++r)
        if (vterm_state_get_lineinfo(sh.state, r)->doublewidth)
            b += sh_cup(VTermPos{r, 0}) + "\x1b#5";
    if (!b.empty()) {
        VTermPos at;
        vterm_state_get_cursorpos(sh.state, &at);
        b += sh_cup(at);
        sh.phantom = false;  // libvterm forgets it with the move
        sh_vt_input(b.data(), b.size());
    }
    if (rows < sh.rows || cols < sh.cols)
        sh.shrunk_since_save = true;
    vterm_set_size(sh.vt, rows, cols);
    if (sh.distrust)
        sh_rebuild();
    sh_keep_on_line();
}

namespace {

void sh_write(const uint8_t* p, size_t n)
{
    if (n == 0)
        return;
    sh_sync();
    const bool seqs = memchr(p, 0x1B, n) != nullptr;
    if (sh.vt_pen_stale && seqs) {
        std::string sgr;
        sh_sgr_pen(sgr, sh_pen_of(sh.pen));
        sh.vt_pen_stale = false;
        sh_vt_input(sgr.data(), sgr.size());
    }
    sh_vt_input(reinterpret_cast<const char*>(p), n);
    if (seqs && !sh.vt_pen_stale)
        sh_read_pen();
}

// Whatever sequence or string libvterm's parser is in, it drops it.
void sh_cancel() { sh_write(reinterpret_cast<const uint8_t*>("\x18"), 1); }

void sh_write_text(const char* s) { sh_write(reinterpret_cast<const uint8_t*>(s), strlen(s)); }

// A sequence that restores the saved cursor, on its own: libvterm puts it
// back where it was saved even when a shrink has taken that row or column
// away; a terminal keeps it on the screen, and so does the shadow.
void sh_write_restore(const uint8_t* p, size_t n)
{
    sh_sync();
    if (sh.vt_pen_stale) {
        std::string sgr;
        sh_sgr_pen(sgr, sh_pen_of(sh.pen));
        sh.vt_pen_stale = false;
        sh_vt_input(sgr.data(), sgr.size());
    }
    sh.restoring = true;
    vterm_input_write(sh.vt, reinterpret_cast<const char*>(p), n);
    sh.restoring = false;
    sh_read_pen();
    VTermPos at;
    vterm_state_get_cursorpos(sh.state, &at);
    if (!sh_on_screen(at)) {
        const std::string back = sh_cup(at);
        sh_vt_input(back.data(), back.size());
    } else if (sh.distrust) {
        sh_rebuild();
    }
}

// Whether the sequence just ended saves the cursor (true), restores it
// (false) or neither (nothing).
std::optional<bool> sh_saves_cursor(OtrkEnd end, uint8_t final)
{
    const Otrk& t = sh.trk;
    if (end == OtrkEnd::Esc && t.esc_int == 0 && (final == '7' || final == '8'))
        return final == '7';
    if (end != OtrkEnd::Csi || t.leader != '?' || t.inter != 0 || (final != 'h' && final != 'l'))
        return std::nullopt;
    for (int i = 0; i < t.nargs; ++i)
        if (t.args[i] == 1048 || t.args[i] == 1049)
            return final == 'h';
    return std::nullopt;
}

// Whether the sequence just ended restores a cursor saved before the screen
// shrank, which may be off the screen now; a save afterwards is on it.
bool sh_restores_cursor(OtrkEnd end, uint8_t final)
{
    const std::optional<bool> save = sh_saves_cursor(end, final);
    if (save && *save)
        sh.shrunk_since_save = false;
    return save && !*save && sh.shrunk_since_save;
}

// REP: the last character again, at most a screenful of times.
void sh_repeat()
{
    if (sh.last_glyph_len == 0)
        return;
    long count = sh.trk.nargs > 0 && sh.trk.args[0] > 0 ? sh.trk.args[0] : 1;
    long cap = static_cast<long>(sh.rows) * sh.cols;
    if (count > cap)
        count = cap;
    std::string rep;
    for (long k = 0; k < count; ++k)
        rep.append(sh.last_glyph, sh.last_glyph_len);
    sh_write(reinterpret_cast<const uint8_t*>(rep.data()), rep.size());
}

// Marks that join the character before them, where that character was
// stored by us and libvterm does not know it.
bool sh_combining(uint32_t u)
{
    return (u >= 0x0300 && u <= 0x036F) || (u >= 0x1AB0 && u <= 0x1AFF) || (u >= 0x1DC0 && u <= 0x1DFF) ||
           (u >= 0x20D0 && u <= 0x20FF) || (u >= 0xFE20 && u <= 0xFE2F) || (u >= 0xFE00 && u <= 0xFE0F) || u == 0x200D;
}

uint32_t sh_decode(const uint8_t* p, size_t n)
{
    if (n == 2)
        return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    if (n == 3)
        return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    if (n == 4)
        return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    return p[0];
}

// The SGRs libvterm would apply the same way: numbers and ';' only, the
// common attributes and colours. Anything else is left to libvterm.
// clang-format off
bool sh_sgr_fast(const uint8_t* p, size_t i, size_t n, size_t* end)
{
    size_t k = i + 2;
    long args[16];
    int na = 0;
    long cur = 0;
    int digits = 0;
    for (;; ++k) {
        if (k >= n)
            return false;
        uint8_t b = p[k];
        if (b >= '0' && b <= '9') {
            if (++digits > 6)
                return false;
            cur = cur * 10 + (b - '0');
            continue;
        }
        if (b == ';' || b == 'm') {
            if (na == 16)
                return false;
            args[na++] = cur;
            cur = 0;
            digits = 0;
            if (b == 'm')
                break;
            continue;
        }
        return false;
    }
    ShCell pen = sh.pen;
    for (int a = 0; a < na; ++a) {
        long v = args[a];
        if (v >= 30 && v <= 37) {
            vterm_color_indexed(&pen.fg, static_cast<uint8_t>(v - 30));
        } else if (v >= 40 && v <= 47) {
            vterm_color_indexed(&pen.bg, static_cast<uint8_t>(v - 40));
        } else if (v >= 90 && v <= 97) {
            vterm_color_indexed(&pen.fg, static_cast<uint8_t>(v - 90 + 8));
        } else if (v >= 100 && v <= 107) {
            vterm_color_indexed(&pen.bg, static_cast<uint8_t>(v - 100 + 8));
        } else if (v == 38 || v == 48) {
            VTermColor& col = v == 38 ? pen.fg : pen.bg;
            if (a + 2 < na && args[a + 1] == 5 && args[a + 2] < 256) {
                vterm_color_indexed(&col, static_cast<uint8_t>(args[a + 2]));
                a += 2;
            } else if (a + 4 < na && args[a + 1] == 2 && args[a + 2] < 256 && args[a + 3] < 256 && args[a + 4] < 256) {
                vterm_color_rgb(&col, static_cast<uint8_t>(args[a + 2]), static_cast<uint8_t>(args[a + 3]),
                                static_cast<uint8_t>(args[a + 4]));
                a += 4;
            } else {
                return false;
            }
        } else if (v >= 10 && v <= 19) {
            pen.font = static_cast<uint8_t>(v - 10);
        } else {
            switch (v) {
            case 0:
                pen.bold = pen.italic = pen.blink = pen.reverse = pen.strike = 0;
                pen.underline = 0;
                pen.font = 0;
                pen.extra = 0;
                pen.fg = sh.def_fg;
                pen.bg = sh.def_bg;
                break;
            case 1: pen.bold = 1; break;
            case 2: pen.extra |= SH_DIM; break;
            case 8: pen.extra |= SH_CONCEAL; break;
            case 28: pen.extra &= static_cast<uint8_t>(~SH_CONCEAL); break;
            case 53: pen.extra |= SH_OVERLINE; break;
            case 55: pen.extra &= static_cast<uint8_t>(~SH_OVERLINE); break;
            case 3: pen.italic = 1; break;
            case 4: pen.underline = 1; break;
            case 5: pen.blink = 1; break;
            case 7: pen.reverse = 1; break;
            case 9: pen.strike = 1; break;
            case 21: pen.underline = 2; break;
            case 22:
                pen.bold = 0;
                pen.extra &= static_cast<uint8_t>(~SH_DIM);
                break;
            case 23: pen.italic = 0; break;
            case 24: pen.underline = 0; break;
            case 25: pen.blink = 0; break;
            case 27: pen.reverse = 0; break;
            case 29: pen.strike = 0; break;
            case 39: pen.fg = sh.def_fg; break;
            case 49: pen.bg = sh.def_bg; break;
            default: return false;
            }
        }
    }
    sh.pen = pen;
    sh.vt_pen_stale = true;
    *end = k + 1;
    return true;
}
// clang-format on

// libvterm does not report every move (a restored cursor comes back
// silently), so where it last had the cursor to itself, it is asked.
bool sh_cursor_known()
{
    if (!sh.vt_cursor_stale)
        vterm_state_get_cursorpos(sh.state, &sh.cursor);
    return true;
}

// Whether the fast paths may start at p[j].
bool sh_fast_start(const uint8_t* p, size_t j, size_t n)
{
    return sh_print(p[j]) || (p[j] == 0x1B && j + 1 < n && p[j + 1] == '[');
}

// The pen's extras after a sequence just ended (an escape when `esc`, else
// a CSI): libvterm keeps neither them nor their saved copy, so SGR, the
// cursor saves and restores and the resets are followed here. Colour
// sub-parameters are no attributes.
// clang-format off
uint8_t sh_extra_after(bool esc, uint8_t final)
{
    const Otrk& t = sh.trk;
    uint8_t e = sh.pen.extra;
    if (esc) {
        if (final == '7')
            sh.saved_extra = e;
        else if (final == '8')
            e = sh.saved_extra;
        else if (final == 'c')
            e = sh.saved_extra = 0;
        return e;
    }
    if (t.inter == '!' && final == 'p' && t.leader == 0)
        return 0;
    if (t.inter != 0)
        return e;
    if (t.leader == '?') {
        for (int i = 0; i < t.nargs && (final == 'h' || final == 'l'); ++i)
            if (t.args[i] == 1048 || t.args[i] == 1049) {
                if (final == 'h')
                    sh.saved_extra = e;
                else
                    e = sh.saved_extra;
            }
        return e;
    }
    if (t.leader != 0)
        return e;
    if (final == 's' && t.nargs == 0)
        sh.saved_extra = e;
    if (final == 'u' && t.nargs == 0)
        return sh.saved_extra;
    if (final != 'm')
        return e;
    if (t.nargs == 0)
        return 0;
    for (int i = 0; i < t.nargs; ++i) {
        if (t.sub & (1u << i))
            continue;
        switch (t.args[i] < 0 ? 0 : t.args[i]) {
        case 0: e = 0; break;
        case 2: e |= SH_DIM; break;
        case 22: e &= static_cast<uint8_t>(~SH_DIM); break;
        case 8: e |= SH_CONCEAL; break;
        case 28: e &= static_cast<uint8_t>(~SH_CONCEAL); break;
        case 53: e |= SH_OVERLINE; break;
        case 55: e &= static_cast<uint8_t>(~SH_OVERLINE); break;
        case 38:
        case 48:
        case 58:
            if (i + 1 < t.nargs && !(t.sub & (1u << (i + 1))))
                i += t.args[i + 1] == 5 ? 2 : t.args[i + 1] == 2 ? 4 : 0;
            break;
        default: break;
        }
    }
    return e;
}
// clang-format on

// Feeds p[i..n) through libvterm up to where a fast path could take over;
// returns where it stopped. `from` is where the bytes not yet written
// begin (before i when held bytes lead the buffer).
size_t sh_slow(const uint8_t* p, size_t from, size_t i, size_t n)
{
    size_t seg = from;
    size_t start = sh.held_len ? from : i;  // first byte of the sequence in progress
    sh.held_len = 0;
    size_t j = i;
    while (j < n) {
        const uint8_t b = p[j];
        if (sh.trk.st == Otrk::GROUND && (b == '\r' || b == '\n' || b == '\t' || b == '\b')) {
            ++j;
            if (j < n && sh_fast_start(p, j, n) && sh_plain_modes())
                break;
            continue;
        }
        const OtrkStep step = otrk_step(sh.trk, b);
        OtrkEnd end = step.end;  // what the byte ended, as the shadow takes it
        // Most bytes are inside a CSI or plain: what follows is for those
        // read in an escape, a string or a character (a string is muted
        // only while one is read).
        constexpr unsigned rare = 1u << Otrk::ESC | 1u << Otrk::STR | 1u << Otrk::STR_ESC | 1u << Otrk::UTF8;
        if ((rare >> step.in) & 1u) [[unlikely]] {
            // An unfinished character cut off by this byte: libvterm's
            // decoder would keep it for the next text.
            if (step.in == Otrk::UTF8 && (b & 0xC0) != 0x80 && !sh.discard) {
                sh_write(p + seg, start - seg);
                sh_write_text(SH_FFFD);
                seg = j;
                if (end == OtrkEnd::Char)  // the byte itself, read at ground
                    end = sh_print(b) ? OtrkEnd::Print : OtrkEnd::Control;
            }
            // A string ended by an escape other than ST: the escape begins
            // anew, for libvterm too, and this byte is the first after it.
            if (step.restarts && j > 0) {
                if (!sh.discard && !sh.mute) {
                    sh_write(p + seg, j - 1 - seg);
                    sh_cancel();
                }
                sh.mute = false;
                seg = start = j - 1;
            }
            // libvterm knows no SOS, PM or APC string: it would take ESC X,
            // ESC ^ and ESC _ for controls of their own and print what the
            // string holds (a picture of the kitty protocol, say). Of DCS it
            // only answers queries (dropped here), one with an argument its
            // format does not match. It never sees any of them.
            if (step.in == Otrk::ESC && sh.trk.st == Otrk::STR && strchr("XP^_", b) && !sh.discard) {
                sh_write(p + seg, start - seg);
                seg = start;
                sh.mute = true;
            }
            if (sh.mute && (end == OtrkEnd::Cut || end == OtrkEnd::String)) {
                sh.mute = false;
                seg = step.swallowed ? j + 1 : end == OtrkEnd::String ? j + 1 : j;
                end = OtrkEnd::String;  // nothing of it for libvterm
            }
        }
        // A sequence cut short (by CAN, SUB, ESC, or a byte no sequence may
        // hold, which goes with it) is cut short for libvterm too, with a CAN
        // of our own: its parser does not always agree, and would take what
        // follows into the sequence. One with more parameters than libvterm
        // can hold it never sees.
        if (end == OtrkEnd::Cut && !sh.discard) {
            sh_write(p + seg, (step.in == Otrk::CSI && sh.trk.many ? start : j) - seg);
            sh_cancel();
            seg = step.swallowed ? j + 1 : j;
        }
        if (step.begins)
            start = j;
        ++j;
        if (step.begins || end == OtrkEnd::None)
            continue;
        bool extras = false;  // whether the sequence may change the pen's extras
        switch (end) {
        case OtrkEnd::Print:
            sh.last_glyph[0] = static_cast<char>(b);
            sh.last_glyph_len = 1;
            break;
        case OtrkEnd::Control:
            // A byte libvterm takes for the start of a character (the
            // overlong C0, C1 and the old long forms), alone.
            if ((b == 0xC0 || b == 0xC1 || (b >= 0xF5 && b <= 0xFD)) && !sh.discard) {
                sh_write(p + seg, j - 1 - seg);
                sh_write_text(SH_FFFD);
                seg = j;
            }
            break;
        case OtrkEnd::Char: {
            if (j - start == 2 && p[start] == 0xC2 && p[start + 1] < 0xA0) {
                // A C1 control as UTF-8: no character, nothing moves.
                if (!sh.discard)
                    sh_write(p + seg, start - seg);
                seg = j;
                break;
            }
            uint32_t u = sh_decode(p + start, j - start);
            bool join = sh_combining(u) && !sh.discard;
            int at = -1;  // the column of the character it joins
            const bool row_ok = sh.cursor.row >= 0 && sh.cursor.row < sh.rows;
            if (join && sh.last_fast) {
                // What came before may have moved the cursor off that
                // character: only then is it looked at.
                sh_write(p + seg, start - seg);
                seg = start;
                if (sh.last_fast && row_ok && sh.cursor.col > 0 && sh.cursor.col <= sh.cols)
                    at = sh.cursor.col - 1;  // a character libvterm never saw
            }
            // On a character libvterm was given before, waiting to wrap at
            // the last column, the mark is taken for one after a move: the
            // cursor still stands on that character.
            if (join && at < 0 && seg == start && sh.phantom && sh.text_last && sh.trk.m.autowrap && row_ok &&
                sh.glyph_at.row == sh.cursor.row)
                at = sh.glyph_at.col;
            join = join && at >= 0;
            if (join) {
                seg = j;
                ShCell& c = sh_row(sh.cursor.row)[at];
                for (int q = 1; q < SH_CHARS; ++q)
                    if (c.chars[q] == 0) {
                        c.chars[q] = u;
                        if (q + 1 < SH_CHARS)
                            c.chars[q + 1] = 0;
                        break;
                    }
            } else {
                sh.last_glyph_len = std::min<size_t>(j - start, sizeof sh.last_glyph);
                memcpy(sh.last_glyph, p + start, sh.last_glyph_len);
            }
            break;
        }
        case OtrkEnd::Csi: {
            extras = true;
            // Margins from a left one beyond the last column to the edge are
            // none at all; libvterm keeps them, and in origin mode puts its
            // cursor there. A terminal ignores them.
            const bool margins = b == 's' && sh.trk.leader == 0 && sh.trk.inter == 0 && sh.trk.nargs > 0;
            const bool no_margins = margins && !(sh.trk.nargs > 1 && sh.trk.args[1] > 0) && sh.trk.args[0] > sh.cols;
            if (b == 'b' && sh.trk.leader == 0 && sh.trk.inter == 0) {
                if (!sh.discard)
                    sh_write(p + seg, start - seg);
                seg = j;
                sh_repeat();
            } else if (no_margins && !sh.discard) {
                sh_write(p + seg, start - seg);
                seg = j;
            } else if (sh_restores_cursor(end, b) && !sh.trk.many && !sh.discard) {
                sh_write(p + seg, start - seg);
                sh_write_restore(p + start, j - start);
                seg = j;
            } else if (sh.trk.many && !sh.discard) {
                sh_write(p + seg, start - seg);
                sh_cancel();
                seg = j;
                const std::string pieces = sh_split_csi(p + start, j - start);
                sh_write(reinterpret_cast<const uint8_t*>(pieces.data()), pieces.size());
            }
            if (margins && !no_margins)
                sh.margins_set = true;
            break;
        }
        case OtrkEnd::Esc:
            if (sh_restores_cursor(end, b) && !sh.discard) {
                extras = true;
                sh_write(p + seg, start - seg);
                sh_write_restore(p + start, j - start);
                seg = j;
            } else if (sh.trk.esc_int == 0) {
                extras = true;
                if (b == 'c')
                    sh.last_glyph_len = 0;
            } else if (sh.trk.esc_int == '#' && (b == '3' || b == '4' || b == '6') && !sh.discard) {
                // No line is double width on a screen one column wide. On
                // others the cursor stays on the line, which is half as
                // long now: libvterm would leave it beyond the line's end,
                // where an insert moves a negative number of cells.
                if (sh.cols < 2) {
                    sh_write(p + seg, start - seg);
                } else {
                    sh_write(p + seg, j - seg);
                    sh_keep_on_line();
                }
                seg = j;
            } else if (strchr("[]PX^_", b) && !sh.discard) {
                // An escape with intermediates ends at these, but libvterm would
                // begin a control sequence or a string with them: it never sees
                // them (they do nothing on a terminal either).
                sh_write(p + seg, start - seg);
                sh_cancel();
                seg = j;
            }
            break;
        default:
            // A control, a string, or a sequence cut short: nothing of ours.
            break;
        }
        sh.text_last = end == OtrkEnd::Print || end == OtrkEnd::Char;
        if (extras && !sh.discard) {
            // What was printed before the sequence keeps the old extras.
            const uint8_t next = sh_extra_after(end == OtrkEnd::Esc, b);
            if (next != sh.pen.extra) {
                sh_write(p + seg, j - seg);
                seg = j;
                sh.pen.extra = next;
            }
        }
        if (sh.discard) {
            // The end of an overlong sequence that libvterm never saw.
            sh.discard = false;
            seg = j;
        }
        if (j < n && sh_fast_start(p, j, n) && sh_plain_modes())
            break;
    }
    const uint8_t st = sh.trk.st;
    if (j == n && st == Otrk::STR_ESC && n > 0)
        start = n - 1;  // the escape that may end the string, kept for the next feed
    if (j == n &&
        (st == Otrk::ESC || st == Otrk::ESC_INT || st == Otrk::CSI || st == Otrk::UTF8 || st == Otrk::STR_ESC)) {
        if (!sh.discard && !sh.mute)
            sh_write(p + seg, start - seg);
        size_t len = n - start;
        if (!sh.discard && len <= SH_HOLD_MAX) {
            sh.held.assign(reinterpret_cast<const char*>(p + start), len);
            sh.held_len = len;
        } else {
            sh.discard = true;  // too long to be anything but garbage
        }
        return n;
    }
    if (!sh.discard && !sh.mute)
        sh_write(p + seg, j - seg);
    return j;
}

}  // namespace

}  // namespace shadow_detail

using namespace shadow_detail;

void shadow_feed(const char* data, size_t n)
{
    if (!sh.vt || n == 0)
        return;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    std::string joined;
    size_t i = 0;
    if (sh.held_len) {
        joined = sh.held;
        joined.append(data, n);
        p = reinterpret_cast<const uint8_t*>(joined.data());
        n = joined.size();
        i = sh_slow(p, 0, sh.held_len, n);
    }
    while (i < n) {
        if (otrk_at_ground(sh.trk) && !sh.discard && sh_plain_modes()) {
            const uint8_t b = p[i];
            if (b == 0x1B) {
                size_t e = 0;
                if (i + 1 < n && p[i + 1] == '[' && sh_sgr_fast(p, i, n, &e)) {
                    i = e;
                    sh.text_last = false;
                    continue;
                }
            } else if (sh_print(b) && !sh.phantom && sh_cursor_known() && sh.cursor.row >= 0 &&
                       sh.cursor.row < sh.rows && sh.cursor.col >= 0 &&
                       !vterm_state_get_lineinfo(sh.state, sh.cursor.row)->doublewidth) {
                // A run of text, short of the last column, whose pending
                // wrap is libvterm's to decide.
                size_t j = i;
                while (j < n && sh_print(p[j]))
                    ++j;
                long room = static_cast<long>(sh.cols) - 1 - sh.cursor.col;
                size_t k = j - i;
                if (room < static_cast<long>(k))
                    k = room > 0 ? static_cast<size_t>(room) : 0;
                if (k > 0) {
                    ShCell* row = sh_row(sh.cursor.row) + sh.cursor.col;
                    for (size_t q = 0; q < k; ++q) {
                        ShCell& c = row[q];
                        c = sh.pen;
                        c.chars[0] = p[i + q];
                        c.chars[1] = 0;
                        c.width = 1;
                    }
                    sh.cursor.col += static_cast<int>(k);
                    sh.vt_cursor_stale = true;
                    sh.last_fast = true;
                    sh.text_last = true;
                    sh.last_glyph[0] = static_cast<char>(p[i + k - 1]);
                    sh.last_glyph_len = 1;
                    sh.trk.single_shift = false;
                    i += k;
                    continue;
                }
            }
        }
        i = sh_slow(p, i, i, n);
    }
}

}  // namespace tl
