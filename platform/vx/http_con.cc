/*
 * Implements a server-side client connection over a plain socket or a TLS session, with a growable
 * read buffer and blocking I/O bounded by poll and socket time-outs. Reads go through recvSome,
 * which maps every outcome onto >0 bytes, 0 for a closed peer, -1 for an error and -2 for a
 * time-out. fill and read put the buffered range [inPos, inEnd) on top of recvSome. Writes go
 * through sendv, which gathers pieces into TLS records or uses sendmsg with bookkeeping for
 * partial writes; sendAll and sendFile build on it. When TLS is used, tlsAccept must succeed
 * before any I/O, because a non-null ssl selects the TLS path in every method.
 */
#include "http_con.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {
// Starting size of the read buffer; fill doubles it on demand up to the caller's maxSize.
constexpr size_t kInitialBuffer = 16 * 1024;
// Piece size for reading a file with pread when TLS rules out sendfile.
constexpr size_t kFilePiece = 64 * 1024;
}  // namespace

bool vxIsLoopbackAddr(const std::string& addr) {
    // A plain text comparison, so only these three exact spellings count; any other address,
    // loopback range included, gives false.
    return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
}

VXCon::VXCon(int fd_, std::string peer_, bool loopback_, uint32_t track_)
    : fd(fd_), peer(std::move(peer_)), loopback(loopback_), track(track_), in(kInitialBuffer) {}

VXCon::~VXCon() {
    if (ssl) {
        // Quiet shutdown does not wait for the peer's close_notify, so destruction cannot block on
        // a peer that is gone. The socket is closed only after the TLS object is freed.
        SSL_set_quiet_shutdown(ssl, 1);
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    if (fd >= 0) ::close(fd);
}

void VXCon::setTimeouts(int idleMs, int sendMs) {
    idleMs_ = idleMs;
    sendMs_ = sendMs;
    // Milliseconds are split into seconds and microseconds, e.g. 1500 ms gives {1, 500000}. These
    // kernel limits bound recv, sendmsg, sendfile and blocking TLS reads, which then fail with
    // EAGAIN.
    timeval rt{idleMs / 1000, (idleMs % 1000) * 1000};
    timeval st{sendMs / 1000, (sendMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof rt);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &st, sizeof st);
}

bool VXCon::waitFor(short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r != 0;  // errors and hang-ups show up in the read that follows
    }
}

bool VXCon::tlsAccept(ssl_ctx_st* ctx) {
    ssl = SSL_new(ctx);
    // ssl is kept even when this fails, so the destructor still frees it.
    if (!ssl || SSL_set_fd(ssl, fd) != 1) return false;
    int r = SSL_accept(ssl);
    if (r != 1) {
        // Empties OpenSSL's per-thread error queue, so a stale error cannot show up in a later TLS
        // call on this thread.
        ERR_clear_error();
        return false;
    }
    return true;
}

ssize_t VXCon::recvSome(char* p, size_t n, int timeoutMs) {
    // An empty target is reported as an error, because 0 would read as a closed peer.
    if (n == 0) return -1;
    if (ssl) {
        // Bytes already decrypted (SSL_pending) need no poll, because waiting on the socket could
        // time out while data is ready. With timeoutMs < 0 the read blocks, and only SO_RCVTIMEO
        // bounds it.
        if (timeoutMs >= 0 && SSL_pending(ssl) == 0 && !waitFor(POLLIN, timeoutMs)) return -2;
        int r = SSL_read(ssl, p, static_cast<int>(n > INT32_MAX ? INT32_MAX : n));
        if (r > 0) return r;
        int e = SSL_get_error(ssl, r);
        // errno is saved before ERR_clear_error can change it.
        int saved = errno;
        ERR_clear_error();
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        // When the socket time-out expires during a blocking read, it shows up as WANT_READ or
        // WANT_WRITE, so both count as a time-out (-2).
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -2;
        // A syscall error with errno 0 is an end of stream without close_notify, and it is treated
        // like a clean close.
        if (e == SSL_ERROR_SYSCALL && saved == 0) return 0;
        return -1;
    }
    if (timeoutMs >= 0 && !waitFor(POLLIN, timeoutMs)) return -2;
    for (;;) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        // With a blocking socket, EAGAIN here means SO_RCVTIMEO expired.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
        return -1;
    }
}

