// Where the control application and the server it runs keep their files:
// $XDG_DATA_HOME/Brenla (else $HOME/.local/share/Brenla), readable by the
// owner only, with logs/ (the application log and the server's start-up
// file .tst), server/ (the server's working folder: vx.cnf, its database and
// log) and config.json.
#pragma once
#include <string>

namespace ctl {

std::string DataFolder();
std::string LogsFolder();    // "<data>/logs"
std::string ServerFolder();  // "<data>/server"
std::string StartupFilePath();  // "<data>/logs/.tst"
std::string SettingsPath();     // "<data>/config.json"

// Makes the data folder (0700, also when it was there with wider rights),
// logs/ and server/. False (errno set) when one cannot be made.
bool EnsureDataFolders();

// mkdir -p with `mode` for the folders it makes.
bool MakeFolders(const std::string& path, mode_t mode);

}  // namespace ctl
