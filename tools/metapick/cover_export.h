// Cover mode: writes the pictures embedded in an audio file to picture files.
#pragma once
#include <string>

namespace metapick {

// Writes the covers of the file at path as outBase + ".jpg"/".png" when
// maxCount is 1, or outBase + "_<n>.jpg"/".png" (n from 0) for up to maxCount
// pictures otherwise (all of them when maxCount is negative). With maxCount 0
// nothing is written and the result only tells whether a cover exists.
// Notes for the caller ("Unsupported ...") are appended to messages.
// Returns true when a picture was written (or, for 0, exists).
bool exportCovers(const std::string& path, const std::string& outBase, long maxCount, std::string& messages);

}  // namespace metapick
