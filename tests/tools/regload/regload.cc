// Load for the registration role (bench/registration.sh): announces (message
// 16 over HTTPS to /vxmsg, as home servers send them) and recipients' lists
// (jms with a session), from several clients at once, each on a connection
// of its own kept open. Prints one line of figures per run.
//
//   regload devices  URL CAFILE USERS DIGEST
//       every user u<k>@bench.test (k < USERS) signs in with the password
//       digest DIGEST and registers one device (dev<k>, push token TOK<k>)
//   regload announce URL CAFILE N CLIENTS USERS RUN
//       N messages 16 from CLIENTS devices (run<RUN>d<c>, each its own
//       account), message i for user u<i % USERS>@bench.test, share id
//       .s<i + 1 in hex>;
//       every one must come back acknowledged
//   regload list     URL CAFILE N CLIENTS USERS DIGEST
//       CLIENTS users sign in (their answers' cookies kept, as a browser
//       would) and make N jms?l=50 between them; every answer must be s 0
//
// The output: "<what> n=<requests> ok=<good ones> secs=<s> rate=<per s>
// p50=<ms> p99=<ms>"; exit 1 when any request failed.
#include <curl/curl.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "share_msg.h"
#include "vxpdu.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Args {
    std::string url, ca, digest;
    long n = 0, clients = 1, users = 1;
    std::string run = "0";
};

std::string hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

std::string sha1Hex(const std::string& text) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
    return hex(md, sizeof md);
}

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> b(bytes);
    RAND_bytes(b.data(), static_cast<int>(bytes));
    return hex(b.data(), bytes);
}

size_t collect(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

// One client: one connection, kept open; its cookies kept between requests.
class Client {
public:
    explicit Client(const Args& a) : a_(a), curl_(curl_easy_init()) {
        binary_ = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
        curl_easy_setopt(curl_, CURLOPT_CAINFO, a.ca.c_str());
        curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    }
    ~Client() {
        curl_easy_cleanup(curl_);
        curl_slist_free_all(binary_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The body of a GET of URL + target; "" when it failed.
    std::string get(const std::string& target) {
        std::string body;
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, CURLAUTH_NONE);
        return perform(a_.url + target, &body) ? body : "";
    }
    // A POST of frames to /vxmsg as `device` with `key`; the answer's body.
    bool post(const std::string& device, const std::string& key, const std::string& frames, std::string* answer) {
        // Not a form: the body is frames.
        curl_easy_setopt(curl_, CURLOPT_POST, 1L);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, binary_);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, frames.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(frames.size()));
        curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl_, CURLOPT_USERNAME, device.c_str());
        curl_easy_setopt(curl_, CURLOPT_PASSWORD, key.c_str());
        return perform(a_.url + "/vxmsg", answer);
    }
    // As user u<k>@bench.test.
    bool signIn(long k) {
        std::string t = field(get("/jt"), "t");
        if (t.empty()) return false;
        std::string r = get("/ja?i=u" + std::to_string(k) + "%40bench.test&t=" + t + "&c=" + sha1Hex(a_.digest + t));
        return r.rfind("{\"s\":0", 0) == 0;
    }
    // The text of a string member of a flat JSON answer.
    static std::string field(const std::string& json, const std::string& name) {
        std::string key = "\"" + name + "\":\"";
        size_t at = json.find(key);
        if (at == std::string::npos) return "";
        at += key.size();
        return json.substr(at, json.find('"', at) - at);
    }

private:
    bool perform(const std::string& url, std::string* body) {
        body->clear();
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, body);
        if (curl_easy_perform(curl_) != CURLE_OK) return false;
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        return status == 200;
    }
    const Args& a_;
    CURL* curl_;
    curl_slist* binary_;
};

struct Tally {
    std::mutex mutex;
    std::vector<double> ms;
    std::atomic<long> ok{0};
    void add(double v) {
        std::lock_guard l(mutex);
        ms.push_back(v);
    }
};

double since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

int report(const char* what, Tally& t, double secs) {
    std::sort(t.ms.begin(), t.ms.end());
    auto pct = [&](double p) {
        return t.ms.empty() ? 0.0 : t.ms[std::min(t.ms.size() - 1, static_cast<size_t>(p * t.ms.size()))];
    };
    std::printf("%s n=%zu ok=%ld secs=%.3f rate=%.1f p50=%.2f p99=%.2f\n", what, t.ms.size(), t.ok.load(), secs,
                secs > 0 ? t.ms.size() / secs : 0.0, pct(0.50), pct(0.99));
    return t.ok.load() == static_cast<long>(t.ms.size()) ? 0 : 1;
}

