// Link entries: a text "{path,left,top,right,bottom,text,back,select}" that
// opens another data file in a window of its own. The path ends at the
// first "," or "}"; the rest is cut at every "," and "}", empty pieces
// vanish, and the first seven pieces are the window's values. The closing
// brace may be missing, and text after it is a piece like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tl {

struct Link {
    std::string_view path;   // into the parsed text
    int16_t values[7] = {};  // left, top, right, bottom, text, back, select
    int count = 0;           // how many of the values the link gives
};

// Parses a link entry's text, which starts with "{".
Link link_parse(const char* text);

// A piece as a decimal number: leading white space, one sign, digits up to
// the first other character; no digits reads as 0. The low 16 bits count.
int16_t link_number(std::string_view piece);

// The path to open: an absolute path as written, "~/..." from the home
// directory ($HOME), any other relative one from the directory of
// `holder`, the data file that holds the link. 0, or -1
// when the path is empty or the result does not fit `size` bytes.
int link_resolve(std::string_view path, const char* holder, char* out, size_t size);

}  // namespace tl
