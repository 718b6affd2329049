// Whether a file is still open for writing somewhere, told by trying to take
// a read lease on it (the kernel refuses one while any writer has it open).
#pragma once
#include <string>

namespace os {

enum class LeaseCheck {
    Free,     // no writer: the lease was taken and given back
    Busy,     // a writer has it open
    Refused,  // leases are not granted here (another owner's file, a file
              // system without leases): the caller must decide otherwise
    Missing,  // it cannot be opened
};
LeaseCheck checkWriters(const std::string& path);

}  // namespace os
