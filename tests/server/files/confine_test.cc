// Which places the file commands may act in: folders by their real path,
// inside the volume's real path; links at the last component kept as links.
#include "confine.h"

#include "files_fixture.h"

namespace fs = std::filesystem;

namespace {

class ConfineTest : public FilesTest {
protected:
    // Writes an index row for rel with the given class letter straight into the volume's database,
    // without touching the disk, and returns its row id. This lets links and paths below them be
    // addressed by id.
    int64_t addRow(const std::string& rel, char cls) {
        VXMountRef mt = findVXMount(volNo);
        doSqlExec(mt->db, "insert into fi (v,f,s,m,b,c) values (%u,'%Q',0,0,0,'%c');", volNo, rel.c_str(), cls);
        return vxLastInsertRowId(mt->db);
    }
};

TEST_F(ConfineTest, FoldersThatAreOrPassThroughLinks) {
    std::string canary = dir + "/canary";
    fs::create_directories(canary + "/sub");
    put(canary + "/f.txt", "secret");
    fs::create_directory_symlink(vol + "/A", vol + "/linkin");
    fs::create_directory_symlink(canary, vol + "/linkout");
    fs::create_symlink(canary + "/f.txt", vol + "/lnk.txt");
    // Each link case needs a row that resolution must judge on its own.
    int64_t linkin = addRow("linkin", 'd'), linkout = addRow("linkout", 'd'), below = addRow("linkout/f.txt", 'u'),
            deeper = addRow("linkout/sub", 'd'), lnk = addRow("lnk.txt", 'u');
    int64_t a = row("A"), ax = row("A/x.txt"), sub = row("A/sub");
    ASSERT_TRUE(a && ax && sub);

    struct Case {
        std::string id;
        bool folder;  // resolveFolder, else resolveItem
        bool found;
        std::string dir, name;
        const char* what;
    } cases[] = {
        {id('d', a), true, true, vol + "/A", "", "a folder"},
        {id('d', row("")), true, true, vol, "", "the root"},
        {id('f', ax), false, true, vol + "/A", "x.txt", "a file"},
        {id('d', sub), false, true, vol + "/A", "sub", "a folder as an item"},
        {id('d', linkin), true, true, vol + "/A", "", "a link to a folder inside"},
        {id('d', linkout), true, false, "", "", "a link to a folder outside"},
        {id('d', linkout), false, true, vol, "linkout", "the link itself as an item: never followed"},
        {id('f', below), false, false, "", "", "a file below a link out"},
        {id('d', deeper), true, false, "", "", "a folder below a link out"},
        {id('f', lnk), false, true, vol, "lnk.txt", "a file that is a link out: the link itself"},
        {id('f', ax), true, false, "", "", "a file is no folder"},
        {".f99x1", false, false, "", "", "no such volume"},
    };
    for (const Case& c : cases) {
        Place p;
        bool found = c.folder ? resolveFolder(c.id.c_str(), &p) : resolveItem(c.id.c_str(), &p);
        EXPECT_EQ(found, c.found) << c.what;
        // Paths are compared only when both the call and the case report found. The canonical form
        // of the expected folder is used, because the resolved dir is a real path.
        if (!found || !c.found) continue;
        EXPECT_EQ(p.dir, fs::canonical(c.dir).string()) << c.what;
        EXPECT_EQ(p.name, c.name) << c.what;
    }

    // A folder swapped for a link out after it was indexed.
    fs::rename(vol + "/A", vol + "/A.real");
    // The index still names A, but the disk now holds a link out under that name.
    fs::create_directory_symlink(canary, vol + "/A");
    Place p;
    EXPECT_FALSE(resolveFolder(id('d', a).c_str(), &p));
    EXPECT_FALSE(resolveItem(id('f', ax).c_str(), &p));
    // Resolved as an item, the last component is kept as a link and not followed, so A can still
    // be renamed or deleted.
    EXPECT_TRUE(resolveItem(id('d', a).c_str(), &p));  // the link itself, to rename or delete
    EXPECT_EQ(p.name, "A");
}

// The volume is mounted through a link. Resolution yields paths under the real folder, while
// childRel and indexPath keep the index's relative form and the mount point as given.
TEST_F(ConfineTest, AMountPointThatIsALink) {
    std::string real = dir + "/realvol", link = dir + "/linkvol";
    put(real + "/in/f.txt", "f");
    fs::create_directory_symlink(real, link);
    PLSpace params;
    plParseQuery(&params, "m=" + link);
    uint32_t v = 0;
    bool existed = false;
    ASSERT_EQ(vxMountFolder(params, &v, &existed), 0);
    VXMountRef mt = findVXMount(v);
    doMyIndexing(mt.get());
    int64_t in = 0, f = 0;
    doSqlCount(mt->db, &in, "select i from fi where f='in';");
    doSqlCount(mt->db, &f, "select i from fi where f='in/f.txt';");
    char buf[64];
    // Ids take the form ".d<volume hex>x<row hex>"; for example, volume 1 and row 26 give
    // ".d1x1a".
    std::snprintf(buf, sizeof buf, ".d%xx%llx", v, static_cast<long long>(in));
    Place p;
    ASSERT_TRUE(resolveFolder(buf, &p));
    EXPECT_EQ(p.dir, fs::canonical(real).string() + "/in");
    EXPECT_EQ(p.childRel("new.txt"), "in/new.txt");
    std::snprintf(buf, sizeof buf, ".f%xx%llx", v, static_cast<long long>(f));
    ASSERT_TRUE(resolveItem(buf, &p));
    EXPECT_EQ(p.path(), fs::canonical(real).string() + "/in/f.txt");
    EXPECT_EQ(p.indexPath(), link + "/in/f.txt");
}

// Containment is checked on whole components: "/a/bc" starts with "/a/b" but is not inside it, a
// root contains itself, and an empty root contains nothing.
TEST(Confine, InsideRoot) {
    EXPECT_TRUE(insideRoot("/a/b", "/a/b"));
    EXPECT_TRUE(insideRoot("/a/b", "/a/b/c"));
    EXPECT_FALSE(insideRoot("/a/b", "/a/bc"));
    EXPECT_FALSE(insideRoot("/a/b", "/a"));
    EXPECT_TRUE(insideRoot("/", "/x"));
    EXPECT_FALSE(insideRoot("", "/x"));
}

}  // namespace
