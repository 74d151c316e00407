// What a site that ships tl2html may want to change, in one place: the web
// gateway that answers finger links, and the notice of rights and the
// contact address shown in the banner and at the foot of every page.
#pragma once

namespace tl::html {

// Finger links go to <gateway>/finger/<host>/<user>.
inline constexpr const char* finger_gateway = "https://finger.example.org";

inline constexpr const char* rights_year = "2026";
inline constexpr const char* rights_owner = "The Typelark developers";
inline constexpr const char* contact_address = "typelark@example.org";

}  // namespace tl::html
