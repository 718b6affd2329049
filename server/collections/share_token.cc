/*
 * Makes and compares share tokens. genShareToken joins an optional "p", this device's number in
 * hex, a ".", and 40 hex digits from hexRand. shareTokenEqual checks lengths, then compares the
 * bytes with CRYPTO_memcmp.
 */
#include "share_token.h"

#include <openssl/crypto.h>

#include "library_state.h"
#include "hex_digit.h"
#include "strlist.h"

uint32_t myDeviceNumber() {
    std::string id = myDeviceId();
    uint32_t n = 0;
    // Stops at the first non-hex character or after 8 digits; for example an id "1a2-…" gives
    // 0x1a2.
    for (size_t k = 0; k < id.size() && k < 8; ++k) {
        char c = id[k];
        int v = vx::hexDigitValue(c);
        if (v < 0) break;
        n = n * 16 + static_cast<uint32_t>(v);
    }
    return n;
}

int genShareToken(std::string* out, bool isPrivate) {
    std::string random = hexRand(20);
    // Anything other than 40 digits is treated as a failed random source.
    if (random.size() != 40) return -17;
    char number[16];
    std::snprintf(number, sizeof number, "%x", myDeviceNumber());
    *out = (isPrivate ? "p" : "") + std::string(number) + "." + random;
    return 0;
}

bool shareTokenEqual(std::string_view given, std::string_view stored) {
    if (given.empty() || given.size() > kMaxTokenLength || given.size() != stored.size()) return false;
    return CRYPTO_memcmp(given.data(), stored.data(), given.size()) == 0;
}
