// The application log: line format, pieces, rotation, and two processes
// writing into it at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "logger.h"
#include "scratch.h"

namespace fs = std::filesystem;
using ctl::CLogger;

namespace {

// Splits on CRLF, the log's line end. A last piece without one keeps a visible suffix, so a
// missing CRLF fails the comparison. For example, "a\r\nb" gives "a" and "b<no CRLF>", and
// "a\r\n\r\n" gives "a" and "".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t e = text.find("\r\n", at);
        if (e == std::string::npos) {
            out.push_back(text.substr(at) + "<no CRLF>");
            break;
        }
        out.push_back(text.substr(at, e - at));
        at = e + 2;
    }
    return out;
}

// "yyyy/mm/dd hh:mm:ss " takes 10+1+8+1 = 20 characters, so substr(20) starts at the bracketed
// tag.
const std::regex kLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[(Operation|Normal|Error)\].*)");
// A session marker is beg or end, forty dashes, the time, then forty dashes.
const std::regex kMarker(R"((beg|end)-{40}\d{4}/\d\d/\d\d \d\d:\d\d:\d\d-{40})");

TEST(Logger, LinesCarryTimeAndTagAndTheSessionIsMarked) {
    std::string dir = scratchFolder();
    setenv("LC_ALL", "de_DE.UTF-8", 1);  // the time stays numeric whatever the locale
    {
        CLogger log(dir + "/logs");
        log.LogOperation("start %d", 7);
        // A std::string argument is written as it stands, so its %d stays, unlike with the format
        // overloads.
        log.LogNormal(std::string("plain %d text"));
        log.LogError("failed: %s", "why");
        log.Close();
    }
    unsetenv("LC_ALL");
    auto lines = linesOf(slurp(dir + "/logs/Brenla.log"));
    // The six lines are the begin marker, three entries, the end marker and one empty line.
    ASSERT_EQ(lines.size(), 6u) << slurp(dir + "/logs/Brenla.log");
    EXPECT_TRUE(std::regex_match(lines[0], kMarker)) << lines[0];
    EXPECT_EQ(lines[0].substr(0, 3), "beg");
    const char* tails[] = {"[Operation]start 7", "[Normal]plain %d text", "[Error]failed: why"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::regex_match(lines[1 + i], kLine)) << lines[1 + i];
        EXPECT_EQ(lines[1 + i].substr(20), tails[i]);
    }
    EXPECT_EQ(lines[4].substr(0, 3), "end");
    EXPECT_TRUE(std::regex_match(lines[4], kMarker)) << lines[4];
    EXPECT_EQ(lines[5], "");  // the end marker is followed by an empty line
    // The log folder is created as 0700, owner only.
    EXPECT_EQ(fs::status(dir + "/logs").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(Logger, LongTextsBecomePiecesOf2050Bytes) {
    std::string dir = scratchFolder();
    CLogger log(dir);
    // 5000 bytes split as 2050+2050+900, exactly 2050 bytes is one piece, and an empty text still
    // writes one empty line.
    struct Case {
        size_t size;
        std::vector<size_t> pieces;
    } cases[] = {
        {5000, {2050, 2050, 900}},
        {2050, {2050}},
        {2051, {2050, 1}},
        {0, {0}},
    };
    for (const auto& c : cases) {
        log.Close();
        fs::remove(dir + "/Brenla.log");
        std::string text(c.size, 'x');
        // Every seventh byte gets a letter, so a piece boundary that drops, repeats or shifts
        // bytes shows up in the joined text.
        for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
        log.WriteText(text);
        auto lines = linesOf(slurp(dir + "/Brenla.log"));
        ASSERT_EQ(lines.size(), c.pieces.size() + 1) << c.size;  // after the begin marker
        std::string joined;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(lines[i + 1].size(), c.pieces[i]) << c.size << " piece " << i;
            joined += lines[i + 1];
        }
        EXPECT_EQ(joined, text);
    }
}

