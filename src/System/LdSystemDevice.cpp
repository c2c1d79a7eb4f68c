#include "System/LdSystemDevice.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include <atomic>

namespace {
QMutex s_instanceMutex;
std::atomic<LdSystemDevice*> s_instance{nullptr};
} // namespace

LdSystemDevice* LdSystemDevice::instance()
{
    LdSystemDevice* device = s_instance.load(std::memory_order_acquire);
    if (device)
        return device;
    QMutexLocker locker(&s_instanceMutex);
    device = s_instance.load(std::memory_order_relaxed);
    if (!device) {
        device = new LdSystemDevice();
        s_instance.store(device, std::memory_order_release);
    }
    return device;
}

QString LdSystemDevice::getWinSerial()
{
    const QStringList disks = QDir("/sys/block").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& disk : disks) {
        QFile file(QString("/sys/block/%1/device/serial").arg(disk));
        if (file.open(QIODevice::ReadOnly)) {
            const QString serial = QString::fromUtf8(file.read(256)).trimmed();
            if (!serial.isEmpty())
                return serial;
        }
    }
    return QString();
}
