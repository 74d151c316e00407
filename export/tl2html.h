// tl2html: one data file as a chain of linked HTML pages. The program is
// `run`; the pieces below it are exposed so the tests can call them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tl::html {

// A buffer size the tests hand entry() short lines in; the run reads every
// line whole, however long.
inline constexpr int PIECE_MAX = 255;
// Columns of the name; the text starts in the column after it.
inline constexpr int NAME_COLS = 30;
// Entries on one page before a continuation page is started.
inline constexpr int PAGE_ENTRIES = 250;

// What one line gives.
enum { ENTRY_ITEM = 0, ENTRY_SHORT = 1, ENTRY_SKIPPED = 2 };

// The blank-delimited word at `pos` of the NUL-terminated `line`: cuts the
// line behind the word, sets `q` to what follows the cut (if it cut), and
// returns where the word starts. A position on blanks takes the next word.
int start(char* line, int pos, int& q);

// Turns one line of a data file (NUL-terminated, changed in place) into
// `out`: the list item for ENTRY_ITEM, the "Skipping" message for
// ENTRY_SKIPPED, nothing for a line too short to hold a text.
int entry(char* line, std::string& out);

// The texts written into a page, and the forms shown on the console.
// `visible` is a text as a page shows it before markup is escaped (its
// controls as ^X), for counting the columns it takes.
std::string visible(std::string_view s);
std::string html_text(std::string_view s);
std::string html_attr(std::string_view s);
std::string page_href(std::string_view page_path);
std::string shown(std::string_view s);

// First page name for an input when none is given, and the three parts
// continuation page names are built from.
std::string default_page(std::string_view input);
void page_parts(std::string_view first, std::string& dir, std::string& base, std::string& ext);
std::string continuation_name(const std::string& dir, const std::string& base, int seq, const std::string& ext);

// The whole program: `tl2html infile [outfile]`; banner, messages and counts
// go to `con`. Returns the exit status, 0 after a conversion, 1 after any
// failure.
int run(int argc, char** argv, FILE* con);
// The usage text run prints when no input is named.
void usage(FILE* con);

}  // namespace tl::html
