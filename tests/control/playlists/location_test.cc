// iTunes locations as local paths.
#include <gtest/gtest.h>

#include "location.h"

namespace ctl {
namespace {

TEST(ITunesLocation, ToPath) {
    struct Case {
        std::string location, path;
    } cases[] = {
        {"file://localhost/Users/u/Music/a.mp3", "/Users/u/Music/a.mp3"},
        {"file:///home/u/Music/My%20Song.mp3", "/home/u/Music/My Song.mp3"},
        {"file:///m/Rock%20&#38;%20Roll.mp3", "/m/Rock & Roll.mp3"},
        {"file:///m/Rock%20&amp;%20Roll.mp3", "/m/Rock &amp; Roll.mp3"},  // only numeric references
        {"file:///m/&#x26;&#233;.mp3", "/m/&\xc3\xa9.mp3"},
        {"file:///m/&#37;41.mp3", "/m/%41.mp3"},  // a reference to "%" starts no escape
        {"file:///m/a+b.mp3", "/m/a+b.mp3"},
        {"file://localhost", ""},
        {"Music/x.mp3", "/it/Music/x.mp3"},
        {"file:///m/../../etc/x.mp3", "/etc/x.mp3"},
        {"file:///m/a%00b.mp3", ""},
    };
    // An empty path marks a refused location: one with a host and no path, or one whose escape
    // decodes to a NUL byte.
    for (const Case& c : cases) EXPECT_EQ(ITunesLocationToPath(c.location, "/it"), c.path) << c.location;
}

}  // namespace
}  // namespace ctl
