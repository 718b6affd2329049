// The QObject that receives logind's PrepareForSleep for PowerWatch (moc
// runs on this header only).
#pragma once
#include <QtCore/QObject>
#include <functional>

namespace ctl {

class PowerWatchReceiver : public QObject {
    Q_OBJECT
public:
    std::function<void(bool)> onPrepareForSleep;
public slots:
    void prepareForSleep(bool start) {
        if (onPrepareForSleep) onPrepareForSleep(start);
    }
};

}  // namespace ctl