bool VXCon::sendv(const iovec* iovIn, int count) {
    if (ssl) {
        // Gather small pieces into one record; large ones go as they are.
        size_t total = 0;
        for (int i = 0; i < count; ++i) total += iovIn[i].iov_len;
        auto writeAll = [this](const char* p, size_t n) {
            while (n > 0) {
                // SSL_write takes an int, so each call carries at most 1 GiB; partial writes move
                // p forward.
                int part = static_cast<int>(n > (1u << 30) ? (1u << 30) : n);
                int r = SSL_write(ssl, p, part);
                if (r <= 0) {
                    ERR_clear_error();
                    return false;
                }
                p += r;
                n -= r;
            }
            return true;
        };
        // 16384 bytes is the largest TLS record payload, so a head and a small body leave in one
        // record. thread_local keeps the joined buffer's capacity between calls on this thread.
        if (total <= 16384) {
            thread_local std::string joined;
            joined.clear();
            for (int i = 0; i < count; ++i)
                joined.append(static_cast<const char*>(iovIn[i].iov_base), iovIn[i].iov_len);
            return writeAll(joined.data(), joined.size());
        }
        for (int i = 0; i < count; ++i)
            if (!writeAll(static_cast<const char*>(iovIn[i].iov_base), iovIn[i].iov_len)) return false;
        return true;
    }
    // sendmsg works on a local copy of at most 8 entries, so the caller's array is never changed.
    // Longer lists are sent one piece at a time through sendAll.
    iovec iov[8];
    if (count > 8) {
        for (int i = 0; i < count; ++i)
            if (!sendAll(iovIn[i].iov_base, iovIn[i].iov_len)) return false;
        return true;
    }
    std::memcpy(iov, iovIn, sizeof(iovec) * count);
    int first = 0;
    // After each sendmsg, fully sent entries are skipped and the first partial one is moved
    // forward. E.g. pieces of 100 and 50 bytes with r = 120 leave first = 1, with 30 bytes left
    // starting 20 bytes in.
    while (first < count) {
        msghdr m{};
        m.msg_iov = iov + first;
        m.msg_iovlen = count - first;
        // MSG_NOSIGNAL makes a closed peer fail with EPIPE instead of raising SIGPIPE.
        ssize_t r = ::sendmsg(fd, &m, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;  // includes the send time-out (EAGAIN)
        }
        size_t left = static_cast<size_t>(r);
        while (first < count && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (first < count) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return true;
}

bool VXCon::sendAll(const void* p, size_t n) {
    iovec v{const_cast<void*>(p), n};
    return sendv(&v, 1);
}

uint64_t VXCon::sendFile(int fileFd, uint64_t off, uint64_t len) {
    uint64_t sent = 0;
    // Plain sockets use sendfile with an explicit offset taken from off + sent on each pass, so
    // the file descriptor's own position is neither used nor moved. Each call carries at most 1
    // GiB.
    if (!ssl) {
        while (sent < len) {
            off_t o = static_cast<off_t>(off + sent);
            size_t piece = static_cast<size_t>(std::min<uint64_t>(len - sent, 1u << 30));
            ssize_t r = ::sendfile(fd, fileFd, &o, piece);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;  // error, time-out, or the file got shorter
            sent += r;
        }
        return sent;
    }
    // TLS encrypts in user space, so the file is read with pread in 64 KiB pieces and sent through
    // sendAll. A short or failed read stops the loop, and the caller sees fewer bytes than len.
    std::vector<char> buf(kFilePiece);
    while (sent < len) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(len - sent, buf.size()));
        ssize_t r = ::pread(fileFd, buf.data(), piece, static_cast<off_t>(off + sent));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (!sendAll(buf.data(), r)) break;
        sent += r;
    }
    return sent;
}

// Plain sockets never hold decrypted bytes, so this is false without TLS.
bool VXCon::pending() const { return ssl && SSL_pending(ssl) > 0; }

// shutdown rather than close keeps the descriptor number valid while another thread may be blocked
// on it.
void VXCon::wake() { ::shutdown(fd, SHUT_RDWR); }

void VXCon::lingerClose(int ms) {
    // After the TLS close and a write half-close, the peer sees the end of our data while we can
    // still read.
    if (ssl) {
        SSL_set_quiet_shutdown(ssl, 1);
        SSL_shutdown(ssl);
    }
    ::shutdown(fd, SHUT_WR);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char drop[4096];
    // Drops at most 1 MiB in total within ms. It stops early when the peer closes (0), or on any
    // error other than EINTR or EAGAIN.
    for (size_t total = 0; total < (1u << 20);) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitFor(POLLIN, static_cast<int>(left.count()))) return;
        ssize_t r = ::recv(fd, drop, sizeof drop, MSG_DONTWAIT);
        if (r <= 0 && !(r < 0 && (errno == EINTR || errno == EAGAIN))) return;
        if (r > 0) total += static_cast<size_t>(r);
    }
}

ssize_t VXCon::fill(int timeoutMs, size_t maxSize) {
    // Space is made only when data fills the buffer to its end. Unused bytes move to the front
    // first; with nothing consumed, the buffer doubles up to maxSize. E.g. 16, 32, then 64 KiB
    // with a maxSize of 64 KiB, after which -3 reports a full buffer.
    if (inEnd == in.size()) {
        if (inPos > 0) {
            std::memmove(in.data(), in.data() + inPos, inEnd - inPos);
            inEnd -= inPos;
            inPos = 0;
        } else if (in.size() < maxSize) {
            in.resize(std::min(maxSize, in.size() * 2));
        } else {
            return -3;  // full
        }
    }
    ssize_t r = recvSome(in.data() + inEnd, in.size() - inEnd, timeoutMs);
    if (r > 0) inEnd += r;
    return r;
}

ssize_t VXCon::read(char* p, size_t n, int timeoutMs) {
    // Buffered bytes are returned first without touching the socket, so a short result does not
    // mean the stream ended.
    if (buffered()) {
        size_t k = std::min(n, buffered());
        std::memcpy(p, data(), k);
        consume(k);
        return static_cast<ssize_t>(k);
    }
    return recvSome(p, n, timeoutMs);
}
