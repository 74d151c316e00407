// The control socket: how copies of the kit find and ask each other. A
// resident copy listens on a Unix socket in a directory only its user can
// open and exports the socket's path to everything it starts, in
// CTL_ENV. Requests are one short line; anything else is refused.
#pragma once

#include <string>
#include <string_view>

namespace tl {

constexpr const char* CTL_ENV = "TYPELARK_SOCKET";
constexpr size_t CTL_MAX_LINE = 128;

// The private directory for sockets: created 0700 if missing, and refused
// unless it is a real directory of this user that nobody else can open.
// Returns false with a reason in *err.
bool ctl_private_dir(std::string* dir, std::string* err);
// Whether a directory passes that check.
bool ctl_dir_is_private(const std::string& dir, std::string* err);

// The directory for shared temporary files: TMPDIR when it is absolute,
// else /tmp.
std::string ctl_tmp_base();
// Removes the sockets in dir that no copy listens on any more (of copies
// that were killed).
void ctl_remove_stale(const std::string& dir);
// Listens on a new socket: in $XDG_RUNTIME_DIR/typelark, else in
// <tmp>/typelark-UID, with the sockets of dead copies there removed; when
// neither is usable (another user's, too long for a socket path), in a new
// private directory <tmp>/typelark-UID-XXXXXX, named in *own_dir so that
// it can be removed at the end. -1 with *err.
int ctl_listen(std::string* path, std::string* err, std::string* own_dir = nullptr);
// Serves one waiting connection on the listening socket: a peer of another
// user is turned away unheard; a request that is not one line of at most
// CTL_MAX_LINE bytes is answered "ERR". `answer` gets the line without its
// line feed and gives the reply line.
using CtlAnswer = std::string (*)(std::string_view request);
void ctl_serve_one(int listen_fd, CtlAnswer answer);

// Asks the copy named in CTL_ENV. 0 with the reply line (no line feed);
// -1 when no copy answers or the one named is not to be trusted.
int ctl_request(const std::string& request, std::string* reply);
// The same against an explicit socket path (tests).
int ctl_request_at(const std::string& path, const std::string& request, std::string* reply);

}  // namespace tl
