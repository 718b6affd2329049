/*
 * Fills each manager's table of sub-commands and records and turns a sub-command into a URL.
 * BuildUrl finds the entry, lets Prepare push the parameter into its record, then joins the
 * owner's cloud or local base with the record's path. Parse hands the reply to the same record, so
 * a caller builds, sends, then parses on one manager. Copies clone every record, so a cloned
 * manager never shares records with its source.
 */
#include "managers.h"

#include "mount_point_info.h"
#include "server_studio.h"

namespace ctl {

// Without an owner both bases are empty, and BuildUrl yields only the record's path.
std::string CBaseManager::CloudBase() const { return owner_ ? owner_->CloudBase() : std::string(); }
std::string CBaseManager::LocalBase() const { return owner_ ? owner_->LocalBase() : std::string(); }

CTableManager::CTableManager(const CTableManager& o) : CBaseManager(o) {
    // Each record is cloned, so copies never share the owned records; owner_ and context_ are
    // copied as plain pointers by the base.
    for (const auto& e : o.entries_) entries_.push_back({e.sub, e.cloud, e.record->Clone()});
}

void CTableManager::Add(int sub, bool cloud, std::unique_ptr<CBaseInfo> record) {
    entries_.push_back({sub, cloud, std::move(record)});
}

// A linear scan in which the first entry with that sub wins.
CTableManager::Entry* CTableManager::Find(int sub) {
    for (auto& e : entries_)
        if (e.sub == sub) return &e;
    return nullptr;
}

const CBaseInfo* CTableManager::Record(int sub) const {
    for (const auto& e : entries_)
        if (e.sub == sub) return e.record.get();
    return nullptr;
}

std::string CTableManager::BuildUrl(int sub, const std::string& param) {
    Entry* e = Find(sub);
    if (!e) return {};
    // Prepare must run before GetPath, since it writes the fields that the path is made of.
    Prepare(sub, param);
    return (e->cloud ? CloudBase() : LocalBase()) + e->record->GetPath();
}

bool CTableManager::Parse(const std::string& reply, int sub, const std::string& param) {
    Entry* e = Find(sub);
    // The parameter is not used here; a sub-command missing from the table reads as not taken.
    return e && e->record->Parse(reply);
}

CJobManager::CJobManager(CServerStudio* owner) : CTableManager(owner, kJobManager) {
    Add(kJob, false, std::make_unique<CJobInfo>());
}

CSignOutManager::CSignOutManager(CServerStudio* owner) : CTableManager(owner, kSignOutManager) {
    Add(kJlo, true, std::make_unique<CJloInfo>());
    Add(kJud, true, std::make_unique<CJudInfo>());
}

void CSignOutManager::Prepare(int sub, const std::string& param) {
    if (sub != kJud) return;
    // The device to unbind: the one named, else this computer's.
    auto* jud = static_cast<CJudInfo*>(Find(kJud)->record.get());
    // An empty parameter takes the owner's device id, or "" when there is no owner.
    jud->deviceId = !param.empty() ? param : owner_ ? owner_->settings.deviceid : std::string();
}

CMiscellaneousManager::CMiscellaneousManager(CServerStudio* owner) : CTableManager(owner, kMiscellaneousManager) {
    Add(kJstat, false, std::make_unique<CJstatInfo>());
    Add(kJscs, false, std::make_unique<CJscsInfo>());
    Add(kShutdown, false, std::make_unique<COtherInfo>());
    Add(kJad, false, std::make_unique<CDeviceInfo>());
}

CMountPointManager::CMountPointManager(CServerStudio* owner) : CTableManager(owner, kMountPointManager) {
    Add(kJvol, false, std::make_unique<CJvolInfo>());
    // These are three records of the same type, differing only in op, so each sub-command keeps
    // its own last result.
    for (auto [sub, op] : {std::pair{kJmnt, CMountPointInfo::Op::Mount}, std::pair{kJumt, CMountPointInfo::Op::Unmount},
                           std::pair{kJix, CMountPointInfo::Op::Reindex}}) {
        auto record = std::make_unique<CMountPointInfo>();
        record->op = op;
        Add(sub, false, std::move(record));
    }
}

void CMountPointManager::Prepare(int sub, const std::string& param) {
    if (sub == kJvol) return;
    auto* record = static_cast<CMountPointInfo*>(Find(sub)->record.get());
    // Only a mount reads the mount table, through SetFolder, to fill vname and vtype. Unmount and
    // re-index need only the normalised path: "/music//a/" is sent as "/music/a".
    if (sub == kJmnt)
        record->SetFolder(param);
    else
        record->m = NormalizeFolder(param);
    // Clears the last reply's status and volume number so a failed send does not show the previous
    // result.
    record->s = -1;
    record->v.clear();
}

}  // namespace ctl
