/*
 * Hashes account credentials with SHA-1 as lower-case hex. PasswordDigest salts the lower-cased
 * user name and the password, and SignInCredential hashes that digest together with a challenge.
 */
#include "digest.h"

#include <openssl/sha.h>

namespace ctl {

std::string Sha1Hex(const std::string& bytes) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : md) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string PasswordDigest(const std::string& user, const std::string& password) {
    std::string text = LowerAscii(user) + password + "quillmarten";
    // The cut counts bytes, so a multi-byte UTF-8 character at the limit may be split.
    if (text.size() > kDigestTextMax) text.resize(kDigestTextMax);
    return Sha1Hex(text);
}

std::string SignInCredential(const std::string& passwordDigest, const std::string& challenge) {
    return Sha1Hex(passwordDigest + challenge);
}

}  // namespace ctl
