// The rules without I/O: client names, and a raw upload piece's outcome.
#include <gtest/gtest.h>

#include <string>

#include "names.h"
#include "upload_rules.h"

namespace {

TEST(FileRules, ClientNames) {
    // Built with an explicit length, because a literal would stop at the embedded NUL.
    const std::string nul("a\0b", 3);
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"photo.jpg", true}, {"My Video (2).mp4", true}, {".hidden", true}, {"..x", true}, {"a..b", true},
        {"caf\xc3\xa9.jpg", true}, {".brenla", true}, {".tdbx", true},
        {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"/", false}, {"a\\b", false},
        {nul, false}, {".tdb", false}, {".brenla-tmp-1", false}, {".brenla-partial", false}, {"../x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(clientNameOk(c.name), c.ok) << c.name;
}

// A piece of `length` bytes at w, all copied, onto a partial of `onDisk`
// bytes (or a copy cut short after `copied`).
int piece(uint64_t onDisk, uint64_t w, uint64_t length, uint64_t total, uint64_t copied) {
    // A nonzero start code, such as w beyond the bytes on disk, ends the piece before anything is
    // copied.
    if (int rc = rawPieceStart(onDisk, w)) return rc;
    // The partial's size after the piece: rewriting inside keeps the longer file. For example,
    // onDisk 8, w 2 and copied 1 give max(8, 3) = 8.
    uint64_t after = std::max(onDisk, w + copied);
    return rawPieceEnd(length, copied, after, total);
}

// Consider "client gone mid-piece": onDisk 4 and w 4 start fine, and copying 3 of 6 bytes leaves 7
// bytes, short of 10. Because copied is less than length, the outcome is cut short rather than
// more.
TEST(FileRules, RawPieceOutcome) {
    struct Case {
        uint64_t onDisk, w, length, total, copied;
        int e;
        const char* what;
    } cases[] = {
        {0, 0, 10, 10, 10, kRawComplete, "whole file in one piece"},
        {0, 0, 4, 10, 4, kRawMore, "first piece"},
        {4, 4, 6, 10, 6, kRawComplete, "last piece"},
        {4, 2, 3, 10, 3, kRawMore, "piece again from an earlier offset"},
        {4, 5, 5, 10, 5, kRawBadOffset, "w past the bytes on disk"},
        {4, 4, 7, 10, 7, kRawTooLong, "more bytes than announced"},
        {8, 2, 1, 10, 1, kRawMore, "rewriting inside keeps the longer size"},
        {4, 4, 6, 10, 3, kRawCutShort, "client gone mid-piece"},
        {4, 4, 0, 10, 0, kRawCutShort, "empty piece on a short file"},
        {10, 10, 0, 10, 0, kRawComplete, "empty piece when every byte is there"},
        {10, 10, 6, 10, 0, kRawCutShort, "cut with nothing new, though the size is reached"},
    };
    for (const Case& c : cases) EXPECT_EQ(piece(c.onDisk, c.w, c.length, c.total, c.copied), c.e) << c.what;
}

}  // namespace
