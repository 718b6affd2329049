/*
 * Sorts the service's reply by trimming trailing blanks, then checking its length, the "not found"
 * prefix and the picture-address rules, in that order; only a reply that passes pictureAddress
 * becomes a Picture, with its address copied.
 */
#include "art_answer.h"

namespace {

bool startsWith(std::string_view s, std::string_view head) {
    return s.substr(0, head.size()) == head;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An address curl may fetch as it stands: a scheme we allow, a host, and
// no byte a URL may not hold unencoded.
bool pictureAddress(std::string_view s) {
    size_t rest;
    if (startsWith(s, "https://"))
        rest = 8;
    else if (startsWith(s, "http://"))
        rest = 7;
    else
        return false;
    size_t hostEnd = s.find_first_of("/?#", rest);
    if ((hostEnd == std::string_view::npos ? s.size() : hostEnd) == rest) return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) return false;
    }
    return true;
}

}  // namespace

ArtAnswer parseArtAnswer(std::string_view body) {
    ArtAnswer a;
    while (!body.empty() && isBlank(body.back())) body.remove_suffix(1);
    if (body.empty()) return a;
    // The length is checked after trimming, so trailing blanks never push an answer over
    // kArtAnswerMax.
    if (body.size() > kArtAnswerMax) {
        a.kind = ArtAnswer::Malformed;
    } else if (startsWith(body, "not found")) {
        a.kind = ArtAnswer::NotFound;
    } else if (startsWith(body, "http") && pictureAddress(body)) {
        a.kind = ArtAnswer::Picture;
        a.url = body;
        // ".png" anywhere in the address counts, the query included.
        a.png = body.find(".png") != std::string_view::npos;
    } else {
        a.kind = ArtAnswer::Malformed;
    }
    return a;
}
