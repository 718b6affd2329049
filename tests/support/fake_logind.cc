// A stand-in for logind on a private bus (DBUS_SYSTEM_BUS_ADDRESS), for
// tests: it owns org.freedesktop.login1, hands out inhibitor locks (one end
// of a pipe each, so it sees when the holder lets go) and is driven through
// its standard input, one command a line:
//   list           prints "inhibitors:" and each lock still held as
//                  " what/mode/who", sorted
//   sleep true     emits PrepareForSleep(true); "sleep false" likewise
//   reboots        prints "reboots:" and, for each Reboot call so far, its
//                  argument (" interactive" or " quiet"); nothing is restarted
// It prints "ready" once it owns the name, and answers each command with
// one line.
#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusUnixFileDescriptor>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

class Manager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    struct Lock {
        std::string what, who, mode;
        int readEnd;
    };
    std::vector<Lock> locks;
    std::string reboots;

public slots:
    void Reboot(bool interactive) { reboots += interactive ? " interactive" : " quiet"; }

    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return {};
        locks.push_back({what.toStdString(), who.toStdString(), mode.toStdString(), p[0]});
        QDBusUnixFileDescriptor out(p[1]);  // a copy: ours is closed at once
        ::close(p[1]);
        return out;
    }

public:
    // Locks whose holder still has its end open.
    std::vector<std::string> held() {
        std::vector<std::string> out;
        for (auto it = locks.begin(); it != locks.end();) {
            pollfd pf{it->readEnd, POLLIN, 0};
            if (::poll(&pf, 1, 0) > 0 && (pf.revents & (POLLHUP | POLLIN))) {
                ::close(it->readEnd);
                it = locks.erase(it);
                continue;
            }
            out.push_back(it->what + "/" + it->mode + "/" + it->who);
            ++it;
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    Manager manager;
    if (!bus.isConnected() || !bus.registerObject("/org/freedesktop/login1", &manager, QDBusConnection::ExportAllSlots) ||
        !bus.registerService("org.freedesktop.login1")) {
        std::fprintf(stderr, "fake_logind: %s\n", bus.lastError().message().toUtf8().constData());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            app.quit();
            return;
        }
        if (line == "list") {
            std::string out = "inhibitors:";
            for (const auto& l : manager.held()) out += " " + l;
            std::printf("%s\n", out.c_str());
        } else if (line == "reboots") {
            std::printf("reboots:%s\n", manager.reboots.c_str());
        } else if (line == "sleep true" || line == "sleep false") {
            QDBusMessage m = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                        "PrepareForSleep");
            m << (line == "sleep true");
            std::printf("%s\n", bus.send(m) ? "sent" : "not sent");
        } else {
            std::printf("unknown\n");
        }
        std::fflush(stdout);
    });
    return app.exec();
}

#include "fake_logind.moc"
