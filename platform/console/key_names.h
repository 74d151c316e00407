// Names of BIOS key codes, for tests and messages: "Ctrl-PgUp" is 8400h,
// "Alt-X" 2D00h, "Shift-F5" 5800h, "a" 1E61h, "A" 1E41h. A code without a
// name of its own is written in hex as "00C3h", which reads back the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tl {

[[nodiscard]] std::string key_name(uint16_t code);
// The code of a name, or -1 when it names no key.
[[nodiscard]] int key_code(std::string_view name);
// The shift state the named key comes with when typed on its own: Ctrl for
// "Ctrl-A", Shift for "A" and "Shift-F5", nothing for "a" and hex names.
[[nodiscard]] uint8_t key_name_shift(uint16_t code);

}  // namespace tl
