/*
 * Checks how the OS name is read from os-release text and how the info manager picks its data. A
 * non-empty PRETTY_NAME wins, otherwise NAME joined with VERSION_ID. Quotes and escapes are
 * removed, and control characters become '?'. The manager takes its name from the first candidate
 * file that opens and its word size from the machine string.
 */
#include "os_info.h"

#include <gtest/gtest.h>

#include "scratch.h"

namespace {

TEST(OsInfo, NameFromOsRelease) {
    struct Case {
        const char* text;
        const char* name;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"13\"\n",
         "Debian GNU/Linux 13 (trixie)"},
        {"NAME=Fedora\nVERSION_ID=41\n", "Fedora 41"},                   // no PRETTY_NAME
        {"NAME='Arch Linux'\n", "Arch Linux"},                           // single quotes, no version
        {"# a comment\n\nPRETTY_NAME=\"A \\\"quoted\\\" \\$name\"\n", "A \"quoted\" $name"},
        {"PRETTY_NAME=\"\"\nNAME=Plain\n", "Plain"},                     // an empty one is none
        {"ID=debian\n", "Linux"},                                        // names nothing
        {"NAME=Plain\r\nVERSION_ID=2\r\n", "Plain 2"},                    // CRLF endings
        {"PRETTY_NAME=\"tab\there\x1b[31m\"\n", "tab?here?[31m"},        // control characters stay out of the log
    };
    for (const auto& c : cases) EXPECT_EQ(ctl::OsNameFromRelease(c.text), c.name) << c.text;
}

TEST(OsInfo, KindNameAndWordSize) {
    std::string dir = scratchFolder();
    spill(dir + "/os-release", "PRETTY_NAME=\"Test OS 1\"\n");
    ctl::COSInfoManager first({dir + "/missing", dir + "/os-release"}, "aarch64");
    EXPECT_EQ(first.osName(), "Test OS 1");  // the first file that opens
    EXPECT_EQ(first.osKind(), 13);
    EXPECT_TRUE(first.is64Bit());
    ctl::COSInfoManager none({dir + "/missing"}, "i686");
    // With no file opening, the manager gives its own fallback text. This differs from the "Linux"
    // that OsNameFromRelease gives for text naming nothing.
    EXPECT_EQ(none.osName(), "unknown version os");
    EXPECT_FALSE(none.is64Bit());
    // ppc64le and s390x show that the word size does not come from a trailing "64" alone.
    for (const char* m : {"x86_64", "ppc64le", "s390x", "riscv64", "loongarch64"}) EXPECT_TRUE(ctl::IsMachine64Bit(m)) << m;
    for (const char* m : {"i686", "armv7l", "riscv32", ""}) EXPECT_FALSE(ctl::IsMachine64Bit(m)) << m;
    first.SetScreen(1920, 1080);
    EXPECT_EQ(first.screenWidth(), 1920);
    EXPECT_EQ(first.screenHeight(), 1080);
}

}  // namespace
