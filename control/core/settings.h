// The control application's own settings, config.json in the data folder.
// Members this program does not know are kept through rewrites; a file that
// cannot be read as a JSON object is moved aside to config.json.bad (so the
// next save does not overwrite it) and the defaults are used.
#pragma once
#include <string>
#include <vector>

#include <json/value.h>

namespace ctl {

struct LibraryFolder {
    std::string info;  // the folder's path
    std::string duid;  // the USB disk's id, "" for a fixed disk
};

struct UserSettings {
    bool autoSynciTunesPlaylist = false;
    bool autoSyncZiveriPlaylist = false;
    bool makeComputerLocallyDiscoverable = false;
    std::string galaxypath, itunespath;
    std::string username;
    std::string password;  // the password digest, never the password
    std::string deviceid;
    bool neverupdate = false;
    std::string firstname, lastname;
    std::vector<LibraryFolder> dir;

    Json::Value others;  // the file as read: members we do not know survive a save
};

enum class LoadResult { Loaded, Missing, MovedAside, Unreadable };

// Fills *s (defaults first). Missing: no file. MovedAside: the file was not a
// JSON object and is now config.json.bad. Unreadable: it could not be read
// (rights) and stays where it is.
LoadResult LoadSettings(const std::string& path, UserSettings* s);
// Writes the file (0600, atomically). False on failure, the file unchanged.
bool SaveSettings(const std::string& path, const UserSettings& s);

// Applies "name=value" to a setting by its member name ("true"/"false" or
// "1"/"0" for switches). False for an unknown name, "dir" or a bad switch.
bool SetSetting(UserSettings* s, const std::string& name, const std::string& value);
// The settings as config.json writes them.
Json::Value SettingsToJson(const UserSettings& s);

}  // namespace ctl
