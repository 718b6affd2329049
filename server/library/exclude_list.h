// The global exclude list: full folder paths that are never indexed. Stored
// as "|"-separated text under the server's persistent key "gl.x".
#pragma once
#include <string>
#include <vector>

struct VXMount;

// Reads the list from the stored text (at start).
void mkGlobalExcludeDirList();
// Replaces the list with the "|"-separated entries of `text` (each
// normalised; entries over 255 characters are left out).
void updateSpaceFromList(const std::string& text);
// A copy of the list.
std::vector<std::string> globalExcludeDirs();
// Deletes the rows (and derived files) of excluded folders of this volume
// from its table and the combined table.
void removeExcludeDirsFromIndex(VXMount* mt);
