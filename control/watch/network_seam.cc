/*
 * Adapts CNetworkCenter to the controller's INetworkCenter seam. Codes the center posts reach the
 * controller's events with a second value of 0. Both the center's reachability check and the
 * seam's own go to TestCloudReachable on the studio singleton. The LAN-only setting is pushed into
 * the center before each mode change.
 */
#include "network_center.h"
#include "reachability.h"
#include "server_studio.h"
#include "watch_seams.h"

namespace ctl {

namespace {

class NetworkSeam : public INetworkCenter {
public:
    NetworkSeam(const WatchSeamOptions& options, IControllerEvents& events, CLogger* log)
        : log_(log), center_(deps(options, events, log)) {}

    void SetMode(int mode) override {
        // The settings are read after the seams are made: asked at each change.
        center_.setLanOnly(CServerStudio::Instance().settings.makeComputerLocallyDiscoverable);
        // setLanOnly runs first so that the mode change sees the current setting.
        center_.SetMode(mode);
    }
    bool TestCloudReachable() override { return ctl::TestCloudReachable(CServerStudio::Instance(), log_); }
    bool InternetAvailable() override {
        os::NetSnapshot s = os::currentNetwork();
        // A connection that reports no address counts as no Internet.
        return s.connected && !s.address.empty();
    }

private:
    static CNetworkCenter::Deps deps(const WatchSeamOptions& options, IControllerEvents& events, CLogger* log) {
        CNetworkCenter::Deps d;
        d.log = log;
        // Captures events by reference, so the IControllerEvents passed in must outlive the seam
        // and its center.
        d.post = [&events](int code) { events.PostNetworkEvent(code, 0); };
        d.reachable = [log] { return ctl::TestCloudReachable(CServerStudio::Instance(), log); };
        // The offline restart interval comes from the options in whole seconds, 180 unless set.
        d.offlineRestartAfter = std::chrono::seconds(options.offlineRestartAfterSeconds);
        return d;
    }

    CLogger* log_;
    CNetworkCenter center_;
};

}  // namespace

std::unique_ptr<INetworkCenter> MakeNetworkSeam(const WatchSeamOptions& options, IControllerEvents& events,
                                                CLogger* log) {
    return std::make_unique<NetworkSeam>(options, events, log);
}

}  // namespace ctl
