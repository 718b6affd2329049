/*
 * Maps each playlist command name to its handler in one static table, and turns a request's "i"
 * into a playlist number through plsId2Id.
 */
#include "playlist_commands.h"

#include "playlist_internal.h"
#include "playlist_list.h"

int64_t playlistIdOf(const HTTPREQ* req) { return plsId2Id(plGetVal(req->params, "i")); }

const std::vector<CommandImpl>& playlistCommands() {
    static const std::vector<CommandImpl> table = {
        {"jpc", jpc}, {"jpm", jpm}, {"jpx", jpx}, {"jpa", jpa}, {"jpag", jpag},
        {"jpd", jpd}, {"jpe", jpe}, {"jpg", jpg}, {"jpq", jpq}, {"jpr", jpr},
    };
    return table;
}
