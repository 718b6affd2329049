/*
 * Implements PowerWatch over logind's Manager interface with Qt DBus. The constructor checks, in
 * this order, the bus connection, that login1 is registered or activatable, and that descriptors
 * can be passed. Only then is available set and PrepareForSleep routed through the receiver to
 * Impl. Each lock is a QDBusUnixFileDescriptor: a valid one means the lock is held, and assigning
 * an empty one closes it, which lets the lock go. SetRunning, SetKeepAwake and Reboot return early
 * while logind is unavailable.
 */
#include "power_watch.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusUnixFileDescriptor>

#include "logger.h"
#include "power_watch_receiver.h"

namespace ctl {

namespace {

const char* const kService = "org.freedesktop.login1";
const char* const kPath = "/org/freedesktop/login1";
const char* const kManager = "org.freedesktop.login1.Manager";
// Upper bound for the blocking Inhibit call, in milliseconds.
constexpr int kCallLimitMs = 5000;

}  // namespace

struct PowerWatch::Impl {
    Hooks hooks;
    // Starts as an unconnected placeholder; the constructor replaces it with the system bus or the
    // test bus.
    QDBusConnection bus{QString()};
    bool available = false;
    bool running = false;
    QDBusUnixFileDescriptor sleepLock, idleLock;
    PowerWatchReceiver receiver;

    void log(bool error, const std::string& text) {
        if (!hooks.log) return;
        if (error) hooks.log->LogError(text);
        else hooks.log->LogNormal(text);
    }

    // An inhibitor lock: held while the descriptor logind handed out is open.
    QDBusUnixFileDescriptor inhibit(const char* what, const char* why) {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kManager, "Inhibit");
        // Inhibit takes what, who, why and mode. "block" makes logind refuse the action while the
        // descriptor stays open, rather than only delaying it.
        m << QString(what) << QString("Brenla") << QString(why) << QString("block");
        // Blocks the calling thread, which is the event loop's, for up to 5 s.
        QDBusReply<QDBusUnixFileDescriptor> r = bus.call(m, QDBus::Block, kCallLimitMs);
        if (!r.isValid()) {
            log(true, std::string("logind Inhibit ") + what + ": " + r.error().message().toStdString());
            // An empty descriptor is not valid, so holdsSleepLock and holdsIdleLock stay false and
            // the next request tries again.
            return {};
        }
        log(false, std::string("Holding the ") + what + " inhibitor lock.");
        return r.value();
    }

    void onPrepareForSleep(bool start) {
        if (start) {
            log(false, "----- The system will be suspend. -----\n");
            return;
        }
        log(false, running ? "The system resumed: the service starts again." : "The system resumed.");
        // The resume hook fires only while the running flag is set; a suspend start only logs.
        if (running && hooks.resumed) hooks.resumed();
    }
};

PowerWatch::PowerWatch(Hooks hooks) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.hooks = std::move(hooks);
    // Goes through impl_ rather than binding d, which works because the receiver lives inside
    // impl_ and dies with it.
    d.receiver.onPrepareForSleep = [this](bool start) { impl_->onPrepareForSleep(start); };
    d.bus = d.hooks.busAddress.empty()
                ? QDBusConnection::systemBus()
                : QDBusConnection::connectToBus(QString::fromStdString(d.hooks.busAddress), "brenla-power");
    if (!d.bus.isConnected()) {
        d.log(true, "logind is not reachable (no system bus: " + d.bus.lastError().message().toStdString() +
                        "): sleep and idle are not held off.");
        return;
    }
    QDBusConnectionInterface* iface = d.bus.interface();
    // An activatable name also counts, because logind may be started by bus activation on the
    // first call.
    bool registered = iface && iface->isServiceRegistered(kService).value();
    if (!registered && iface) {
        QDBusReply<QStringList> names = iface->call("ListActivatableNames");
        registered = names.isValid() && names.value().contains(kService);
    }
    if (!registered) {
        d.log(true, "logind is not on the system bus: sleep and idle are not held off.");
        return;
    }
    // Without descriptor passing, an Inhibit reply cannot carry the lock, so locks could never be
    // held.
    if (!(d.bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        d.log(true, "The system bus passes no file descriptors: sleep and idle are not held off.");
        return;
    }
    // Set before the signal is connected: if PrepareForSleep cannot be watched, the locks still
    // work.
    d.available = true;
    if (!d.bus.connect(kService, kPath, kManager, "PrepareForSleep", &d.receiver, SLOT(prepareForSleep(bool))))
        d.log(true, "logind's PrepareForSleep cannot be watched: " + d.bus.lastError().message().toStdString());
}

PowerWatch::~PowerWatch() {
    Impl& d = *impl_;
    // Disconnects only when the constructor got far enough to connect.
    if (d.available) d.bus.disconnect(kService, kPath, kManager, "PrepareForSleep", &d.receiver,
                                      SLOT(prepareForSleep(bool)));
    // Closes both descriptors, releasing any held lock, before a private bus is closed.
    d.sleepLock = {};
    d.idleLock = {};
    if (!d.hooks.busAddress.empty()) QDBusConnection::disconnectFromBus("brenla-power");
}

bool PowerWatch::available() const { return impl_->available; }
bool PowerWatch::holdsSleepLock() const { return impl_->sleepLock.isValid(); }
bool PowerWatch::holdsIdleLock() const { return impl_->idleLock.isValid(); }

void PowerWatch::SetRunning(bool running) {
    Impl& d = *impl_;
    d.running = running;
    if (!d.available) return;
    // Takes the lock only when none is held, so repeated SetRunning(true) calls keep one lock.
    if (running && !d.sleepLock.isValid()) d.sleepLock = d.inhibit("sleep", "The media server is running");
    if (!running && d.sleepLock.isValid()) {
        d.sleepLock = {};
        d.log(false, "Released the sleep inhibitor lock.");
    }
}

void PowerWatch::SetKeepAwake(bool keep) {
    Impl& d = *impl_;
    if (!d.available) return;
    if (keep && !d.idleLock.isValid()) d.idleLock = d.inhibit("idle", "Clients of the media server are active");
    if (!keep && d.idleLock.isValid()) {
        d.idleLock = {};
        d.log(false, "Released the idle inhibitor lock.");
    }
}

}  // namespace ctl

namespace ctl {

bool PowerWatch::Reboot() {
    Impl& d = *impl_;
    if (!d.available) {
        d.log(true, "CRebootPCDlg: logind is not reachable: the computer is not restarted.");
        return false;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kManager, "Reboot");
    // Interactive true lets polkit ask the owner to authenticate.
    m << true;  // interactive
    // The watcher's parent is the receiver, so it is freed with the PowerWatch even if no reply
    // comes.
    auto* watcher = new QDBusPendingCallWatcher(d.bus.asyncCall(m), &d.receiver);
    // With the receiver as context, the lambda cannot run after the PowerWatch is destroyed.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &d.receiver, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<> r = *w;
        if (r.isError()) impl_->log(true, "CRebootPCDlg: logind Reboot: " + r.error().message().toStdString());
        else impl_->log(false, "logind restarts the computer.");
        w->deleteLater();
    });
    d.log(false, "Asked logind to restart the computer.");
    // True means logind was asked, not that it agreed; the answer is only logged.
    return true;
}

}  // namespace ctl
