// Who made the program, which version it is and how to reach its makers:
// the one home of these facts. The build reads the version and the contact
// from the #define lines below (CMakeLists.txt); the window's title, the
// banner, --version, the usage text and tl2html's pages take them from here.
#pragma once

#define TL_NOTICE_VERSION "1.20"
#define TL_NOTICE_YEAR "2026"
#define TL_NOTICE_OWNER "The Typelark developers"
#define TL_NOTICE_ADDRESS "typelark@example.org"

namespace tl {

constexpr const char TL_VERSION_NUMBER[] = TL_NOTICE_VERSION;
constexpr const char TL_VERSION[] = "Typelark " TL_NOTICE_VERSION;
constexpr const char TL_RIGHTS[] = "(c) " TL_NOTICE_YEAR " " TL_NOTICE_OWNER;
constexpr const char TL_CONTACT[] = "<" TL_NOTICE_ADDRESS ">";

}  // namespace tl
