// Who made the program and how to reach them: the banner and the usage text
// take these from here, so that they are changed in one place.
#pragma once

namespace tl {

constexpr const char TL_VERSION_NUMBER[] = "1.20";
constexpr const char TL_VERSION[] = "Typelark 1.20";
constexpr const char TL_RIGHTS[] = "(c) 2026 The Typelark developers";
constexpr const char TL_CONTACT[] = "<typelark@example.org>";

}  // namespace tl
