/*
 * Turns each playlist-import command into one request sent through the studio object, and reads
 * the JSON that comes back. Every public method goes through Get. Get treats a failed request, or
 * a reply that is not a JSON object, as status 1, and otherwise returns the reply's "s" member.
 * Callers take status 0 as success. Ids, names and paths are escaped with MountQueryValue before
 * they enter a query.
 */
#include "studio_playlist_server.h"

#include <json/value.h>

#include "json_reply.h"
#include "mount_point_info.h"
#include "server_studio.h"

namespace ctl {

int StudioPlaylistServer::Get(const std::string& path, Json::Value* root) {
    std::string reply;
    if (!studio_.Request(path, false, 0, "", &reply)) return 1;
    if (!ParseJson(reply, root) || !root->isObject()) return 1;
    // Add hands this number straight to its caller; the other methods only compare it with 0.
    return static_cast<int>(IntOr(Member(*root, "s"), 1));
}

bool StudioPlaylistServer::Volumes(std::vector<ServerVolume>* out) {
    Json::Value root;
    if (Get("/jvol", &root) != 0) return false;
    // The output is cleared only after a good reply, so a failed call leaves the caller's vector
    // as it was. A missing or non-array "volumes" gives an empty list and still returns true.
    out->clear();
    const Json::Value& vols = Member(root, "volumes");
    for (unsigned i = 0; i < (vols.isArray() ? vols.size() : 0u); ++i) {
        int64_t v;
        // Entries without an integer "v" are skipped, and the number becomes the volume id as
        // decimal text; for example 3 becomes "3".
        if (!IntOf(Member(vols[i], "v"), &v)) continue;
        out->push_back({std::to_string(v), NormalizeFolder(TextOf(Member(vols[i], "m")))});
    }
    return true;
}

bool StudioPlaylistServer::List(const std::string& kind, std::vector<ServerPlaylist>* out) {
    Json::Value root;
    if (Get("/jpq?k=" + MountQueryValue(kind), &root) != 0) return false;
    const Json::Value& l = Member(root, "l");
    // Unlike Volumes, a reply without an "l" array is a failure and leaves out untouched.
    if (!l.isArray()) return false;
    out->clear();
    for (const Json::Value& p : l) {
        // Only this kind, whatever the server chose to list.
        std::string k = TextOf(Member(p, "k"));
        if (!k.empty() && k != kind) continue;
        out->push_back({TextOf(Member(p, "i")), TextOf(Member(p, "n")), {}});
    }
    return true;
}

bool StudioPlaylistServer::Items(const std::string& id, std::vector<std::string>* fileIds) {
    Json::Value root;
    if (Get("/jpg?i=" + MountQueryValue(id) + "&d=1", &root) != 0) return false;
    const Json::Value& l = Member(root, "l");
    if (!l.isArray()) return false;
    fileIds->clear();
    for (const Json::Value& item : l) fileIds->push_back(TextOf(Member(item, "i")));
    return true;
}

bool StudioPlaylistServer::Create(const std::string& name, const std::string& kind, std::string* id) {
    Json::Value root;
    if (Get("/jpc?n=" + MountQueryValue(name) + "&k=" + MountQueryValue(kind), &root) != 0) return false;
    *id = TextOf(Member(root, "i"));
    // *id is written even on failure; only a non-empty id counts as created.
    return !id->empty();
}

int StudioPlaylistServer::Add(const std::string& id, const std::string& fileIds) {
    Json::Value root;
    // The ids are joined by "," which the query keeps as it is.
    std::string f;
    size_t at = 0;
    // Each comma-separated id is escaped on its own and rejoined with bare commas: "7,a b" gives
    // the escape of "7", a comma, then the escape of "a b". An empty input or a trailing comma
    // adds one empty escaped piece, because the loop still runs once with at equal to the size.
    while (at <= fileIds.size()) {
        size_t comma = fileIds.find(',', at);
        if (!f.empty()) f += ',';
        f += MountQueryValue(fileIds.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return Get("/jpa?i=" + MountQueryValue(id) + "&f=" + f, &root);
}

bool StudioPlaylistServer::Remove(const std::string& id, const std::string& fileId) {
    Json::Value root;
    return Get("/jpd?i=" + MountQueryValue(id) + "&f=" + MountQueryValue(fileId), &root) == 0;
}

bool StudioPlaylistServer::Delete(const std::string& id) {
    Json::Value root;
    return Get("/jpx?i=" + MountQueryValue(id), &root) == 0;
}

bool StudioPlaylistServer::FileId(const std::string& volume, const std::string& relative, std::string* fileId) {
    Json::Value root;
    if (Get("/jrfi?v=" + MountQueryValue(volume) + "&f=" + MountQueryValue(relative), &root) != 0) return false;
    *fileId = TextOf(Member(root, "f"));
    return !fileId->empty();
}

}  // namespace ctl