TEST(Logger, AFullFileIsRotatedAtOpeningAndTheOldestDropped) {
    std::string dir = scratchFolder();
    // All ten files present, the current one over the limit.
    spill(dir + "/Brenla.log", std::string(2 << 20, 'c'));
    // Each generation holds its own number, so the shift is visible: file n moves to n+1, and the
    // ninth, the oldest, is dropped instead of becoming a tenth.
    for (int n = 1; n <= 9; ++n) spill(dir + "/Brenla." + std::to_string(n) + ".log", "gen" + std::to_string(n));
    {
        CLogger log(dir);
        log.LogNormal("first");
    }
    // The full file becomes generation 1 unchanged, and the new current file starts with its own
    // begin marker.
    EXPECT_EQ(fs::file_size(dir + "/Brenla.1.log"), size_t(2 << 20));
    for (int n = 2; n <= 9; ++n)
        EXPECT_EQ(slurp(dir + "/Brenla." + std::to_string(n) + ".log"), "gen" + std::to_string(n - 1));
    EXPECT_FALSE(fs::exists(dir + "/Brenla.10.log"));
    auto lines = linesOf(slurp(dir + "/Brenla.log"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 3), "beg");
    EXPECT_EQ(lines[1].substr(20), "[Normal]first");

    // Only some generations present: the gaps stay gaps.
    std::string dir2 = scratchFolder() + "/b";
    fs::create_directories(dir2);
    // One byte past kRotateBytes is enough to rotate at opening.
    spill(dir2 + "/Brenla.log", std::string(CLogger::kRotateBytes + 1, 'c'));
    spill(dir2 + "/Brenla.2.log", "two");
    // A temporary logger opens, writes and closes within this one statement.
    CLogger(dir2).LogNormal("x");
    // Only existing generations move up one: 2 becomes 3, and no file is made to fill the gap at
    // 2.
    EXPECT_TRUE(fs::exists(dir2 + "/Brenla.1.log"));
    EXPECT_FALSE(fs::exists(dir2 + "/Brenla.2.log"));
    EXPECT_EQ(slurp(dir2 + "/Brenla.3.log"), "two");
}

TEST(Logger, AWriterRotatesWhenTheFileReachesTheLimit) {
    std::string dir = scratchFolder();
    spill(dir + "/Brenla.log", std::string(CLogger::kRotateBytes - 100, 'c'));  // below: opened as it is
    CLogger log(dir);
    log.LogNormal(std::string(200, 'y'));  // passes the limit
    // The limit is checked before a write: the line that crosses it stays in the current file, and
    // the next write rotates.
    EXPECT_FALSE(fs::exists(dir + "/Brenla.1.log"));
    log.LogNormal("next");
    std::string old = slurp(dir + "/Brenla.1.log");
    // The rotated file was closed with its end marker.
    EXPECT_NE(old.find("end----"), std::string::npos);
    auto lines = linesOf(slurp(dir + "/Brenla.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 3), "beg");
    EXPECT_EQ(lines[1].substr(20), "[Normal]next");
}

// Two processes, 1000 lines of 1500 bytes per process:
// several rotations, every line whole, never more than ten files.
TEST(Logger, WritersInSeveralProcessesKeepLinesWhole) {
    std::string dir = scratchFolder();
    // Each process builds its own logger after fork, so the two share only the log files and the
    // lock file beside them.
    auto writer = [&](char mark) {
        CLogger log(dir);
        // Each body is the mark, four digits, a blank and 1490 marks: 1+4+1+1490 = 1496 bytes.
        for (int i = 0; i < 1000; ++i) log.LogNormal("%c%04d %s", mark, i, std::string(1490, mark).c_str());
        log.Close();
    };
    std::vector<pid_t> kids;
    for (char mark : {'A', 'B'}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves through _exit straight after writing, so it does not run the test
            // framework's exit handling it inherited from the parent.
            writer(mark);
            ::_exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int files = 0, seen[2] = {0, 0};
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename();
        // The lock file is not a log generation and holds no lines.
        if (name == "Brenla.log.lock") continue;
        ++files;
        for (const auto& line : linesOf(slurp(e.path()))) {
            if (line.empty() || std::regex_match(line, kMarker)) continue;
            ASSERT_TRUE(std::regex_match(line, kLine)) << name << ": " << line.substr(0, 80);
            // The body starts after the 20-character time and the 8-character "[Normal]" tag, so
            // 20+8 = 28.
            std::string body = line.substr(28);
            ASSERT_EQ(body.size(), 1496u) << name;
            char mark = body[0];
            ASSERT_TRUE(mark == 'A' || mark == 'B');
            EXPECT_EQ(body.substr(6), std::string(1490, mark));
            ++seen[mark - 'A'];
        }
    }
    // Rotation keeps at most the current file and nine generations.
    EXPECT_LE(files, 10);
    EXPECT_GE(files, 2);  // about 3 MB: it did rotate
    EXPECT_EQ(seen[0], 1000);
    EXPECT_EQ(seen[1], 1000);
}

}  // namespace
