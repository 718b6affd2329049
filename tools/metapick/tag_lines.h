// Tag mode: the "key: value" lines the indexer reads from metapick.
#pragma once
#include <string>

namespace metapick {

// Returns the lines for the audio file at path (a local file name): the tag
// lines when the file has a tag, the audio property lines when it has audio
// properties, and the cover line. A file TagLib cannot open gives "".
std::string describeFile(const std::string& path);

}  // namespace metapick
