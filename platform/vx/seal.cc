/*
 * Seals secrets with AES-256-GCM under one process-wide key, which vxLoadSealKey reads from its
 * own file or creates there. The key lives in a singleton that is never freed, guarded by its
 * mutex. vxSeal and vxUnseal copy the key under that lock, run the cipher outside it, and fail
 * while no key is loaded. The sealed form is the prefix, then lower-case hex of nonce, cipher text
 * and tag; the tag check on opening rejects another key or altered text.
 */
#include "seal.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "log.h"

namespace {

constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;
constexpr char kPrefix[] = "g1:";
constexpr size_t kPrefixLen = sizeof kPrefix - 1;

struct Key {
    std::mutex mutex;
    bool loaded = false;
    std::array<unsigned char, kKeyLen> bytes{};
};

Key& key() {
    static auto* k = new Key();
    return *k;
}

// Loops because read may return fewer bytes than asked; EINTR retries, while an error or end of
// file before n bytes fails.
bool readAll(int fd, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* buf, size_t n) {
    size_t put = 0;
    while (put < n) {
        ssize_t r = ::write(fd, buf + put, n - put);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        put += static_cast<size_t>(r);
    }
    return true;
}

std::string toHex(const unsigned char* p, size_t n) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += hex[p[i] >> 4];
        out += hex[p[i] & 15];
    }
    return out;
}

// Accepts only lower-case digits, as toHex writes them, and only an even count of them after
// position at.
bool fromHex(const std::string& text, size_t at, std::string* out) {
    auto val = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if ((text.size() - at) % 2) return false;
    out->clear();
    for (size_t i = at; i < text.size(); i += 2) {
        int h = val(text[i]), l = val(text[i + 1]);
        if (h < 0 || l < 0) return false;
        out->push_back(static_cast<char>(h * 16 + l));
    }
    return true;
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

int vxLoadSealKey(const std::string& path) {
    auto& k = key();
    std::lock_guard<std::mutex> l(k.mutex);
    // Cleared first so that any failure below leaves no key in use, not even one loaded earlier.
    k.loaded = false;
    std::array<unsigned char, kKeyLen> bytes{};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st{};
        // A file of any size but exactly 32 bytes counts as a failed read, not as a missing key.
        bool ok = ::fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(kKeyLen) &&
                  readAll(fd, bytes.data(), kKeyLen);
        // Anyone else who can read it can open every sealed value.
        if (ok && (st.st_mode & 077)) ::fchmod(fd, 0600);
        ::close(fd);
        if (!ok) {
            plog(1, "e,vx,key,read,%s", path.c_str());
            return -1;
        }
    } else {
        // Only a missing file leads to a new key; any other open error fails, so an unreadable key
        // file is never replaced.
        if (errno != ENOENT || RAND_bytes(bytes.data(), kKeyLen) != 1) {
            plog(1, "e,vx,key,open,%d,%s", errno, path.c_str());
            return -1;
        }
        // Written to a side file, flushed and renamed over the path, so the key file is either
        // absent or complete.
        std::string tmp = path + ".new";
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && writeAll(fd, bytes.data(), kKeyLen) && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
            ::unlink(tmp.c_str());
            plog(1, "e,vx,key,write,%d,%s", errno, path.c_str());
            return -1;
        }
        plog(1, "vx,key,made,%s", path.c_str());
    }
    k.bytes = bytes;
    k.loaded = true;
    return 0;
}

void vxDropSealKey() {
    auto& k = key();
    std::lock_guard<std::mutex> l(k.mutex);
    k.loaded = false;
    k.bytes.fill(0);
}

bool vxHasSealKey() {
    auto& k = key();
    std::lock_guard<std::mutex> l(k.mutex);
    return k.loaded;
}

bool vxIsSealed(const std::string& text) { return text.compare(0, kPrefixLen, kPrefix) == 0; }

std::string vxSeal(const std::string& clear) {
    // The key is copied under the mutex so the cipher runs without holding it; without a key the
    // result is the empty string.
    std::array<unsigned char, kKeyLen> kb;
    {
        auto& k = key();
        std::lock_guard<std::mutex> l(k.mutex);
        if (!k.loaded) return "";
        kb = k.bytes;
    }
    // GCM cipher text is as long as the clear text: 5 bytes give 12 + 5 + 16 = 33 bytes, then 66
    // hex digits after the 3-character prefix.
    std::string out(kNonceLen + clear.size() + kTagLen, '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    if (RAND_bytes(p, kNonceLen) != 1) return "";
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0, fin = 0;
    // The random nonce at the front is the IV; GCM's final call adds no bytes, so the tag goes
    // right after the cipher text.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, kb.data(), p) != 1 ||
        EVP_EncryptUpdate(ctx.get(), p + kNonceLen, &len, reinterpret_cast<const unsigned char*>(clear.data()),
                          static_cast<int>(clear.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), p + kNonceLen + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, p + kNonceLen + clear.size()) != 1)
        return "";
    return kPrefix + toHex(p, out.size());
}

bool vxUnseal(const std::string& sealed, std::string* clear) {
    if (!vxIsSealed(sealed)) return false;
    std::string raw;
    // Nonce and tag must both be present: 28 bytes, which holds an empty clear text.
    if (!fromHex(sealed, kPrefixLen, &raw) || raw.size() < kNonceLen + kTagLen) return false;
    std::array<unsigned char, kKeyLen> kb;
    {
        auto& k = key();
        std::lock_guard<std::mutex> l(k.mutex);
        if (!k.loaded) return false;
        kb = k.bytes;
    }
    auto* p = reinterpret_cast<unsigned char*>(raw.data());
    size_t n = raw.size() - kNonceLen - kTagLen;
    std::string out(n, '\0');
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0, fin = 0;
    // The expected tag is set before the final call, which fails when it does not match; clear is
    // left untouched on every failure.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, kb.data(), p) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, p + kNonceLen,
                          static_cast<int>(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, p + kNonceLen + n) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1)
        return false;
    *clear = std::move(out);
    return true;
}
