/*
 * Carries out one sync of a playlist kind through the PlaylistServer interface. Sync reads the
 * volumes, the playlists of the kind and the items of those that a source names. If any of these
 * reads fails, it returns with nothing sent. Resolve then turns source paths into file ids,
 * PlanPlaylists computes the changes, and deletions, removals and additions are sent in that
 * order. volumes_ and fileIds_ are reset at the start of each Sync and shared with Resolve, which
 * caches each path's id for the rest of the run.
 */
#include "playlist_import.h"

#include <algorithm>

namespace ctl {

bool PlaylistImport::Resolve(const std::vector<SourceList>& source, std::vector<SourcePlaylist>* out) {
    for (const SourceList& list : source) {
        SourcePlaylist p{list.name, {}};
        for (const std::string& path : list.paths) {
            // A path already resolved in this run, in any playlist, reuses its id without another
            // request.
            auto cached = fileIds_.find(path);
            if (cached != fileIds_.end()) {
                log_(false, "Find file id from memory success. [filepath = " + path + ", fileID = " + cached->second +
                                "]");
                p.fileIds.push_back(cached->second);
                continue;
            }
            // Paths outside every server volume are dropped without asking the server.
            std::optional<VolumePlace> place = PlaceInVolumes(path, volumes_);
            if (!place) {
                log_(false, "Not in any mounted folder, left out: " + path);
                continue;
            }
            log_(false, "Can not find file id from memory. Need to send jrfi. [filepath = " + path + "]");
            std::string id;
            // A failed lookup is not cached, so the path is asked for again if another playlist
            // holds it.
            if (!server_.FileId(place->v, place->relative, &id) || id.empty()) {
                log_(false, "No file id, left out: " + path);
                continue;
            }
            fileIds_[path] = id;
            log_(false, "Request file success and insert it memory.");
            p.fileIds.push_back(id);
        }
        log_(false, "_________SongInfoList Count : " + std::to_string(p.fileIds.size()));
        out->push_back(std::move(p));
    }
    return true;
}

ImportOutcome PlaylistImport::Sync(const std::string& kind, const std::vector<SourceList>& source,
                                   bool deleteUnmatched) {
    ImportOutcome r;
    volumes_.clear();
    fileIds_.clear();
    std::vector<ServerPlaylist> server;
    if (!server_.Volumes(&volumes_) || !server_.List(kind, &server)) {
        log_(true, "Cannot read the server's folders or playlists: the import stops, nothing changed.");
        // The outcome returned here has complete false and every count zero.
        return r;
    }
    // Items of the playlists that a source playlist matches.
    std::map<std::string, bool> named;
    for (const SourceList& s : source) named[s.name] = true;
    for (ServerPlaylist& p : server) {
        // Only playlists that a source names need their items; the others are either deleted or
        // left alone.
        if (!named.count(p.name)) continue;
        std::vector<std::string> items;
        if (!server_.Items(p.id, &items)) {
            log_(true, "Cannot read the items of playlist " + p.name + ": the import stops, nothing changed.");
            return r;
        }
        // Item ids are cut down to file ids so they compare with the ids that Resolve produced.
        for (const std::string& item : items) p.fileIds.push_back(ItemIdToFileId(item));
    }
    std::vector<SourcePlaylist> resolved;
    Resolve(source, &resolved);
    // complete means every read worked; send failures after this point leave it true and only
    // lower the counts.
    r.complete = true;

    PlaylistPlan plan = PlanPlaylists(resolved, server, deleteUnmatched);
    // Each change is counted only when the server accepts it.
    for (const std::string& id : plan.deletes)
        if (server_.Delete(id)) ++r.deleted;
    for (const PlaylistPlan::Removal& rm : plan.removals)
        for (const std::string& f : rm.fileIds)
            if (server_.Remove(rm.id, f)) ++r.removed;
    for (const PlaylistPlan::Add& add : plan.adds) {
        std::string id = add.id;
        if (id.empty()) {
            // A playlist that cannot be created is skipped along with its tracks, and the rest
            // still go ahead.
            if (!server_.Create(add.name, kind, &id) || id.empty()) {
                log_(true, "Cannot create playlist " + add.name + ".");
                continue;
            }
            ++r.created;
        }
        for (const std::string& chunk : Chunks(add.fileIds)) {
            int s = server_.Add(id, chunk);
            // On -44 this playlist's remaining chunks are skipped, but later playlists are still
            // tried.
            if (s == -44) {
                log_(true, "Playlist " + add.name + " is full: One or more playlists exceed the maximum length.");
                r.full = true;
                break;
            }
            if (s != 0) {
                log_(true, "Cannot add items to playlist " + add.name + ".");
                break;
            }
            // Ids are counted by commas, so chunk "a,b,c" adds 3.
            r.added += static_cast<int>(std::count(chunk.begin(), chunk.end(), ',')) + 1;
        }
    }
    return r;
}

ImportOutcome PlaylistImport::DeleteAll(const std::string& kind) {
    ImportOutcome r;
    std::vector<ServerPlaylist> server;
    // A failed list read returns complete false and deletes nothing.
    if (!server_.List(kind, &server)) return r;
    r.complete = true;
    for (const ServerPlaylist& p : server)
        if (server_.Delete(p.id)) ++r.deleted;
    return r;
}

}  // namespace ctl
