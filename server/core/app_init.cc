#include "app_init.h"

#include <cstdlib>

#include "accounts.h"
#include "album_art.h"
#include "app_config.h"
#include "browse_commands.h"
#include "commands.h"
#include "data_dir.h"
#include "devices.h"
#include "errors.h"
#include "exclude_list.h"
#include "file_commands.h"
#include "ffmpeg_info.h"
#include "housekeeping.h"
#include "hls_commands.h"
#include "http.h"
#include "index_seams.h"
#include "index_commands.h"
#include "index_job.h"
#include "invite.h"
#include "item_doors.h"
#include "jobs.h"
#include "library_commands.h"
#include "library_state.h"
#include "log.h"
#include "mount.h"
#include "mount_commands.h"
#include "playlist_commands.h"
#include "prefs.h"
#include "progressive.h"
#include "queue_commands.h"
#include "queue_feed.h"
#include "queue_thread.h"
#include "received_shares.h"
#include "received_store.h"
#include "share_commands.h"
#include "share_page.h"
#include "share_store.h"
#include "share_mail.h"
#include "sql.h"
#include "svc_link.h"
#include "sub_command.h"
#include "sub_extract.h"
#include "tables.h"
#include "tcache.h"
#include "test_commands.h"
#include "thumbnails.h"
#include "tmp_tables.h"
#include "tools_path.h"
#include "txcode_app.h"
#include "volume_db.h"

namespace {

// Drops a table whose stored definition differs, then makes it if missing.
void ensureTable(const char* name, const char* create, const char* changedLog = nullptr) {
    if (vxdiffSQLSchema(vxDB, name, create)) {
        int64_t exists = 0;
        doSqlCount(vxDB, &exists, "select count(*) from sqlite_master where name='%s';", name);
        if (exists) {
            if (changedLog) plog(1, "%s", changedLog);
            doSqlExec(vxDB, "drop table if exists %s;", name);
        }
    }
    doSqlExec(vxDB, "%s", create);
}

uint32_t frameworkValue(const char* key) {
    PUVal v = pcfgDef(key, PCFG_UINT32, 0u);
    return v->u32();
}

// With vxPgDSN set, the received shares live in PostgreSQL, shared by every
// instance of the registration role. An instance that cannot use it does not
// start: its shares would be where the others never see them. The string is
// never logged (it may hold a password).
void useSharedReceivedShareStore() {
    std::string dsn = pcfgText("vxPgDSN");
    if (dsn.empty()) return;
    std::string why;
    if (auto pg = newPgReceivedShareStore(dsn, &why)) {
        setReceivedShareStore(std::move(pg));
        plog(1, "pg,store,si");
        return;
    }
    for (char& c : why)
        if (c == '\n' || c == ',') c = ' ';
    plog(1, "e,pg,store,%s", why.c_str());
    vxLogClose();
    std::_Exit(3);
}

void createServerTables() {
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    ensureTable("si", kCreateSi);
    // Every share page looks its si rows up by share id; a recipient's list,
    // read mark and removal by recipient.
    doSqlExec(vxDB, "create index if not exists si_s on si(s);");
    doSqlExec(vxDB, "create index if not exists si_t on si(t, d, s);");
    ensureTable("sm", kCreateSm);
    ensureTable("mt", kCreateMt);
    if (frameworkValue("vxRegServer") != 0) {
        // Registration server: device notifications, and the share-mail job
        // unless it keeps no share records.
        doSqlExec(vxDB, "%s", kCreateAl);
        initIOSD();
        useSharedReceivedShareStore();
        ReceivedShareHooks received;
        received.notify = queueNotifyIOSD;
        if (frameworkValue("mainServer") != 3) {
            startShareMail();
            received.wakeMail = wakeShareMail;
        }
        setReceivedShareHooks(received);
        registerCommands({&deviceCommands(), &inviteCommands()}, registrationCommandTable());
        return;
    }
    doSqlExec(vxDB, "%s", kCreateVol);
    ensureTable("pls", kCreatePls, "w,tdb,pls table schema changed, drop pls table in development code");
    ensureTable("tx", kCreateTx);
    doSqlExec(vxDB, "delete from tx;");
    ensureTable("px", kCreatePx);
}

}  // namespace

