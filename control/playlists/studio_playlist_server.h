// The commands of a playlist import sent to the local server through
// CServerStudio (its lock, its start-up token).
#pragma once
#include <json/value.h>

#include "playlist_import.h"

namespace ctl {

class CServerStudio;

class StudioPlaylistServer : public PlaylistServer {
public:
    explicit StudioPlaylistServer(CServerStudio& studio) : studio_(studio) {}
    bool Volumes(std::vector<ServerVolume>* out) override;
    bool List(const std::string& kind, std::vector<ServerPlaylist>* out) override;
    bool Items(const std::string& id, std::vector<std::string>* fileIds) override;
    bool Create(const std::string& name, const std::string& kind, std::string* id) override;
    int Add(const std::string& id, const std::string& fileIds) override;
    bool Remove(const std::string& id, const std::string& fileId) override;
    bool Delete(const std::string& id) override;
    bool FileId(const std::string& volume, const std::string& relative, std::string* fileId) override;

private:
    // The reply's status, or 1 when there was no JSON reply; *root the reply.
    int Get(const std::string& path, Json::Value* root);
    CServerStudio& studio_;
};

}  // namespace ctl
