/*
 * Fetches the update description into the data folder, parses it and decides whether it is an
 * offer, either once on the calling thread or on UpdateChecker's own thread. The checker reads its
 * stop flag only after CheckForUpdate returns, so Stop keeps the callbacks from running but does
 * not cut a request short.
 */
#include "update_check.h"

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <unistd.h>

#include "atomic_file.h"
#include "http_client.h"
#include "logger.h"
#include "vx_cnf.h"

#ifndef BRENLA_UPDATE_BASE
#define BRENLA_UPDATE_BASE "https://update.brenla.invalid"
#endif

namespace ctl {

namespace {

// Cap on the HTTP body and on the bytes read back from update.json: 1 MiB.
constexpr size_t kMaxDescription = 1u << 20;

bool readFile(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[8192];
    size_t n;
    out->clear();
    // A description is a few hundred bytes: more is not one.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out->size() < kMaxDescription) out->append(buf, n);
    std::fclose(f);
    return true;
}

}  // namespace

std::string DefaultUpdateBase() { return BRENLA_UPDATE_BASE; }

bool UsesTestChannel(VxCnf& cnf) {
    std::vector<std::string> lines;
    if (!cnf.ReadLines(&lines)) return false;
    for (auto line : lines) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line == "#show 1" || line == "#show 2" || line == "#show 3") return true;
    }
    return false;
}

std::string UpdateUrl(const std::string& base, bool testChannel, uint64_t skq) {
    return base + (testChannel ? "/pcbjtest/update.json?skq=" : "/pcapp/update.json?skq=") + std::to_string(skq);
}

bool CheckForUpdate(const UpdateCheckConfig& config, CLogger* log, UpdateInfo* offer) {
    // skq is the steady clock's milliseconds, so checks made at different times ask for different
    // URLs.
    auto skq = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count());
    std::string path = config.dataFolder + "/update.json";
    ::unlink(path.c_str());
    HttpClient c;
    if (!config.caFile.empty()) c.SetCaFile(config.caFile);
    c.SetBodyLimit(kMaxDescription);  // a description is a few hundred bytes
    c.SetUrl(UpdateUrl(config.base, config.testChannel, skq));
    // Only status "200" counts; when the client has no error text, the status code is logged
    // instead.
    if (!c.SendHttpRequest("GET") || c.statusCode() != "200" ||
        !WriteFileAtomically(path, c.rawResponse(), 0600)) {
        if (log) {
            log->LogError("down load update.json failed.");
            log->LogNormal("update.json from %s: %s", c.url().c_str(),
                           c.lastErrorText().empty() ? ("status " + c.statusCode()).c_str() : c.lastErrorText().c_str());
        }
        return false;
    }
    if (log) log->LogNormal("down load update.json file success.");

    const char* fn = "CHomeServerControlApp::ParseUpdateInfo";
    if (log) log->LogNormal("Begin to call %s ----", fn);
    std::string text, why;
    UpdateInfo info;
    bool ok = readFile(path, &text) && ParseUpdateInfo(text, &info, &why);
    if (log) {
        if (!ok) log->LogError("update.json is refused: %s", why.empty() ? "cannot be read" : why.c_str());
        log->LogNormal("End to call %s ----", fn);
    }
    if (!ok) return false;
    if (log)
        log->LogNormal("update.json: version %s, own version %s%s", info.version.c_str(), config.ownVersion.c_str(),
                       config.testChannel ? ", test channel" : "");
    if (!config.testChannel && !IsNewerVersion(info.version, config.ownVersion)) return false;
    *offer = std::move(info);
    return true;
}

bool AutomaticCheckWanted(bool neverUpdate, int updateState, CLogger* log) {
    if (neverUpdate) {
        if (log) log->LogNormal("Don't show update again.\n");
        return false;
    }
    return updateState == 1;
}

UpdateChecker::~UpdateChecker() {
    Stop();
    if (thread_.joinable()) thread_.join();
}

void UpdateChecker::Stop() { stop_ = true; }

void UpdateChecker::Start(UpdateCheckConfig config, CLogger* log, std::function<void(const UpdateInfo&)> onOffer,
                          std::function<void()> onNoOffer) {
    // An earlier check is told to stop and joined before the new one starts, so this waits for its
    // request to end.
    Stop();
    if (thread_.joinable()) thread_.join();
    stop_ = false;
    thread_ = std::thread([this, config = std::move(config), log, onOffer = std::move(onOffer),
                           onNoOffer = std::move(onNoOffer)] {
        UpdateInfo offer;
        bool offered = CheckForUpdate(config, log, &offer);
        // A stop during the check drops its result: neither callback runs.
        if (stop_) return;
        if (!offered) {
            if (onNoOffer) onNoOffer();
            return;
        }
        if (log) log->LogNormal("Use select Update...[%s]", "CHomeServerControlDlg::CheckUpdateProc");
        if (onOffer) onOffer(offer);
    });
}

int CheckUpdateCommand(const UpdateCheckConfig& config, CLogger* log) {
    UpdateInfo offer;
    if (CheckForUpdate(config, log, &offer)) {
        if (log) log->LogNormal("Update...[%s] %s", "CHomeServerControlDlg::OnInformUpdateMessage", offer.version.c_str());
        std::printf("offer %s\n", offer.version.c_str());
        return 0;
    }
    std::printf("no offer\n");
    return 1;
}

int RemoveOldInstallers(const std::string& folder, CLogger* log) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return 0;
    // The length test keeps both comparisons inside the name; failed unlinks are not counted, and
    // a folder that cannot be opened gives 0.
    const std::string head = "Brenla", tail = "_installer.deb";
    int removed = 0;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        if (::unlink((folder + "/" + name).c_str()) == 0) {
            ++removed;
            if (log) log->LogNormal("Removed the installer %s.", name.c_str());
        }
    }
    ::closedir(d);
    return removed;
}

}  // namespace ctl
