/*
 * Finds byte offsets that cut a line into name and text, copying nothing.
 */
#include "platform/console/record.h"

#include "platform/console/text.h"

namespace tl {

RecordSplit record_split(std::string_view line)
{
    const size_t fixed = u8_skip_columns(line, RECORD_NAME_COLS);
    const size_t tab = line.substr(0, fixed).find('\t');
    if (tab == std::string_view::npos)
        return {fixed, fixed};
    size_t text = tab;
    // The run may continue past fixed; "ab", two TABs and "x" give {2, 4}.
    while (text < line.size() && line[text] == '\t')
        ++text;
    return {tab, text};
}

}  // namespace tl
