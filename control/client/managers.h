// Request managers: one per command family. A command id holds the
// manager's key in its upper 16 bits and the sub-command in the lower 16
// (0x5000E: sub-command 14 of manager 5). A manager builds the URL of a
// sub-command and hands its reply to the sub-command's record.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records.h"

namespace ctl {

class CServerStudio;

constexpr uint32_t CommandId(uint32_t key, uint32_t sub) { return (key << 16) | (sub & 0xffff); }
constexpr uint32_t ManagerKey(uint32_t id) { return id >> 16; }
constexpr uint32_t SubCommand(uint32_t id) { return id & 0xffff; }

enum ManagerKind : int {
    kStudio = 1,
    kJobManager = 2,
    kSignOutManager = 4,
    kMiscellaneousManager = 5,
    kMountPointManager = 6,
    kITunesPlaylistManager = 7,
    kM3UPlaylistManager = 8,
};

class CBaseManager {
public:
    CBaseManager(CServerStudio* owner, int kind) : owner_(owner), kind_(kind) {}
    virtual ~CBaseManager() = default;
    // Hands the reply to the sub-command's record; true when it took it.
    virtual bool Parse(const std::string& reply, int sub, const std::string& param) = 0;
    virtual std::unique_ptr<CBaseManager> Clone() const = 0;
    // The whole URL, or "" for a sub-command this manager does not know.
    virtual std::string BuildUrl(int sub, const std::string& param) = 0;
    virtual int GetKind() const { return kind_; }
    virtual void SetContext(void* context) { context_ = context; }
    virtual std::string CloudBase() const;
    virtual std::string LocalBase() const;

    // The record of a sub-command (null when unknown).
    virtual const CBaseInfo* Record(int sub) const { return nullptr; }
    void SetOwner(CServerStudio* owner) { owner_ = owner; }

protected:
    CServerStudio* owner_;
    void* context_ = nullptr;
    int kind_;
};

// A manager whose sub-commands are a table of (sub, endpoint, record).
class CTableManager : public CBaseManager {
public:
    bool Parse(const std::string& reply, int sub, const std::string& param) override;
    std::string BuildUrl(int sub, const std::string& param) override;
    const CBaseInfo* Record(int sub) const override;

protected:
    struct Entry {
        int sub;
        bool cloud;
        std::unique_ptr<CBaseInfo> record;
    };
    CTableManager(CServerStudio* owner, int kind) : CBaseManager(owner, kind) {}
    CTableManager(const CTableManager& o);
    void Add(int sub, bool cloud, std::unique_ptr<CBaseInfo> record);
    Entry* Find(int sub);
    // Before the URL is built: a record that takes the parameter reads it.
    virtual void Prepare(int sub, const std::string& param) {}

    std::vector<Entry> entries_;
};

// 2: the background jobs.
class CJobManager : public CTableManager {
public:
    explicit CJobManager(CServerStudio* owner);
    std::unique_ptr<CBaseManager> Clone() const override { return std::make_unique<CJobManager>(*this); }
    enum { kJob = 1 };
};

// 4: sign-out from the account service.
class CSignOutManager : public CTableManager {
public:
    explicit CSignOutManager(CServerStudio* owner);
    std::unique_ptr<CBaseManager> Clone() const override { return std::make_unique<CSignOutManager>(*this); }
    enum { kJlo = 5, kJud = 6 };

protected:
    void Prepare(int sub, const std::string& param) override;
};

// 5: status, certificate, shutdown, device information of the local server.
class CMiscellaneousManager : public CTableManager {
public:
    explicit CMiscellaneousManager(CServerStudio* owner);
    std::unique_ptr<CBaseManager> Clone() const override {
        return std::make_unique<CMiscellaneousManager>(*this);
    }
    enum { kJstat = 12, kJscs = 13, kShutdown = 14, kJad = 15 };
};

// 6: the library folders. The parameter of kJmnt, kJumt and kJix is the
// folder's path (normalised before it is sent); the record of the last one
// sent is Record(sub), a CMountPointInfo.
class CMountPointManager : public CTableManager {
public:
    explicit CMountPointManager(CServerStudio* owner);
    std::unique_ptr<CBaseManager> Clone() const override { return std::make_unique<CMountPointManager>(*this); }
    enum { kJvol = 7, kJmnt = 8, kJumt = 9, kJix = 10 };

protected:
    void Prepare(int sub, const std::string& param) override;
};

// 7 and 8: playlist imports, filled by their own work.
class CITunesPlaylistManager : public CTableManager {
public:
    explicit CITunesPlaylistManager(CServerStudio* owner) : CTableManager(owner, kITunesPlaylistManager) {}
    std::unique_ptr<CBaseManager> Clone() const override {
        return std::make_unique<CITunesPlaylistManager>(*this);
    }
};
class CM3UPlaylistManager : public CTableManager {
public:
    explicit CM3UPlaylistManager(CServerStudio* owner) : CTableManager(owner, kM3UPlaylistManager) {}
    std::unique_ptr<CBaseManager> Clone() const override { return std::make_unique<CM3UPlaylistManager>(*this); }
};

}  // namespace ctl
