/*
 * Signs text with a shared key as lower-case hex HMAC-MD5 through OpenSSL, and returns "" when the
 * HMAC call fails.
 */
#include "md5sig.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

std::string vxMD5Sig(std::string_view text, std::string_view key) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), md, &len))
        return "";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Each digest byte becomes two hex digits, high nibble first.
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}
