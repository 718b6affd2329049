// The server's start-up file as the control application reads it: any
// bytes, and what a read that succeeds promises.
#include <cstdint>
#include <string>

#include "startup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ctl::StartupInfo info;
    if (!ctl::ParseStartupFile(text, &info)) return 0;
    for (int port : {info.httpPort, info.httpsPort, info.udpPort})
        if (port < 0 || port > 65535) __builtin_trap();
    if (info.deviceId.empty() || info.token.empty() || info.deviceId.find(' ') != std::string::npos) __builtin_trap();
    // Only a final line break is cut: the token is the rest of the text.
    if (text.find(info.token) == std::string::npos) __builtin_trap();
    if (!info.token.empty() && info.token.back() == '\n') __builtin_trap();
    return 0;
}
