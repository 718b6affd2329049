// A client connection: a socket (plain or TLS), its read buffer and time-outs.
// Internal to the framework. One thread uses a connection at a time, except
// wake(), which any thread may call to end blocked reads and writes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;
struct iovec;
struct VXPKT;

struct VXCon {
    VXCon(int fd, std::string peer, bool loopback, uint32_t track);
    ~VXCon();
    VXCon(const VXCon&) = delete;
    VXCon& operator=(const VXCon&) = delete;

    // Sets the socket's time-outs: reads that wait for a new request give up
    // after idleMs, writes that make no progress after sendMs.
    void setTimeouts(int idleMs, int sendMs);
    // The TLS handshake; false when it failed or timed out.
    bool tlsAccept(ssl_ctx_st* ctx);

    // Reads into p: waits for the next request (up to the idle time-out) when
    // timeoutMs < 0, else at most timeoutMs. >0 bytes, 0 closed by the peer,
    // -1 error, -2 time-out.
    ssize_t recvSome(char* p, size_t n, int timeoutMs);
    // Writes everything; false when the peer is gone or stalled.
    bool sendv(const iovec* iov, int count);
    bool sendAll(const void* p, size_t n);
    // len bytes of fd from off; the bytes sent (less on failure).
    uint64_t sendFile(int fd, uint64_t off, uint64_t len);
    // Ends blocked reads and writes (shutdown of the socket).
    void wake();
    // Before closing a connection the client may still be writing to: stop
    // writing, then read and drop what comes for up to ms, so the client
    // gets our last reply instead of a reset.
    void lingerClose(int ms);

    // The read buffer: bytes [inPos, inEnd) are received but not used.
    size_t buffered() const { return inEnd - inPos; }
    // Bytes TLS has decrypted but not handed out yet.
    bool pending() const;
    const char* data() const { return in.data() + inPos; }
    void consume(size_t n) { inPos += n; if (inPos == inEnd) inPos = inEnd = 0; }
    // Receives more into the buffer (growing it up to maxSize). Same results as recvSome.
    ssize_t fill(int timeoutMs, size_t maxSize);
    // Takes up to n buffered bytes, then reads from the socket.
    ssize_t read(char* p, size_t n, int timeoutMs);

    const int fd;
    const std::string peer;
    const bool loopback;
    const uint32_t track;
    ssl_st* ssl = nullptr;
    // While vxmsg hands a service message to the hook: the device that sent
    // it, and the answer being written.
    std::string vxUser;
    VXPKT* vxReply = nullptr;

private:
    std::vector<char> in;
    size_t inPos = 0, inEnd = 0;
    int idleMs_ = 60000;
    int sendMs_ = 60000;
    bool waitFor(short events, int timeoutMs);  // false on time-out
};

// True for 127.0.0.1 and ::1 (also written as ::ffff:127.0.0.1).
bool vxIsLoopbackAddr(const std::string& addr);
