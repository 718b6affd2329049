// Mail of our own wording, sent over SMTP (libcurl, seen by mail.cc alone).
// Header values come from other people: they are cut at CR and LF, and
// non-ASCII text goes into RFC 2047 encoded words.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

// One plain address, as the sign-up form checks it: 5 to 320 characters,
// a letter or digit first, then letters, digits, ".", "-", "_" and exactly
// one "@", 1 to 3 dots after the "@", no "." last, neither "@." nor ".@".
bool vxValidMailAddress(std::string_view address);

// Text for a header: CR and LF (and other control bytes) left out.
std::string vxHeaderText(std::string_view text);
// A header value: as it stands when printable ASCII, else one or more
// "=?UTF-8?B?...?=" words (each under the 75-character limit, never
// splitting a UTF-8 character).
std::string vxEncodedWords(std::string_view text);

struct VXMail {
    std::string from, to;     // plain addresses
    std::string fromName;     // display name of the sender, may be ""
    std::string subject;      // UTF-8
    std::string body;         // UTF-8, lines ending "\n"
};
// The whole message: Date, From, To, Subject, Message-ID (with a random
// part and host), MIME-Version and a UTF-8 text body in base64, lines
// ending CRLF.
std::string vxComposeMail(const VXMail& mail, time_t now, const std::string& messageIdRandom,
                          const std::string& host);

// Sends the composed text to `to` from `from` through smtpUrl
// ("smtp://host:port", "smtps://..."); caFile checks TLS when not empty.
// 0 when the server took it, else -1 with *error set (the server's reply
// or the transfer's failure).
int vxSmtpSend(const std::string& smtpUrl, const std::string& from, const std::string& to, const std::string& text,
               const std::string& caFile, long timeoutSeconds, std::string* error);

// The invitation to a received share, composed and sent (send 1) or only
// logged (send 0), over smtpURL from mailFrom (the server's keys), within
// 30 seconds. The link names the share on the registration server:
// <myDCURL>/forme?d=<device>&s=<share id>&a=<token>&t=<recipient>, each
// value percent-encoded.
enum : int {
    kMailSent = 0,        // handed over (or not to be sent)
    kMailTryLater = 1,    // no connection, or the server answered 4xx
    kMailRefused = -1,    // not a plain address, no mail set-up, or 5xx
};
struct ShareInvitation {
    std::string recipient, name, device, shareId, token, message, sharer, first, last;
};
int mailShare(bool send, const ShareInvitation& s);
// The link of the invitation.
std::string shareMailLink(const std::string& dcUrl, const ShareInvitation& s);
