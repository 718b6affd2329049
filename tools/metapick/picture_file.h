// Writing a picture file so that readers never see half of one.
#pragma once
#include <cstddef>
#include <string>

namespace metapick {

// Writes size bytes to path, replacing any file there. The bytes go to a
// fresh temporary file in the same folder that is renamed over path only
// once it is complete, so a failed write (full disk, size limit) leaves
// neither a partial picture nor a damaged old one. Returns false on failure.
bool writeFileReplacing(const std::string& path, const char* data, size_t size);

}  // namespace metapick
