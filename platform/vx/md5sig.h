// Signatures of requests to outside services: the service checks that a
// request comes from a holder of its key.
#pragma once
#include <string>
#include <string_view>

// HMAC-MD5 of `text` under `key`, as 32 lower-case hexadecimal digits. A
// keyed HMAC, not MD5 over text and key run together, so a signature of one
// text gives no signature of a longer one.
std::string vxMD5Sig(std::string_view text, std::string_view key);
