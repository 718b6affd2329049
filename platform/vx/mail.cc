/*
 * Builds and sends plain-text mail. Addresses and header text are checked and stripped of control
 * bytes, non-ASCII header values become base64 encoded words, and vxComposeMail assembles the
 * headers and a base64 body with CRLF line ends. vxSmtpSend hands the finished text to libcurl,
 * streaming it through readBody, and reports a failure as the server's reply code followed by a
 * message. mailShare ties these together for a share invitation: it reads the smtpURL, mailFrom,
 * myDCURL and smtpCAFile settings, builds the link and wording, sends, and maps the outcome to
 * sent, try later or refused.
 */
#include "mail.h"

#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <unistd.h>

#include "cfg.h"
#include "log.h"
#include "percent.h"
#include "strlist.h"

namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Standard base64 with "=" padding: each 3 bytes become 4 characters, so "Man" gives "TWFu" and
// "Ma" gives "TWE=".
std::string base64(std::string_view in) {
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += t[v >> 18], out += t[(v >> 12) & 63], out += t[(v >> 6) & 63], out += t[v & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += t[v >> 18], out += t[(v >> 12) & 63], out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += t[v >> 18], out += t[(v >> 12) & 63], out += t[(v >> 6) & 63], out += '=';
    }
    return out;
}

// Length of a UTF-8 character judged from its lead byte; ASCII and continuation bytes count as 1.
size_t utf8Len(unsigned char b) { return b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1; }

struct Reader {
    const std::string* text;
    size_t at = 0;
};

// libcurl read callback: copies at most size*n of the bytes not yet sent and advances the offset.
// Once the text is used up it returns 0, which ends the upload.
size_t readBody(char* buf, size_t size, size_t n, void* p) {
    auto* r = static_cast<Reader*>(p);
    size_t len = std::min(size * n, r->text->size() - r->at);
    std::memcpy(buf, r->text->data() + r->at, len);
    r->at += len;
    return len;
}

}  // namespace

bool vxValidMailAddress(std::string_view a) {
    if (a.size() < 5 || a.size() > 320 || !alnum(a[0]) || a.back() == '.') return false;
    size_t at = std::string_view::npos;
    for (size_t i = 1; i < a.size(); ++i) {
        char c = a[i];
        if (c == '@') {
            if (at != std::string_view::npos) return false;
            at = i;
        } else if (!alnum(c) && c != '.' && c != '-' && c != '_') {
            return false;
        }
    }
    if (at == std::string_view::npos) return false;
    size_t dots = 0;
    for (size_t i = at + 1; i < a.size(); ++i) dots += a[i] == '.';
    return dots >= 1 && dots <= 3 && a.find("@.") == std::string_view::npos && a.find(".@") == std::string_view::npos;
}

// Drops every byte below 0x20 and DEL, so CR and LF cannot start a new header line; bytes 0x80 and
// up are kept for UTF-8.
std::string vxHeaderText(std::string_view text) {
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    return out;
}

std::string vxEncodedWords(std::string_view text) {
    std::string clean = vxHeaderText(text);
    bool plain = true;
    for (char c : clean) plain = plain && static_cast<unsigned char>(c) < 0x80;
    // Text that already holds "=?" is encoded as well, so a reader cannot take part of it for an
    // encoded word.
    if (plain && clean.find("=?") == std::string::npos) return clean;
    // 45 bytes give 60 base64 characters: with "=?UTF-8?B?" and "?=" a word stays under 75.
    std::string out;
    size_t at = 0;
    while (at < clean.size()) {
        size_t end = at;
        while (end < clean.size()) {
            size_t n = utf8Len(static_cast<unsigned char>(clean[end]));
            // A character that would take the chunk past 45 bytes starts the next word; e.g. a
            // 2-byte character at offset 44 leaves a 44-byte word.
            if (end + n - at > 45) break;
            end += n;
        }
        if (end == at) end = std::min(clean.size(), at + 1);
        // Words after the first go on continuation lines, a CRLF followed by a space, which keeps
        // one header across several lines.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64(std::string_view(clean).substr(at, end - at)) + "?=";
        at = end;
    }
    return out;
}

