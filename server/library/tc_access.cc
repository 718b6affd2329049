/*
 * Records in the item's volume database that a converted stream group of a file row was started or
 * served, under the key "<row in lower-case hex>-<tag>" that the cache clean-up reads back.
 */
#include "tc_access.h"

#include <ctime>

#include "item_id.h"
#include "mount.h"
#include "sql.h"
#include "vxpkt.h"

void updateTCAccess(const std::string& id, const std::string& tag, uint32_t ttl) {
    ItemId item;
    if (!parseItemId(id, &item) || item.kind != 'f') return;
    VXMountRef mt = findVXMount(item.vol);
    if (!mt) return;
    std::string key = vx::format("%Lx-%s", item.row, tag.c_str());
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    if (ttl)
        doSqlExec(mt->db, "insert or replace into tc (i,t,a) values ('%Q',%u,%u);", key.c_str(), ttl, now);
    else
        doSqlExec(mt->db, "update tc set a=%u where i='%Q';", now, key.c_str());
}
