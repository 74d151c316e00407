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

// Listens on a new socket in the private directory; -1 with *err.
int ctl_listen(std::string* path, std::string* err);

// Serves one waiting connection on the listening socket: a peer of another
// user is turned away unheard; a request that is not one line of at most
// CTL_MAX_LINE bytes is answered "ERR". `answer` gets the line without its
// line feed and gives the reply line.
using CtlAnswer = std::string (*)(std::string_view request);
void ctl_serve_one(int listen_fd, CtlAnswer answer);

// Asks the copy named in CTL_ENV. 0 with the reply line (no line feed);
// -1 when there is no copy or the one named is not to be trusted; -2 when
// the copy took the request but gave no answer in time.
int ctl_request(const std::string& request, std::string* reply);
// The same against an explicit socket path (tests).
int ctl_request_at(const std::string& path, const std::string& request, std::string* reply);

}  // namespace tl
