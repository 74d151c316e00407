// Stand-in: the renderer draws nothing yet.
#include "platform/render.h"

namespace tl {

void rend_attach(int, RendMode, int, int) {}
void rend_attach_sink(std::string*, RendMode, int, int) {}
void rend_detach() {}
// Answers false even after rend_attach, which keeps nothing it is given, so a caller that asks is
// told no terminal is attached.
bool rend_attached() { return false; }
void rend_flush() {}
void rend_invalidate() {}
void rend_resize(int, int) {}
void rend_set_underlay(const RendUnderlay*) {}
void rend_write_raw(const std::string&) {}
size_t rend_bytes_written() { return 0; }

}  // namespace tl
