// One import run of one source (iTunes: kind "t", M3U files: kind "p"):
// the server's playlists of that kind are read, the source's tracks are
// resolved to file ids, and the differences are sent. When the server's
// volumes, playlists or items cannot be read the run stops with nothing
// sent: a failed read taken as empty would delete or duplicate playlists.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "playlist_plan.h"

namespace ctl {

// The commands of an import. Each returns false when the request failed or
// its status was not 0.
class PlaylistServer {
public:
    virtual ~PlaylistServer() = default;
    virtual bool Volumes(std::vector<ServerVolume>* out) = 0;                                  // /jvol
    virtual bool List(const std::string& kind, std::vector<ServerPlaylist>* out) = 0;         // /jpq?k=
    virtual bool Items(const std::string& id, std::vector<std::string>* fileIds) = 0;         // /jpg?i=&d=1
    virtual bool Create(const std::string& name, const std::string& kind, std::string* id) = 0;  // /jpc
    // /jpa: the status (0, -44 when the playlist is full), or 1 when no reply came.
    virtual int Add(const std::string& id, const std::string& fileIds) = 0;
    virtual bool Remove(const std::string& id, const std::string& fileId) = 0;                 // /jpd
    virtual bool Delete(const std::string& id) = 0;                                            // /jpx
    virtual bool FileId(const std::string& volume, const std::string& relative, std::string* fileId) = 0;  // /jrfi
};

struct SourceList {
    std::string name;
    std::vector<std::string> paths;  // local, absolute
};

struct ImportOutcome {
    bool complete = false;  // every read worked
    int created = 0, added = 0, removed = 0, deleted = 0;
    bool full = false;      // a playlist reached the server's limit (-44)
};

class PlaylistImport {
public:
    using LogFn = std::function<void(bool error, const std::string& line)>;
    PlaylistImport(PlaylistServer& server, LogFn log) : server_(server), log_(std::move(log)) {}

    // Brings the server's playlists of `kind` in step with `source`. With
    // deleteUnmatched, server playlists no source names are deleted.
    ImportOutcome Sync(const std::string& kind, const std::vector<SourceList>& source, bool deleteUnmatched);
    // Deletes every server playlist of `kind` (iTunes import switched off).
    ImportOutcome DeleteAll(const std::string& kind);

private:
    bool Resolve(const std::vector<SourceList>& source, std::vector<SourcePlaylist>* out);

    PlaylistServer& server_;
    LogFn log_;
    std::vector<ServerVolume> volumes_;
    std::map<std::string, std::string> fileIds_;  // path -> file id, for this run
};

}  // namespace ctl
