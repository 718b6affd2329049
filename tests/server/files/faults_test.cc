// A file call failing at each step of an upload, rename, copy or delete:
// the reply names the failure, the disk holds no half file under a final
// name and no temporary, and the index is as it was before the failing step.
#include "files_fixture.h"
#include "paths.h"

namespace fs = std::filesystem;
using os::FileCall;

namespace {

class FaultsTest : public FilesTest {
protected:
    std::vector<std::pair<std::string, std::string>> library() override {
        auto files = FilesTest::library();
        for (int k = 0; k < 4; ++k) files.emplace_back("old" + std::to_string(k) + ".bin", "OLD");
        return files;
    }
    std::string partial(int64_t r) {
        VXMountRef mt = findVXMount(volNo);
        return partialUploadPath(mt->mntPt, r);
    }
};

TEST_F(FaultsTest, RawUploadKeepsTheOlderFileWholeAtEveryStep) {
    std::string root = id('d', row(""));
    struct Case {
        FileCall call;
        int e;
        char cls;  // the row's class afterwards
        bool partialLeft;
    } cases[] = {
        {FileCall::Open, -5, 'u', false},   // the partial: the row is not touched
        {FileCall::Write, -3, 'p', true},   // the bytes: an upload to resume
        {FileCall::Sync, -3, 'p', true},    // the flush before the rename
        {FileCall::Rename, -5, 'p', true},  // into place
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        std::string name = "old" + std::to_string(k) + ".bin";
        int64_t r = row(name);
        os::failFileCall(c.call, 1);
        Json::Value v = json("jwr?d=" + root + "&f=" + name + "&s=3&t=1677672000&w=0", "NEW");
        os::clearFileFaults();
        EXPECT_EQ(v["e"].asInt(), c.e) << k;
        EXPECT_EQ(get(vol + "/" + name), "OLD") << k;
        char cls = 0;
        EXPECT_EQ(row(name, &cls), r) << k;
        EXPECT_EQ(cls, c.cls) << k;
        EXPECT_EQ(fs::exists(partial(r)), c.partialLeft) << k;
        EXPECT_EQ(temporaries(vol), 0) << k;
        if (!c.partialLeft) continue;
        // Resumed from what is on disk, the upload completes with the same row.
        int64_t onDisk = static_cast<int64_t>(fs::file_size(partial(r)));
        v = json("jwr?i=" + id('f', r) + "&w=" + std::to_string(onDisk), std::string("NEW").substr(onDisk));
        EXPECT_EQ(v["e"].asInt(), 1) << k << " " << v;
        EXPECT_EQ(v["i"].asString(), id('f', r));
        EXPECT_EQ(v["o"].asInt(), 3);
        EXPECT_EQ(get(vol + "/" + name), "NEW") << k;
        EXPECT_EQ(row(name, &cls), r);
        EXPECT_EQ(cls, 'u');
        EXPECT_FALSE(fs::exists(partial(r)));
        EXPECT_EQ(os::lstatFile(vol + "/" + name).mtime, 1677672000) << k;
    }
}

TEST_F(FaultsTest, StreamedFormLeavesNoCutOrTemporaryFile) {
    std::string body = form({{"args", "", "d=" + id('d', row(""))}, {"file", "old0.bin", "NEW"}});
    int64_t r = row("old0.bin");
    for (FileCall call : {FileCall::Open, FileCall::Write, FileCall::Sync, FileCall::Rename}) {
        os::failFileCall(call, 1);
        HttpReply reply = postForm("mup", body);
        os::clearFileFaults();
        EXPECT_EQ(reply.status, 400) << static_cast<int>(call);
        EXPECT_EQ(get(vol + "/old0.bin"), "OLD");
        EXPECT_EQ(temporaries(vol), 0);
        char cls = 0;
        EXPECT_EQ(row("old0.bin", &cls), r);
    }
    HttpReply ok = postForm("mup", body);
    EXPECT_EQ(ok.body, "ok");
    EXPECT_EQ(get(vol + "/old0.bin"), "NEW");
    EXPECT_EQ(row("old0.bin"), r);
}

TEST_F(FaultsTest, RenameAndCopyChangeNothingWhenTheirCallFails) {
    int64_t keep = row("keep.bin"), a = row("A");
    os::failFileCall(FileCall::Rename, 1);
    EXPECT_EQ(json("jrn?f=" + id('f', keep) + "&n=moved.bin")["s"].asInt(), kErrRenameFailed);
    os::failFileCall(FileCall::Rename, 1);
    EXPECT_EQ(json("jrn?f=" + id('f', keep) + "&d=" + id('d', a))["s"].asInt(), kErrRenameFailed);
    os::clearFileFaults();
    EXPECT_EQ(get(vol + "/keep.bin"), "OLD");
    EXPECT_EQ(combinedPath(keep), "keep.bin");
    EXPECT_EQ(row("keep.bin"), keep);

    // Into a folder (no file there yet), then over a file: each step failing.
    struct Case {
        FileCall call;
        int nth;
    } cases[] = {{FileCall::Open, 1}, {FileCall::Open, 2}, {FileCall::Write, 1}, {FileCall::Sync, 1},
                 {FileCall::Rename, 1}};
    for (const Case& c : cases) {
        os::failFileCall(c.call, c.nth);
        EXPECT_EQ(json("jcp?f=" + id('f', keep) + "&d=" + id('d', a))["s"].asInt(), kErrCopyFailed);
        os::failFileCall(c.call, c.nth);
        EXPECT_EQ(json("jcp?f=" + id('f', keep) + "&d=" + id('f', row("A/x.txt")))["s"].asInt(), kErrCopyFailed);
        os::clearFileFaults();
        EXPECT_FALSE(fs::exists(vol + "/A/keep.bin"));
        EXPECT_EQ(row("A/keep.bin"), 0);
        EXPECT_EQ(get(vol + "/A/x.txt"), "ax");
        EXPECT_EQ(temporaries(vol + "/A"), 0);
    }
}

TEST_F(FaultsTest, DeleteCountsFailuresAndKeepsWhatStayed) {
    int64_t keep = row("keep.bin");
    os::failFileCall(FileCall::Unlink, 1);
    Json::Value v = json("jrm?f=" + id('f', keep));
    EXPECT_EQ(v["s"].asInt(), kErrPartial);
    EXPECT_EQ(v["o"].asInt(), 1);
    EXPECT_EQ(v["f"].asInt(), 1);
    EXPECT_EQ(row("keep.bin"), keep);

    // A/sub/y.txt fails (the first file met), A/x.txt goes; then A/sub and A
    // cannot go and keep their rows. Operations: the id, two files, two folders.
    int64_t a = row("A"), sub = row("A/sub"), y = row("A/sub/y.txt");
    os::failFileCall(FileCall::Unlink, 1);
    v = json("jrm?f=" + id('d', a));
    EXPECT_EQ(v["s"].asInt(), kErrPartial) << v;
    EXPECT_EQ(v["o"].asInt(), 5);
    EXPECT_EQ(v["f"].asInt(), 3);
    EXPECT_EQ(row("A"), a);
    EXPECT_EQ(row("A/sub"), sub);
    EXPECT_EQ(row("A/sub/y.txt"), y);
    EXPECT_EQ(row("A/x.txt"), 0);
    EXPECT_FALSE(fs::exists(vol + "/A/x.txt"));
    EXPECT_EQ(get(vol + "/A/sub/y.txt"), "ay");

    // Nothing failing: the rest goes, and a file already gone counts as deleted.
    fs::remove(vol + "/keep.bin");
    v = json("jrm?f=" + id('d', a) + "," + id('f', keep));
    EXPECT_EQ(v["s"].asInt(), 0) << v;
    EXPECT_FALSE(fs::exists(vol + "/A"));
    EXPECT_EQ(row("A") + row("A/sub") + row("A/sub/y.txt") + row("keep.bin"), 0);
    EXPECT_EQ(combinedPath(a), "<none>");
}

}  // namespace
