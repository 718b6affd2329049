// A stand-in for the album-art web service, for tests: HTTPS on loopback, on
// a port of its own choosing.
//
//   art_service <dir> <key>
//
// <dir>/cert.pem and <dir>/key.pem: its certificate and key.
// <dir>/table.txt: one album a line, "artist<TAB>album<TAB>answer", read
//   at every request. The answer is sent as it stands, with "{base}"
//   replaced by "https://127.0.0.1:<port>" and "{dead}" by the same on a
//   port that refuses connections; or it is a word in angle brackets:
//   "<close>" closes the connection unanswered, "<stall>" answers nothing
//   until the client leaves, "<status N>" answers with status N.
//   An album not in the table gets status 404.
// <dir>/files/<name>: served at "/files/<name>". "/stream/<n>" sends n
//   bytes with no length announced; "/redirect?to=<address>" redirects.
// A request whose "sig" is not the HMAC-MD5 of
//   "/artpath.php?artist=<artist>&album=<album>" under <key> gets 403.
//
// Writes "<port> <refusing port>" to <dir>/port when it listens, and each
// request's target as a line to <dir>/requests.log.
// clang-format off
#include <utility>  // first: Boost 1.74's asio uses std::exchange without including it
// clang-format on
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

struct Service {
    std::string dir, key;
    int port = 0, deadPort = 0;
    std::mutex logMutex;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::map<std::string, std::string> query(const std::string& target) {
    std::map<std::string, std::string> q;
    size_t at = target.find('?');
    if (at == std::string::npos) return q;
    std::stringstream ss(target.substr(at + 1));
    std::string pair;
    while (std::getline(ss, pair, '&')) {
        size_t eq = pair.find('=');
        if (eq != std::string::npos) q[pair.substr(0, eq)] = decode(pair.substr(eq + 1));
    }
    return q;
}

std::string hmacMd5(const std::string& text, const std::string& key) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), md, &len);
    std::string out;
    char hex[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", md[i]);
        out += hex;
    }
    return out;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

struct Reply {
    http::status status = http::status::ok;
    std::string body, location;
    bool close = false, stall = false, chunked = false;
};

Reply lookUp(Service& svc, const std::string& target) {
    Reply r;
    auto q = query(target);
    std::string signedText = "/artpath.php?artist=" + q["artist"] + "&album=" + q["album"];
    if (q["sig"] != hmacMd5(signedText, svc.key)) {
        r.status = http::status::forbidden;
        r.body = "bad signature\n";
        return r;
    }
    std::stringstream table(readAll(svc.dir + "/table.txt"));
    std::string line;
    while (std::getline(table, line)) {
        size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) continue;
        if (line.substr(0, t1) != q["artist"] || line.substr(t1 + 1, t2 - t1 - 1) != q["album"])
            continue;
        std::string answer = line.substr(t2 + 1);
        if (answer == "<close>") {
            r.close = true;
        } else if (answer == "<stall>") {
            r.stall = true;
        } else if (answer.rfind("<status ", 0) == 0) {
            r.status = static_cast<http::status>(std::stoi(answer.substr(8)));
        } else {
            replaceAll(answer, "{base}", "https://127.0.0.1:" + std::to_string(svc.port));
            replaceAll(answer, "{dead}", "https://127.0.0.1:" + std::to_string(svc.deadPort));
            replaceAll(answer, "\\n", "\n");
            r.body = answer;
        }
        return r;
    }
    r.status = http::status::not_found;
    return r;
}

Reply serve(Service& svc, const std::string& target) {
    Reply r;
    std::string path = target.substr(0, target.find('?'));
    if (path == "/artpath.php") return lookUp(svc, target);
    if (path.rfind("/files/", 0) == 0 && path.find("..") == std::string::npos) {
        std::ifstream in(svc.dir + path, std::ios::binary);
        if (in) {
            r.body = readAll(svc.dir + path);
            return r;
        }
    } else if (path.rfind("/stream/", 0) == 0) {
        r.body.assign(std::stoull(path.substr(8)), 'x');
        r.chunked = true;
        return r;
    } else if (path == "/redirect") {
        r.status = http::status::found;
        r.location = query(target)["to"];
        return r;
    }
    r.status = http::status::not_found;
    return r;
}

void session(Service& svc, ssl::context& ctx, tcp::socket sock) {
    beast::ssl_stream<tcp::socket> stream(std::move(sock), ctx);
    beast::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;  // a client that refused our certificate
    beast::flat_buffer buf;
    for (;;) {
        http::request<http::string_body> req;
        http::read(stream, buf, req, ec);
        if (ec) break;
        std::string target(req.target());
        {
            std::lock_guard<std::mutex> l(svc.logMutex);
            std::ofstream(svc.dir + "/requests.log", std::ios::app) << target << "\n";
        }
        Reply r = serve(svc, target);
        if (r.close) {
            beast::get_lowest_layer(stream).close(ec);
            return;
        }
        if (r.stall) {
            // Until the client gives up and closes.
            http::read(stream, buf, req, ec);
            return;
        }
        http::response<http::string_body> res{r.status, req.version()};
        res.set(http::field::server, "art_service");
        if (!r.location.empty()) res.set(http::field::location, r.location);
        res.body() = r.body;
        if (r.chunked)
            res.chunked(true);
        else
            res.prepare_payload();
        res.keep_alive(req.keep_alive());
        http::write(stream, res, ec);
        if (ec || !req.keep_alive()) break;
    }
    stream.shutdown(ec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: art_service <dir> <key>\n";
        return 2;
    }
    Service svc;
    svc.dir = argv[1];
    svc.key = argv[2];
    try {
        ssl::context ctx(ssl::context::tls_server);
        ctx.use_certificate_chain_file(svc.dir + "/cert.pem");
        ctx.use_private_key_file(svc.dir + "/key.pem", ssl::context::pem);
        asio::io_context ioc;
        auto loopback = asio::ip::make_address("127.0.0.1");
        tcp::acceptor acceptor(ioc, tcp::endpoint(loopback, 0));
        // Bound and never listening: connections to it are refused, and no
        // other program can take the port while we hold it.
        tcp::socket dead(ioc);
        dead.open(tcp::v4());
        dead.bind(tcp::endpoint(loopback, 0));
        svc.port = acceptor.local_endpoint().port();
        svc.deadPort = dead.local_endpoint().port();
        std::ofstream(svc.dir + "/port.tmp") << svc.port << " " << svc.deadPort << "\n";
        std::rename((svc.dir + "/port.tmp").c_str(), (svc.dir + "/port").c_str());
        for (;;) {
            tcp::socket sock(ioc);
            acceptor.accept(sock);
            std::thread(session, std::ref(svc), std::ref(ctx), std::move(sock)).detach();
        }
    } catch (const std::exception& e) {
        std::cerr << "art_service: " << e.what() << "\n";
        return 1;
    }
}
