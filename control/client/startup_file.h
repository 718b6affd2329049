// The server's start-up file (.tst in the logs folder): one line of five
// fields separated by single spaces: device id, HTTP, HTTPS and UDP port,
// token. The token runs to the end of the file; a final line break is not
// part of it.
#pragma once
#include <string>

namespace ctl {

struct StartupInfo {
    std::string deviceId;
    int httpPort = 0, httpsPort = 0, udpPort = 0;
    std::string token;
};

// False when a field is missing, a port is not a number from 0 to 65535, or
// the device id or token is empty or holds a control character.
bool ParseStartupFile(const std::string& text, StartupInfo* info);
// Reads and parses the file; false also when it cannot be read.
bool ReadStartupFile(const std::string& path, StartupInfo* info);

}  // namespace ctl
