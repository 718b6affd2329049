// The iTunes library file: which playlists are taken, locations as paths,
// and broken files taken as nothing.
#include <gtest/gtest.h>

#include "itunes_library.h"

namespace ctl {
namespace {

// Builds one entry of the Tracks dict, keyed by the id and holding a Track ID, a name and the
// Location placed as given, so callers pass locations already escaped the way the library file
// stores them.
std::string track(int id, const std::string& location) {
    return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
           "</integer><key>Name</key><string>t</string><key>Location</key><string>" + location +
           "</string></dict>\n";
}

// Builds one entry of the Playlists array; extra is spliced in after Name so a test can add keys
// such as Master, Visible or Distinguished Kind, and every list gets Playlist ID 9 with its items
// as Track ID references in the order passed.
std::string playlist(const std::string& name, const std::vector<int>& ids, const std::string& extra = "") {
    std::string s = "<dict><key>Name</key><string>" + name + "</string>" + extra +
                    "<key>Playlist ID</key><integer>9</integer><key>Playlist Items</key><array>\n";
    for (int id : ids) s += "<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>\n";
    return s + "</array></dict>\n";
}

// Wraps the track entries in the Tracks dict and the playlist entries in the Playlists array,
// under the plist header and a Music Folder key.
std::string library(const std::string& tracks, const std::string& playlists) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict><key>Major Version</key><integer>1</integer>"
           "<key>Music Folder</key><string>file:///m/</string>\n"
           "<key>Tracks</key><dict>\n" + tracks + "</dict>\n<key>Playlists</key><array>\n" + playlists +
           "</array></dict></plist>\n";
}

// Expected: track 4 has no Location and is not counted, so tracks is 3; Library (Master), Music
// (Distinguished Kind), Hidden (its Visible key), Nothing (no items) and Only gone (only an
// unknown id) are all left out.
TEST(ITunesLibrary, PlaylistsTakenAndLeftOut) {
    std::string tracks = track(1, "file://localhost/m/a.mp3") + track(2, "file:///m/Rock%20&#38;%20Roll.mp3") +
                         track(3, "file:///m/b.mp3") + "<key>4</key><dict><key>Track ID</key><integer>4</integer></dict>";
    std::string lists = playlist("Library", {1, 2, 3}, "<key>Master</key><true/><key>Visible</key><false/>") +
                        playlist("Music", {1, 2}, "<key>Distinguished Kind</key><integer>4</integer>") +
                        playlist("Mine &#38; yours", {2, 1, 99, 4}) +
                        playlist("Hidden", {1}, "<key>Visible</key><true/>") + playlist("Nothing", {}) +
                        playlist("Only gone", {99});
    ITunesLibrary lib;
    std::string error;
    ASSERT_TRUE(ParseITunesLibrary(library(tracks, lists), "/it", &lib, &error)) << error;
    EXPECT_EQ(lib.tracks, 3u);
    ASSERT_EQ(lib.playlists.size(), 1u);
    EXPECT_EQ(lib.playlists[0].name, "Mine & yours");
    // Order follows the playlist, 2 before 1. Id 99 is unknown and track 4 has no location, so
    // both are dropped; the numeric reference and the %20 escapes are decoded.
    EXPECT_EQ(lib.playlists[0].paths, (std::vector<std::string>{"/m/Rock & Roll.mp3", "/m/a.mp3"}));
}

TEST(ITunesLibrary, BrokenFilesGiveNothing) {
    std::string whole = library(track(1, "file:///m/a.mp3"), playlist("P", {1}));
    ITunesLibrary lib;
    std::string error;
    ASSERT_TRUE(ParseITunesLibrary(whole, "/it", &lib, &error));
    // Cuts at a third, a half and ten bytes before the end each leave the plist unclosed. lib
    // still holds the playlist from the parse above, so the empty check also shows that a failed
    // parse leaves no playlists behind.
    for (size_t cut : {whole.size() / 3, whole.size() / 2, whole.size() - 10}) {
        EXPECT_FALSE(ParseITunesLibrary(whole.substr(0, cut), "/it", &lib, &error)) << cut;
        EXPECT_TRUE(lib.playlists.empty());
        EXPECT_FALSE(error.empty());
    }
    // Empty input and a document that is not a plist both fail.
    EXPECT_FALSE(ParseITunesLibrary("", "/it", &lib, &error));
    EXPECT_FALSE(ParseITunesLibrary("<html><body/></html>", "/it", &lib, &error));
    // An entity that would grow without end is refused by the reader.
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
                       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                       "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
                       "<plist><dict><key>x</key><string>&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;</string></dict></plist>";
    // Each entity is ten of the one before, so a is 10 characters, e is 100000 and the string
    // would be a million; the result is ignored because the test only needs the call to return.
    ParseITunesLibrary(bomb, "/it", &lib, &error);  // must come back, whatever it says
    // A file that cannot be opened gives a fixed message naming the library file, not the path
    // passed.
    EXPECT_FALSE(ReadITunesLibrary("/no/such/iTunes Library.xml", "/it", &lib, &error));
    EXPECT_EQ(error, "Open iTunes Music Library.xml failed.");
}

}  // namespace
}  // namespace ctl
