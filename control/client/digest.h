// The account digests: the stored password digest and the sign-in
// credential, both SHA-1 as 40 lower-case hexadecimal characters.
#pragma once
#include <cstddef>
#include <string>

namespace ctl {

std::string Sha1Hex(const std::string& bytes);
// SHA-1 of the lower-case user name, the password (its UTF-8 bytes) and the
// salt word; of their first kDigestTextMax bytes when longer (the account
// service computes it the same way).
inline constexpr size_t kDigestTextMax = 256;
std::string PasswordDigest(const std::string& user, const std::string& password);
// SHA-1 of the stored password digest followed by the challenge of /jt.
std::string SignInCredential(const std::string& passwordDigest, const std::string& challenge);
// ASCII letters in lower case (what the account service compares).
std::string LowerAscii(std::string s);

}  // namespace ctl
