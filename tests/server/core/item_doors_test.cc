#include "item_doors.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageHook, OnlyShareMessagesAreHandled) {
    struct Case {
        int op, handled;
    } cases[] = {{16, 1}, {17, 1}, {18, 0}, {0, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(myFilesVXMsgHandler(c.op, nullptr, nullptr), c.handled) << c.op;
}

TEST(PageFinder, PagesThatAreNotItemsAreLeftAlone) {
    for (const char* page : {"index.html", "jls", "", "sys/x.html", ".x1"}) {
        HTTPREQ req;
        req.page = page;
        EXPECT_EQ(myHttpFindPageHandler(&req), nullptr) << page;
        EXPECT_EQ(req.flags, 0u) << page;
    }
    // Refused, as every share page that does not open: the framework then
    // answers 404 with its refusal page.
    HTTPREQ share;
    share.page = ".sq12";
    EXPECT_EQ(myHttpFindPageHandler(&share), nullptr);
    EXPECT_TRUE(share.flags & VXREQ_DENIED);
    HTTPREQ refused;
    refused.page = ".s1a2b";  // no share handler yet: refused
    EXPECT_EQ(myHttpFindPageHandler(&refused), nullptr);
    EXPECT_TRUE(refused.flags & VXREQ_DENIED);
}

TEST(PageFinder, AlbumPicturesAreItemPagesLikeFiles) {
    // Songs' records name ".a" pictures for clients to fetch: the finder must
    // hand them to the item door (under the same session rule as files), not
    // leave them to the web folder.
    HTTPREQ file;
    file.page = ".f1x2a.mp3";
    ASSERT_STREQ(myHttpFindPageHandler(&file), ".f1x2a.mp3");
    HTTPREQ art;
    art.page = ".a1x4.jpg";
    EXPECT_STREQ(myHttpFindPageHandler(&art), ".a1x4.jpg");
    EXPECT_EQ(art.flags, file.flags);
}

}  // namespace