// Runs body(client number, first, end) on CLIENTS threads over [0, n).
template <typename Fn>
double spread(const Args& a, Fn body) {
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (long c = 0; c < a.clients; ++c) {
        long first = a.n * c / a.clients, end = a.n * (c + 1) / a.clients;
        threads.emplace_back([&, c, first, end] { body(c, first, end); });
    }
    for (auto& t : threads) t.join();
    return since(start) / 1000.0;
}

int devices(const Args& a) {
    int failed = 0;
    for (long k = 0; k < a.users; ++k) {
        Client c(a);
        std::string u = "u" + std::to_string(k);
        if (!c.signIn(k) ||
            c.get("/jrd?d=dev" + std::to_string(k) + "&t=TOK" + std::to_string(k) + "&a=1").rfind("{\"s\":0", 0) != 0) {
            std::fprintf(stderr, "regload: %s: no device\n", u.c_str());
            ++failed;
        }
    }
    std::printf("devices n=%ld failed=%d\n", a.users, failed);
    return failed ? 1 : 0;
}

int announce(const Args& a) {
    Tally t;
    double secs = spread(a, [&](long c, long first, long end) {
        Client cl(a);
        std::string device = "run" + a.run + "d" + std::to_string(c), key = randomHex(32);
        for (long i = first; i < end; ++i) {
            ShareMsg m;
            m.reqNo = static_cast<uint32_t>(i + 1);
            m.recipient = "u" + std::to_string(i % a.users) + "@bench.test";
            m.device = device;
            char id[32];
            std::snprintf(id, sizeof id, ".s%lx", i + 1);
            m.shareId = id;
            m.token = randomHex(20);
            m.name = "Share " + std::to_string(i);
            m.message = "from the load";
            m.sharer = "ann";
            m.nick = "Ann;Lee";
            VXPKT frame;
            mpPutFrame(&frame, *putShareMsg(m));
            std::string answer;
            auto start = Clock::now();
            bool sent = cl.post(device, key, frame.data, &answer);
            t.add(since(start));
            if (!sent) continue;
            VXPKT in{answer}, pdu;
            uint32_t no = 0, rc = 0;
            while (mpGetFrame(&in, &pdu, 1 << 16))
                if (mpGetVXAck(&pdu, &no, &rc) && no == m.reqNo && rc == 1) {
                    ++t.ok;
                    break;
                }
        }
    });
    return report("announce", t, secs);
}

int list(const Args& a) {
    Tally t;
    double secs = spread(a, [&](long c, long first, long end) {
        Client cl(a);
        if (!cl.signIn(c % a.users)) {
            std::fprintf(stderr, "regload: u%ld cannot sign in\n", c % a.users);
            for (long i = first; i < end; ++i) t.add(0);
            return;
        }
        for (long i = first; i < end; ++i) {
            auto start = Clock::now();
            std::string body = cl.get("/jms?l=50");
            t.add(since(start));
            if (body.rfind("{\"s\":0", 0) == 0) ++t.ok;
        }
    });
    return report("list", t, secs);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> v(argv + 1, argv + argc);
    auto usage = [] {
        std::fprintf(stderr,
                     "usage: regload devices URL CAFILE USERS DIGEST\n"
                     "       regload announce URL CAFILE N CLIENTS USERS RUN\n"
                     "       regload list URL CAFILE N CLIENTS USERS DIGEST\n");
        return 2;
    };
    if (v.size() < 3) return usage();
    Args a;
    a.url = v[1];
    a.ca = v[2];
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (v[0] == "devices" && v.size() == 5) {
        a.users = std::atol(v[3].c_str());
        a.digest = v[4];
        return devices(a);
    }
    if ((v[0] == "announce" || v[0] == "list") && v.size() == 7) {
        a.n = std::atol(v[3].c_str());
        a.clients = std::max(1L, std::atol(v[4].c_str()));
        a.users = std::max(1L, std::atol(v[5].c_str()));
        if (v[0] == "announce") {
            a.run = v[6];
            return announce(a);
        }
        a.digest = v[6];
        return list(a);
    }
    return usage();
}
