// The control socket: how copies of the kit find and ask each other. A
// resident copy listens on a Unix socket in a directory only its user can
// open and exports the socket's path to everything it starts, in
// CTL_ENV. Requests are one short line; anything else is refused.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kit/fd.h"

namespace tl {

constexpr const char* CTL_ENV = "TYPELARK_SOCKET";
constexpr size_t CTL_MAX_LINE = 128;
// A reply may carry a path: room for the longest the system allows.
constexpr size_t CTL_MAX_REPLY = 8192;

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
// The requests a copy is serving. Serving never blocks: each request is
// read as its bytes come, and one that is not whole by its deadline is
// answered "ERR", so a slow or stuck client never holds up the relay.
constexpr int CTL_CLIENTS = 8;
constexpr int CTL_REQUEST_MS = 1000;
using CtlAnswer = std::string (*)(std::string_view request);
struct CtlConn {
    Fd fd;
    int64_t deadline = 0;
    std::string in;
};
struct CtlServer {
    CtlConn conn[CTL_CLIENTS];
};
// Takes the connections waiting on the (non-blocking) listening socket: a
// peer of another user is turned away unheard; with every place taken, the
// request that came first loses its place.
void ctl_accept(CtlServer& s, int listen_fd, int64_t now_ms);
// Puts the open requests into pfd (room for CTL_CLIENTS); returns how many.
int ctl_fds(const CtlServer& s, pollfd* pfd);
// Reads what came for the requests (pfd as ctl_fds filled it, n of them,
// revents set; nullptr when nothing was polled), answers each whole line
// with `answer`, and "ERR" to a request that is too long, cut off, not one
// line or past its deadline. A request of at most CTL_MAX_LINE bytes.
void ctl_serve(CtlServer& s, const pollfd* pfd, int n, CtlAnswer answer, int64_t now_ms);
// Milliseconds until the next deadline; -1 with no request open.
int ctl_timeout(const CtlServer& s, int64_t now_ms);
void ctl_close_all(CtlServer& s);
// Serves one waiting connection to its end (tests and simple servers).
void ctl_serve_one(int listen_fd, CtlAnswer answer);

// Asks the copy named in CTL_ENV. 0 with the reply line (no line feed);
// -1 when there is no copy or the one named is not to be trusted; -2 when
// the copy took the request but gave no answer in time.
int ctl_request(const std::string& request, std::string* reply);
// The same against an explicit socket path (tests).
int ctl_request_at(const std::string& path, const std::string& request, std::string* reply);

}  // namespace tl
