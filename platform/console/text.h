// The text model: UTF-8, counted in the columns a UTF-8 terminal shows.
// A byte that is not part of valid UTF-8 is one character of its own, the
// glyph code page 437 shows for it, so files written on a PC read as they
// looked there. Widths, decoding and case come from utf8proc, the one
// source the console, the editors and tl2html all agree on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tl {

// One character of a text: its code point, the bytes it took, and whether
// it was a lone byte that is not UTF-8 (then cp is that byte's CP437 glyph).
struct U8Char {
    char32_t cp;
    int len;
    bool legacy;
};

// The character that starts at s[pos]; pos must be inside s.
[[nodiscard]] U8Char u8_next(std::string_view s, size_t pos);

// Columns a terminal gives cp: 0 for combining marks and other zero-width
// characters, 2 for East Asian wide ones and emoji, else 1. The controls
// (below 32, 127 and the C1 range 128-159) count 1: the console shows each
// as one glyph, never as a control.
[[nodiscard]] int u8_width(char32_t cp);

// Display columns of a whole text.
[[nodiscard]] int u8_columns(std::string_view s);

// Bytes of the longest start of s that fits in cols columns without cutting
// a character or splitting one that would straddle the edge; combining marks
// after the last character that fits stay with it.
[[nodiscard]] size_t u8_fit(std::string_view s, int cols);

// Bytes of the start of s that covers its first cols columns: every
// character that begins in them (a wide one may reach one column beyond)
// and the marks after the last of them. The rest of s begins in a column
// after cols.
[[nodiscard]] size_t u8_skip_columns(std::string_view s, int cols);

// The bytes at the end of s that begin a character whose last bytes are
// missing (s was cut inside its UTF-8); 0 when s ends between characters.
[[nodiscard]] size_t u8_cut_tail(std::string_view s);

// Bytes of the longest start of s that is at most max bytes and ends
// between two characters (never inside a UTF-8 sequence).
[[nodiscard]] size_t u8_fit_bytes(std::string_view s, size_t max);

// The UTF-8 of cp into out[0..3]; returns its length (1-4).
[[nodiscard]] int u8_encode(char32_t cp, char* out);
void u8_append(std::string& out, char32_t cp);

// A text as it is shown and typed: valid UTF-8 unchanged, each legacy byte
// replaced by the UTF-8 of its glyph.
[[nodiscard]] std::string u8_clean(std::string_view s);

// A text from outside (a path, an argument) as a message on a terminal
// shows it: controls below 32 and 127 in caret notation (^[, ^?), C1
// controls and bytes that are not UTF-8 as \x and their bytes (\xC2\x9B,
// \x9B), so nothing in it can act on the terminal; the rest unchanged.
[[nodiscard]] std::string u8_shown(std::string_view s);

// Upper case of any letter that has one (é -> É, ж -> Ж), else cp itself.
[[nodiscard]] char32_t u8_upper(char32_t cp);

}  // namespace tl
