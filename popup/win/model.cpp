#include "popup/win/model.h"

#include <cstring>

#include "platform/console/console.h"

namespace tl {

namespace {

bool terminated(const char* s, size_t n) { return std::memchr(s, '\0', n) != nullptr; }

}  // namespace

bool popup_valid(const Popup& p)
{
    const Window& w = p.win;
    const bool box = w.w_left >= 1 && w.w_right <= con.cols && w.w_top >= 1 && w.w_bottom <= con.rows &&
                     w.w_right - w.w_left >= 2 && w.w_bottom - w.w_top >= 2;
    const bool colours = w.textc >= 0 && w.textc <= 15 && w.backc >= 0 && w.backc <= 15 && w.selectc <= 15;
    const Pager& pg = p.pg;
    const bool paging = 0 <= pg.B_start && pg.B_start <= pg.B_end && pg.B_end <= pg.F_end &&
                        pg.B_end - pg.B_start <= pg.bufsize && (pg.scrf == nullptr) == (pg.buff == nullptr);
    const bool place =
        0 <= p.sel.W_start && p.sel.W_start <= p.sel.W_end && p.sel.W_end <= pg.F_end && p.sel.select >= 1;
    const bool strings = terminated(w.fname, sizeof w.fname) && terminated(p.opt.help_file, sizeof p.opt.help_file) &&
                         terminated(p.find.search, sizeof p.find.search) &&
                         terminated(p.opt.hotkey.name, sizeof p.opt.hotkey.name);
    return box && colours && paging && place && strings;
}

}  // namespace tl