std::string vxComposeMail(const VXMail& m, time_t now, const std::string& messageIdRandom, const std::string& host) {
    char date[64];
    struct tm tmv;
    gmtime_r(&now, &tmv);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tmv);
    std::string from = vxHeaderText(m.from), to = vxHeaderText(m.to);
    std::string out;
    out += std::string("Date: ") + date + "\r\n";
    out += "From: " + (m.fromName.empty() ? "" : vxEncodedWords(m.fromName) + " ") + "<" + from + ">\r\n";
    out += "To: <" + to + ">\r\n";
    out += "Subject: " + vxEncodedWords(m.subject) + "\r\n";
    out += "Message-ID: <" + vxHeaderText(messageIdRandom) + "@" + vxHeaderText(host.empty() ? "localhost" : host) +
           ">\r\n";
    out += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    std::string body;
    for (char c : m.body) {
        // A bare LF becomes CRLF and every CR is dropped, so "a\r\nb" and "a\nb" both give
        // "a\r\nb".
        if (c == '\n') body += "\r\n";
        else if (c != '\r') body += c;
    }
    std::string b64 = base64(body);
    // The base64 body is cut into lines of 76 characters, each ended by CRLF.
    for (size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
    return out;
}

int vxSmtpSend(const std::string& smtpUrl, const std::string& from, const std::string& to, const std::string& text,
               const std::string& caFile, long timeoutSeconds, std::string* error) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        *error = "curl";
        return -1;
    }
    Reader r{&text};
    curl_slist* rcpt = curl_slist_append(nullptr, ("<" + vxHeaderText(to) + ">").c_str());
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, smtpUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + vxHeaderText(from) + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &r);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when sends run on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    CURLcode rc = curl_easy_perform(curl);
    long code = 0;
    // Reply code of the last server answer, 0 when none came; it leads the error text that
    // mailShare parses.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK) return 0;
    *error = std::to_string(code) + " " + (errbuf[0] ? errbuf : curl_easy_strerror(rc));
    return -1;
}

std::string shareMailLink(const std::string& dcUrl, const ShareInvitation& s) {
    std::string base = dcUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/forme?d=" + vx::percentEncode(s.device) + "&s=" + vx::percentEncode(s.shareId) +
           "&a=" + vx::percentEncode(s.token) + "&t=" + vx::percentEncode(s.recipient);
}

int mailShare(bool send, const ShareInvitation& s) {
    std::string link = shareMailLink(pcfgText("myDCURL", ""), s);
    if (!send) {
        plog(2, "mail,share,kept,%s,%s", vx::percentEncode(s.recipient).c_str(), s.shareId.c_str());
        // Not sending still counts as sent; only a log line with the percent-encoded recipient is
        // written.
        return kMailSent;
    }
    std::string url = pcfgText("smtpURL", ""), from = pcfgText("mailFrom", "");
    if (url.empty() || !vxValidMailAddress(from) || !vxValidMailAddress(s.recipient)) {
        plog(1, "e,mail,address,%s", vx::percentEncode(s.recipient).c_str());
        return kMailRefused;
    }
    // Both names when both exist, otherwise whichever one exists, otherwise the sharer, otherwise
    // "Someone"; e.g. first "Ann" with no last name gives "Ann".
    std::string who = s.first.empty() && s.last.empty() ? s.sharer
                      : s.last.empty()                   ? s.first
                      : s.first.empty()                  ? s.last
                                                         : s.first + " " + s.last;
    if (who.empty()) who = "Someone";
    VXMail m;
    m.from = from;
    m.to = s.recipient;
    m.fromName = "Brenla";
    m.subject = s.name.empty() ? who + " shared something with you" : who + " shared \"" + s.name + "\" with you";
    m.body = "Hello,\n\n" + who + (s.sharer.empty() ? "" : " (" + s.sharer + ")") + " shared " +
             (s.name.empty() ? std::string("something") : "\"" + s.name + "\"") + " with you on Brenla.\n";
    if (!s.message.empty()) m.body += "\nTheir message:\n\n" + s.message + "\n";
    m.body += "\nOpen it here:\n" + link + "\n";
    // The buffer starts zeroed and one byte is held back, so the name stays terminated even when
    // it is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string error;
    if (vxSmtpSend(url, from, s.recipient, vxComposeMail(m, ::time(nullptr), hexRand(16), host),
                   pcfgText("smtpCAFile", ""), 30, &error) == 0)
        return kMailSent;
    // "0 ..." is a transfer that never reached an answer; 4xx asks to try later.
    int code = std::atoi(error.c_str());
    // E.g. "421 ..." gives try later, and so does a failed connect, whose text starts "0 ..." or
    // is "curl", both of which atoi reads as 0; "550 ..." gives refused.
    if (code == 0 || (code >= 400 && code < 500)) {
        plog(1, "w,mail,send,%d,%s", code, s.recipient.c_str());
        return kMailTryLater;
    }
    plog(1, "e,mail,send,%d,%s", code, s.recipient.c_str());
    return kMailRefused;
}
