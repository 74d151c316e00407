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

// A grapheme cluster, as utf8proc breaks text: a character with the marks,
// joiners, selectors and the rest of an emoji sequence that go with it. A
// control and a byte that is not UTF-8 are clusters of their own.
//
// Its width is its first character's, except that a variation selector 16
// makes it 2 (emoji presentation), a selector 15 makes it 1, and two
// regional indicators (a flag) take 2. Terminals do not agree on the
// clusters of the kinds below; once one was seen to draw a kind at a
// width (u8_set_drawn_width), that width counts and the kind is trusted.
enum U8Kind : uint8_t {
    U8_PLAIN,  // every terminal agrees
    U8_ZWJ,    // an emoji sequence joined by ZWJ
    U8_FLAG,   // two regional indicators
    U8_VS16,   // a character with variation selector 16
    U8_VS15,   // a character with variation selector 15
    // A character of East Asian ambiguous width (box drawing, ·, ①): it
    // counts one column, as the window's frame needs, and is trusted
    // unless the terminal was seen to draw it in two.
    U8_AMBIG,
    U8_KINDS
};
struct U8Cluster {
    size_t len;  // bytes
    int width;   // columns: 0 for marks with no character before them
    U8Kind kind;
    bool trusted;  // every terminal draws it at this width
};
[[nodiscard]] U8Cluster u8_cluster(std::string_view s, size_t pos);
// The same for a cluster given as its code points (a console cell's
// character and marks).
[[nodiscard]] U8Kind u8_cluster_kind(const char32_t* cps, int n);
[[nodiscard]] int u8_cluster_width(const char32_t* cps, int n);
[[nodiscard]] bool u8_cluster_trusted(const char32_t* cps, int n);
// The terminal draws clusters of this kind in `width` columns (1 or 2; any
// other width leaves the kind untrusted, counted by the rule above).
void u8_set_drawn_width(U8Kind kind, int width);
// Whether the rule of grapheme clusters joins `next` to a cluster whose
// last character is `prev`; `state` is carried from one call to the next
// and starts at 0.
[[nodiscard]] bool u8_joins(char32_t prev, char32_t next, int32_t* state);

// Display columns of a whole text, cluster by cluster.
[[nodiscard]] int u8_columns(std::string_view s);

// Bytes of the longest start of s that fits in cols columns without cutting
// a cluster or splitting one that would straddle the edge.
[[nodiscard]] size_t u8_fit(std::string_view s, int cols);

// Bytes of the start of s that covers its first cols columns: every
// cluster that begins in them (a wide one may reach one column beyond).
// The rest of s begins in a column after cols.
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
