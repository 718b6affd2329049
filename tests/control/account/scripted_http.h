// A plain HTTP server on loopback for the account tests: each path answers
// with the replies a test gave it, in turn (the last one repeats), and every
// request is recorded with its Cookie header. A reply may drop the
// connection instead of answering.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Shared between the test thread and the one server thread: script_, next_ and requests_ change
// only under mutex_, so On, requests and clear may be called while requests are being served.
class ScriptedHttp {
public:
    // A default Reply is an empty 200 answer with no cookie; Serve also uses it for unscripted
    // paths, which answer 404 with an empty body.
    struct Reply {
        Reply(std::string b = "", std::string c = "", bool d = false)
            : body(std::move(b)), setCookie(std::move(c)), drop(d) {}
        std::string body;
        std::string setCookie;  // a Set-Cookie value, "" for none
        bool drop;              // close without an answer
    };
    // target is the whole request target, query included; cookie is the raw Cookie header value,
    // or "" when there is none.
    struct Request {
        std::string target, cookie;
    };

    // Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back.
    // If any step fails, port_ stays 0 and no thread is started.
    ScriptedHttp() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    // end_ is set first so Loop sees it within one 50 ms poll; joining before close keeps the
    // thread from polling a closed descriptor.
    ~ScriptedHttp() {
        end_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Replacing a path's replies resets its cursor, so the first reply is served again; an empty
    // vector makes the path answer 404.
    void On(const std::string& path, std::vector<Reply> replies) {
        std::lock_guard l(mutex_);
        script_[path] = std::move(replies);
        next_[path] = 0;
    }
    void On(const std::string& path, const std::string& body) { On(path, std::vector<Reply>{{body}}); }

    // Returns a copy taken under the lock, so callers can read it while the server thread keeps
    // appending.
    std::vector<Request> requests() const {
        std::lock_guard l(mutex_);
        return requests_;
    }
    // The targets, in order.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r.target);
        return out;
    }
    // Only the log is emptied; scripts and their cursors stay.
    void clear() {
        std::lock_guard l(mutex_);
        requests_.clear();
    }

private:
    // Connections are served one at a time and closed before the next accept, so requests_ keeps
    // arrival order.
    void Loop() {
        while (!end_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Serve(c);
            ::close(c);
        }
    }

    // Reads only up to the blank line that ends the headers; any body is ignored. Five silent
    // seconds or a closed peer abandon the connection before it is recorded.
    void Serve(int c) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) return;
            head.append(buf, static_cast<size_t>(n));
        }
        // The target lies between the first two spaces: "GET /jud?d=1 HTTP/1.1" gives "/jud?d=1".
        size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        Request req{head.substr(sp1 + 1, sp2 - sp1 - 1), ""};
        // The header is matched case-sensitively; 10 is the length of "\r\nCookie: ".
        size_t ck = head.find("\r\nCookie: ");
        if (ck != std::string::npos) req.cookie = head.substr(ck + 10, head.find("\r\n", ck + 2) - ck - 10);
        std::string path = req.target.substr(0, req.target.find('?'));
        Reply reply;
        bool known = false;
        {
            std::lock_guard l(mutex_);
            requests_.push_back(req);
            auto it = script_.find(path);
            if (it != script_.end() && !it->second.empty()) {
                size_t& n = next_[path];
                // The cursor sticks at the last reply: with two replies, requests one, two and
                // three get replies 0, 1 and 1.
                reply = it->second[std::min(n, it->second.size() - 1)];
                ++n;
                known = true;
            }
        }
        // A dropped reply has still been recorded and has advanced the cursor; Loop then closes
        // the socket without any bytes.
        if (reply.drop) return;
        std::string out = std::string(known ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                          "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(reply.body.size()) + "\r\n";
        if (!reply.setCookie.empty()) out += "Set-Cookie: " + reply.setCookie + "\r\n";
        out += "\r\n" + reply.body;
        // write may send only part of the answer, so the loop resumes at the offset; an error
        // abandons the rest.
        for (size_t at = 0; at < out.size();) {
            ssize_t n = ::write(c, out.data() + at, out.size() - at);
            if (n <= 0) return;
            at += static_cast<size_t>(n);
        }
    }

    int fd_ = -1, port_ = 0;
    std::atomic<bool> end_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Reply>> script_;
    // How many requests each path has served so far; indexes that path's replies.
    std::map<std::string, size_t> next_;
    std::vector<Request> requests_;
};
