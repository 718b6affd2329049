// The album-art service's answer to one look-up, read from the bytes it
// sent: the address of a picture, "not found", nothing, or something else.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// A longer answer is no answer the service gives.
inline constexpr size_t kArtAnswerMax = 1024;

struct ArtAnswer {
    enum Kind {
        Nothing,    // empty, or only blanks: the album stays as it is
        Picture,    // url holds the picture's address
        NotFound,   // the service has no art for the album
        Malformed,  // anything else: a failed look-up
    };
    Kind kind = Nothing;
    std::string url;   // Picture: "http://" or "https://", a host, then printable ASCII only
    bool png = false;  // Picture: the address names a PNG (".png" in it)
};

// Trailing blanks (spaces, tabs, line ends) are not part of the answer. An
// answer beginning with "http" that is no http or https address with a
// host, or holds a blank, control or non-ASCII byte, is malformed: the
// address is fetched as it stands, so nothing else may pass.
ArtAnswer parseArtAnswer(std::string_view body);
