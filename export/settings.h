// What a site that ships tl2html may want to change, in one place: the web
// gateway that answers finger links. The notice of rights and the contact
// address shown in the banner and at the foot of every page are the
// program's own (notice.h).
#pragma once

#include "notice.h"

namespace tl::html {

// Finger links go to <gateway>/finger/<host>/<user>.
inline constexpr const char* finger_gateway = "https://finger.example.org";

inline constexpr const char* rights_year = TL_NOTICE_YEAR;
inline constexpr const char* rights_owner = TL_NOTICE_OWNER;
inline constexpr const char* contact_address = TL_NOTICE_ADDRESS;

}  // namespace tl::html