void appInit() {
    init_tdbDataDir();
    for (const VXErrorText& e : kVXErrorTable) vxRegErrStr(e.code, e.message);
    setMyDeviceId(vxDeviceId());

    registerCommands({&mountCommands(), &indexCommands(), &browseCommands(), &hlsCommands(), &progressiveCommands(),
                      &queueCommands(), &playlistCommands(), &shareCommands(),
                      &fileCommands(),
                      &subtitleCommands(), &accountCommands(), &prefsCommands(), &libraryCommands(),
                      &receivedShareCommands()});
    ItemDoorHooks doors;
    doors.probeJson = [](const std::string& path, VXPKT* mp) {
        FFmpegInfo info;
        if (!getffmpegInfo(path, info)) return false;
        putFFmpegInfo(mp, info);
        return true;
    };
    doors.itemRecord = [](HTTPREQ* req, const char* id, VXPKT*) { dojfi(req, id); };
    doors.folderListing = [](HTTPREQ* req, const char* id, VXPKT*) { dojls(req, id, 1); };
    doors.streamCommand = [](HTTPREQ* req, const char* name, const char* id) {
        int rc = hlsStreamCommand(req, name, id);
        if (rc == -1) rc = progressiveStreamCommand(req, name, id);
        if (rc == -1) rc = subtitleStreamCommand(req, name, id);
        return rc == -1 ? replyError(req, kErrNotSupported) : rc;
    };
    doors.sharePage = vxValidateShareAccess;
    doors.shareMessage = receivedShareMessage;
    vxRegServerReqHandler(vxServerReq);
    setItemDoorHooks(doors);
    vxRegHttpInt(myFileHandler);
    vxRegHttpFindPageInt(myHttpFindPageHandler);
    // The queue takes no new job before its running one is stopped; running
    // encoders stop next, then volumes close their databases.
    vxRegAppCleanup([] { stopFFMPEGQueue(std::chrono::seconds(30)); });
    registerTxcodeCleanup();
    vxRegAppCleanup(stopStreamEncodes);
    vxRegAppCleanup(unmountAllForShutdown);

    addTestCommands();
    addTxcodeTestCommands();
    addQueueTestCommands();
    addShareTestCommands();
    tmpTableInit();
    pGCStuff(0, gcTmpTables);
    pGCStuff(0, gcVXMountActivity);
    initCombinedTable();
    createServerTables();
    // A registration server keeps no conversion queue (no px, tx tables).
    if (frameworkValue("vxRegServer") == 0) initFFMPEGQueue();
    vxRegAppVXMsgHandler(myFilesVXMsgHandler);
    resolveToolsPath();
    moveDataDir();
    mkGlobalExcludeDirList();
    installThumbnailMakers();
    IndexSeams queue;
    queue.queueVideo = queueVideoBGJobs;
    queue.queueAudio = queueAudioBGJob;
    queue.queueChanged = signalQueueWork;
    setIndexSeams(queue);
    installSubtitleArchive();
    MountHooks mountHooks;
    mountHooks.startIndexing = startIndexingJob;
    mountHooks.albumArtUpdate = updateAlbumArt;
    mountHooks.resumeConversions = [] { txCont(); };
    setMountHooks(mountHooks);
    rebuildCombinedVol();
    HousekeepingHooks housekeeping;
    housekeeping.totalDataBytes = cacheDataBytes;
    housekeeping.trimVolumes = trimCacheVolumes;
    housekeeping.expireShares = frameworkValue("vxRegServer") != 0 ? expireReceivedShares : expireShares;
    setHousekeepingHooks(housekeeping);
    startHousekeeping();
}
