// deliver push <iosnotify.dat> | deliver mail <invite.dat>
//
// Reads the values of the file as data (datfile.h) and delivers them:
//   push: one HTTP/2 POST of a JSON body to $pushURL followed by the device
//         token, TLS checked against $pushCAFile when set;
//   mail: one invitation mail to the invitee (a single plain address) from
//         $mailFrom over SMTP at $smtpURL.
// Exit status: 0 delivered, 1 refused by the other side, 2 bad input or
// settings, 3 the transfer failed.
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "datfile.h"
#include "mail.h"
#include "strlist.h"

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Accepts only non-empty ASCII letters and digits, so a token appended to the URL cannot add a
// slash, query or other character.
bool alnumOnly(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// A space goes between first and last only when both are set, and user is the fallback when both
// are empty. Example: "", "Doe", "x" gives "Doe".
std::string fullName(const std::string& first, const std::string& last, const std::string& user) {
    std::string n = first;
    if (!last.empty()) n += (n.empty() ? "" : " ") + last;
    return n.empty() ? user : n;
}

// Returning the full byte count tells curl the response body was consumed, so the transfer does
// not stop with a write error.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

int push(std::map<std::string, std::string>& v) {
    std::string url = env("pushURL");
    // The map is non-const because operator[] inserts an empty value for a missing key; a missing
    // token becomes "" and fails alnumOnly.
    const std::string& token = v["deviceToken"];
    if (url.empty() || !alnumOnly(token)) {
        std::fprintf(stderr, "deliver: no pushURL or a bad token\n");
        return 2;
    }
    std::string sharer = fullName(v["sharerFName"], v["sharerLName"], v["sharerId"]);
    std::string alert = sharer + " shared \"" + v["shareName"] + "\" with you";
    // apnMode goes through strtoul and to_string so "mode" is always a bare decimal number; text
    // that is not a number gives 0.
    std::string body = "{\"aps\":{\"alert\":" + json(alert) + "},\"sharer\":" + json(v["sharerId"]) +
                       ",\"first\":" + json(v["sharerFName"]) + ",\"last\":" + json(v["sharerLName"]) +
                       ",\"share\":" + json(v["shareName"]) + ",\"message\":" + json(v["sharerMsg"]) +
                       ",\"mode\":" + std::to_string(std::strtoul(v["apnMode"].c_str(), nullptr, 10)) + "}";
    CURL* curl = curl_easy_init();
    if (!curl) return 3;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    char errbuf[CURL_ERROR_SIZE] = {};
    // The token is appended to pushURL with no separator between them.
    curl_easy_setopt(curl, CURLOPT_URL, (url + token).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2_0);
    // CURLOPT_POSTFIELDS keeps only the pointer, so body must stay alive until curl_easy_perform
    // returns, which it does as a local.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Keeps curl from using signals to enforce the 20-second timeout.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    std::string ca = env("pushCAFile");
    if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // Read before cleanup. status stays 0 when no response arrived, but that case already returns
    // 3 through rc.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        std::fprintf(stderr, "deliver: push failed: %s\n", errbuf[0] ? errbuf : curl_easy_strerror(rc));
        return 3;
    }
    // Redirects are not followed, so any status outside 200 to 299 counts as refused and gives
    // exit 1.
    if (status < 200 || status > 299) {
        std::fprintf(stderr, "deliver: push refused: %ld\n", status);
        return 1;
    }
    return 0;
}

int mail(std::map<std::string, std::string>& v) {
    std::string url = env("smtpURL"), from = env("mailFrom");
    const std::string& to = v["invitee"];
    // Both the sender setting and the invitee are checked before anything is composed, so either
    // one being bad gives exit 2.
    if (url.empty() || !vxValidMailAddress(from) || !vxValidMailAddress(to)) {
        std::fprintf(stderr, "deliver: no smtpURL, or not one plain address\n");
        return 2;
    }
    std::string invitor = fullName(v["fname"], v["lname"], v["invitor"]);
    VXMail m;
    m.from = from;
    m.to = to;
    m.fromName = "Brenla";
    m.subject = v["shareName"].empty() ? invitor + " invites you to Brenla"
                                       : invitor + " shared \"" + v["shareName"] + "\" with you";
    m.body = "Hello,\n\n" + invitor + " (" + v["invitor"] + ") uses Brenla to share music, videos and photos";
    m.body += v["shareName"].empty() ? " and invites you to join.\n" : ", and shared \"" + v["shareName"] + "\" with you.\n";
    if (!v["shareMsg"].empty()) m.body += "\nTheir message:\n\n" + v["shareMsg"] + "\n";
    m.body += "\nSign in to Brenla with this address to see what was shared.\n";
    // The buffer is zeroed and one byte is held back so the name stays terminated even if
    // gethostname truncates it.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string text = vxComposeMail(m, ::time(nullptr), hexRand(16), host);
    std::string error;
    if (vxSmtpSend(url, from, to, text, env("smtpCAFile"), 20, &error) != 0) {
        std::fprintf(stderr, "deliver: mail refused: %s\n", error.c_str());
        // Error text that starts with "0 " maps to a failed transfer (3); any other error text
        // counts as a refusal (1).
        return error.compare(0, 2, "0 ") == 0 ? 3 : 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: deliver push|mail <file>\n");
        return 2;
    }
    // Binary mode hands the bytes to readDatText without any newline translation.
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "deliver: cannot read %s\n", argv[2]);
        return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // A file of a few kilobytes is expected; more is not ours.
    if (ss.str().size() > (1 << 16)) return 2;
    auto values = readDatText(ss.str());
    // Global curl setup runs once, before either verb creates a handle. Cleanup runs after the
    // verb returns, whatever its result.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string what = argv[1];
    // An unknown verb gives 2, but only after the file has been read and its size checked.
    int rc = what == "push" ? push(values) : what == "mail" ? mail(values) : 2;
    curl_global_cleanup();
    return rc;
}
