#include "row_reader.h"

#include <sqlite3.h>

#include <memory>
#include <vector>

#include "item_record.h"

namespace {

// Statements of one thread. An entry names its volume by number and mount
// order: a volume unmounted (or mounted again) since is a stale entry, and
// finalizing it lets its closed connection go.
struct Entry {
    uint32_t vol = 0;
    uint64_t mountSeq = 0;
    bool full = false;  // "select *" (detail 2 and more) or the brief columns
    std::unique_ptr<VXSQL> q;
};
constexpr size_t kMaxEntries = 8;
thread_local std::vector<Entry> entries;

bool stillMounted(const Entry& e) {
    VXMountRef mt = findVXMount(e.vol);
    return mt && mt->mountSeq == e.mountSeq;
}

VXSQL* statementFor(VXMount* mt, bool full) {
    for (Entry& e : entries)
        if (e.vol == mt->vol && e.mountSeq == mt->mountSeq && e.full == full) return e.q.get();
    // A miss: the moment to drop what no longer serves.
    std::erase_if(entries, [](const Entry& e) { return !stillMounted(e); });
    if (entries.size() >= kMaxEntries) entries.erase(entries.begin());
    Entry e{mt->vol, mt->mountSeq, full, std::make_unique<VXSQL>()};
    if (vxBeginSQL(e.q.get(), mt->db, "select %s from fi where i=?1;", fiColumns(full ? 2 : 1)) != 0) return nullptr;
    entries.push_back(std::move(e));
    return entries.back().q.get();
}

}  // namespace

RowReader::RowReader(VXMount* mt, uint32_t detail) : q_(statementFor(mt, detail >= 2)) {}

RowReader::~RowReader() {
    if (q_) q_->reset();
}

bool RowReader::find(int64_t row) {
    if (!q_) return false;
    q_->reset();
    q_->bindInt64(1, row);
    return vxStepSQL(q_) == 1;
}
