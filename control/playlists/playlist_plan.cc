/*
 * Works out what an import must send, with no server calls. It places paths in the server's
 * volumes, maps item ids to file ids and groups ids for sending. It also finds each playlist's
 * differences between source and server. PlanPlaylists matches playlists by name and compares
 * tracks as multisets, so repeated tracks are counted, and produces additions, removals and
 * deletions.
 */
#include "playlist_plan.h"

#include <map>
#include <set>

#include "folder_paths.h"

namespace ctl {

std::optional<VolumePlace> PlaceInVolumes(const std::string& path, const std::vector<ServerVolume>& volumes) {
    for (const ServerVolume& vol : volumes) {
        // A volume with no folder is skipped, and so is a path equal to the folder itself; the
        // first match in volume order wins.
        if (vol.m.empty() || path == vol.m || !InFolder(path, vol.m)) continue;
        // For the folder "/" only the leading slash is cut; otherwise the folder and its separator
        // are cut, so "/m/a/b.mp3" in "/m" gives "a/b.mp3".
        return VolumePlace{vol.v, path.substr(vol.m == "/" ? 1 : vol.m.size() + 1)};
    }
    return std::nullopt;
}

std::string ItemIdToFileId(const std::string& itemId) {
    size_t dot = itemId.rfind('.');
    // A dot within the first two characters leaves the id whole, as in "a.b".
    return dot != std::string::npos && dot >= 2 ? itemId.substr(0, dot) : itemId;
}

std::vector<std::string> Chunks(const std::vector<std::string>& ids, size_t size) {
    std::vector<std::string> out;
    // An empty list gives no chunks. For example, 120 ids with size 50 give chunks of 50, 50 and
    // 20.
    for (size_t i = 0; i < ids.size(); i += size) {
        std::string chunk;
        for (size_t k = i; k < ids.size() && k < i + size; ++k) {
            if (k > i) chunk += ',';
            chunk += ids[k];
        }
        out.push_back(std::move(chunk));
    }
    return out;
}

PlaylistPlan PlanPlaylists(const std::vector<SourcePlaylist>& source, const std::vector<ServerPlaylist>& server,
                           bool deleteUnmatched) {
    PlaylistPlan plan;
    std::map<std::string, const ServerPlaylist*> byName;
    // emplace keeps the first server playlist of each name; later ones with that name are neither
    // matched nor deleted.
    for (const ServerPlaylist& p : server) byName.emplace(p.name, &p);
    std::set<std::string> seen;
    for (const SourcePlaylist& s : source) {
        if (!seen.insert(s.name).second) continue;
        auto it = byName.find(s.name);
        if (it == byName.end()) {
            // A new playlist with no resolved tracks is not created.
            if (!s.fileIds.empty()) plan.adds.push_back({"", s.name, s.fileIds});
            continue;
        }
        const ServerPlaylist& have = *it->second;
        std::multiset<std::string> there(have.fileIds.begin(), have.fileIds.end());
        std::multiset<std::string> wanted(s.fileIds.begin(), s.fileIds.end());
        PlaylistPlan::Add add{have.id, s.name, {}};
        // Each wanted id uses up one server copy, and ids with no copy left are added, so source
        // [a,a] against server [a] adds one "a".
        for (const std::string& f : s.fileIds) {
            auto t = there.find(f);
            if (t != there.end()) there.erase(t);
            else add.fileIds.push_back(f);
        }
        PlaylistPlan::Removal removal{have.id, {}};
        // In the same way, server ids with no wanted copy left are removed, so server [a,b]
        // against source [a] removes "b". Only counts are compared, not order.
        for (const std::string& f : have.fileIds) {
            auto w = wanted.find(f);
            if (w != wanted.end()) wanted.erase(w);
            else removal.fileIds.push_back(f);
        }
        if (!add.fileIds.empty()) plan.adds.push_back(std::move(add));
        if (!removal.fileIds.empty()) plan.removals.push_back(std::move(removal));
    }
    if (deleteUnmatched) {
        std::set<std::string> wanted;
        for (const SourcePlaylist& s : source) wanted.insert(s.name);
        for (const ServerPlaylist& p : server)
            if (!wanted.count(p.name)) plan.deletes.push_back(p.id);
    }
    return plan;
}

}  // namespace ctl
