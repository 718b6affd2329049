// What an import sends: tracks placed in the server's volumes, source
// playlists matched to the server's by name, and the changes that bring the
// server in step, with items added in chunks of 50.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ctl {

struct ServerVolume {
    std::string v;  // number, as text
    std::string m;  // folder
};
struct VolumePlace {
    std::string v, relative;  // the volume and the path below its folder ("/" separated)
};
// The first volume holding `path` by whole components; nothing for a path
// outside every volume.
std::optional<VolumePlace> PlaceInVolumes(const std::string& path, const std::vector<ServerVolume>& volumes);

// The file id inside a playlist item id: the id cut at its last "." when
// that dot is the third character or later (".f1x2c.mp3" gives ".f1x2c").
std::string ItemIdToFileId(const std::string& itemId);

// ids in groups of at most `size`, each joined by ",".
std::vector<std::string> Chunks(const std::vector<std::string>& ids, size_t size = 50);

struct SourcePlaylist {
    std::string name;
    std::vector<std::string> fileIds;  // resolved tracks, in order
};
struct ServerPlaylist {
    std::string id, name;
    std::vector<std::string> fileIds;  // its items' file ids
};

struct PlaylistPlan {
    struct Add {
        std::string id;    // "" to create (the name is then its name)
        std::string name;
        std::vector<std::string> fileIds;
    };
    struct Removal {
        std::string id;
        std::vector<std::string> fileIds;
    };
    std::vector<Add> adds;             // creations and additions, in source order
    std::vector<Removal> removals;     // items gone from a source playlist
    std::vector<std::string> deletes;  // whole server playlists
};
// Server playlists matched by exact name (the first of a name); a source
// playlist repeated by name is taken once. With deleteUnmatched, server
// playlists that no source names are deleted.
PlaylistPlan PlanPlaylists(const std::vector<SourcePlaylist>& source, const std::vector<ServerPlaylist>& server,
                           bool deleteUnmatched);

}  // namespace ctl
