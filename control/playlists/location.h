// Where an iTunes library's "Location" points, as a local path.
#pragma once
#include <string>

namespace ctl {

// Character references become their text, percent-escapes their bytes (a
// "+" stays), "|" becomes ":"; after "file://" what follows the host is the
// path, its leading "/" kept ("file://localhost/a" and "file:///a" give
// "/a"; no "/" after the host gives ""). A path that is not absolute joins
// `itunesFolder`. "" for anything that names no local path.
std::string ITunesLocationToPath(const std::string& location, const std::string& itunesFolder);

}  // namespace ctl
