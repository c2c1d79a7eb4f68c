#include "System/LdAppInfo.h"

#include "Common/LdLog.h"

#include <QDir>
#include <QMutexLocker>
#include <QStandardPaths>

#include <atomic>

namespace {
QMutex s_instanceMutex;
std::atomic<LdAppInfo*> s_instance{nullptr};

const char* const kGameId = "G153";
const int kAppId = 50004;
const char* const kGameName = "Glimmer Reach";
const char* const kLauncherVersion = "1.7.1.0";
const char* const kCrashReportAppId = "5d0c8a4e-3b7f-4f61-9a2c-7e1b6d9f0a43";
} // namespace

LdAppInfo* LdAppInfo::instance()
{
    LdAppInfo* info = s_instance.load(std::memory_order_acquire);
    if (info)
        return info;
    QMutexLocker locker(&s_instanceMutex);
    info = s_instance.load(std::memory_order_relaxed);
    if (!info) {
        info = new LdAppInfo();
        s_instance.store(info, std::memory_order_release);
    }
    return info;
}

QString LdAppInfo::getGameId() const
{
    return QString::fromLatin1(kGameId);
}

int LdAppInfo::getAppId() const
{
    return kAppId;
}

QString LdAppInfo::getGameName() const
{
    return QString::fromLatin1(kGameName);
}

QString LdAppInfo::getLauncherVersion() const
{
    return QString::fromLatin1(kLauncherVersion);
}

QString LdAppInfo::getCrashReportAppId() const
{
    return QString::fromLatin1(kCrashReportAppId);
}

QString LdAppInfo::getCachePathWithGameIdAppId()
{
    QMutexLocker locker(&m_mutex);
    if (!m_strCachePath.isEmpty())
        return m_strCachePath;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return QString();
    const QString path =
        QString("%1/RaDodevuru/%2/C%3").arg(base, QString::fromLatin1(kGameId)).arg(kAppId);
    if (!QDir().mkpath(path))
        return QString();
    m_strCachePath = path;
    return m_strCachePath;
}
