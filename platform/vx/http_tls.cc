// TLS: the server context, and a self-signed certificate made when none is there.
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "http_internal.h"
#include "log.h"

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Returns the oldest queued OpenSSL error text, or "unknown" when none is queued, and clears the
// queue so a later failure is not reported with stale errors.
std::string sslError() {
    unsigned long e = ERR_get_error();
    char buf[256] = "unknown";
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

// Parses one extension from its text form and appends it; the certificate is both issuer and
// subject since it signs itself. Returns false if parsing or adding fails.
bool addExt(X509* x, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(x, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Writes through a temporary name so a reader never sees half a file.
template <typename WriteFn>
bool writePem(const std::string& path, mode_t mode, WriteFn write) {
    // Data goes to path plus ".tmp", is flushed, then renamed over path; on failure the temporary
    // is unlinked and path is untouched. write must return 1 on success, as the PEM writers do.
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    std::unique_ptr<FILE, FileClose> f(fdopen(fd, "w"));
    if (!f) {
        ::close(fd);
        return false;
    }
    bool ok = write(f.get()) == 1 && std::fflush(f.get()) == 0;
    // Closes the stream and its descriptor before the rename or unlink.
    f.reset();
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int vxMakeSelfSignedCert(const std::string& certPath, const std::string& keyPath) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_RSA_gen(2048));
    std::unique_ptr<X509, X509Free> x(X509_new());
    if (!key || !x) {
        plog(1, "e,tls,keygen,%s", sslError().c_str());
        return -1;
    }
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    unsigned char serial[16];
    // Sixteen random bytes, read big-endian, form the serial number.
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;  // a positive number
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
    BN_free(bn);
    // Value 2 means X.509 version 3, which extensions need.
    X509_set_version(x.get(), 2);
    // Valid from 24 hours ago until 10 × 365 days from now, about ten years.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(x.get(), key.get());
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Brenla"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(host), -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    std::string san = std::string("DNS:") + host + ",DNS:localhost,IP:127.0.0.1,IP:::1";
    // Marks it as a non-CA server certificate; signing comes last so the signature covers every
    // extension, and the chain stops at the first failure.
    bool ok = addExt(x.get(), NID_basic_constraints, "critical,CA:FALSE") &&
              addExt(x.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
              addExt(x.get(), NID_ext_key_usage, "serverAuth") &&
              addExt(x.get(), NID_subject_alt_name, san.c_str()) &&
              X509_sign(x.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) {
        plog(1, "e,tls,certsign,%s", sslError().c_str());
        return -1;
    }
    // The key is written first with owner-only mode 0600, the certificate with 0644.
    if (!writePem(keyPath, 0600, [&](FILE* f) {
            return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        }) ||
        !writePem(certPath, 0644, [&](FILE* f) { return PEM_write_X509(f, x.get()); })) {
        plog(1, "e,tls,certwrite,%s", certPath.c_str());
        return -1;
    }
    plog(1, "tls,cert,made,%s", certPath.c_str());
    return 0;
}

// Returns a context loaded from the two PEM files, or null on failure; free it with vxTlsFree. If
// either path is not a regular file, both files are made anew.
ssl_ctx_st* vxTlsContext(const std::string& certPath, const std::string& keyPath) {
    if ((pFileType(certPath) != PFT_FILE || pFileType(keyPath) != PFT_FILE) &&
        vxMakeSelfSignedCert(certPath, keyPath) != 0)
        return nullptr;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // check_private_key rejects a key that does not match the certificate's public key.
    if (SSL_CTX_use_certificate_chain_file(ctx, certPath.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        plog(1, "e,tls,load,%s,%s", certPath.c_str(), sslError().c_str());
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

void vxTlsFree(ssl_ctx_st* ctx) { SSL_CTX_free(ctx); }
