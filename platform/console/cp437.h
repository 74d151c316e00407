// Code page 437, the PC's character set, against Unicode: every byte has a
// glyph (the controls 1-31 and 127 too, as the PC's video memory showed
// them), and every code point has a nearest byte, for putting someone
// else's screen into the console.
#pragma once

#include <cstdint>
#include <string_view>

namespace tl {

// The code point the PC shows for byte b. Byte 0 shows as a blank (U+0020).
[[nodiscard]] uint32_t cp437_to_ucs(uint8_t b);
// The same glyph as UTF-8, one to three bytes.
std::string_view cp437_utf8(uint8_t b);
// The byte that shows code point cp, else the nearest one: a letter without
// its accent, a light box line for a heavy one, '?' when nothing is close.
// U+0000 (an empty cell) gives a blank.
[[nodiscard]] uint8_t cp437_from_ucs(uint32_t cp);

}  // namespace tl
