#include "Game/LdGameFileManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "System/LdSystem.h"

#include <QMutexLocker>

LdGameFileManager* LdGameFileManager::instance()
{
    bool created = false;
    LdGameFileManager* manager =
        LdSingleton<LdGameFileManager>::instance([] { return new LdGameFileManager(); }, &created);
    // Outside the creation lock: LdSystem takes its own lock, and asks us back through ours.
    if (created)
        LdSystem::instance()->setInstallDirectoryProvider(
            [manager] { return manager->getInstallDirectory(); });
    return manager;
}

LdGameFileManager::LdGameFileManager(QObject* parent) : QObject(parent) {}

QString LdGameFileManager::getInstallDirectory() const
{
    QMutexLocker locker(&m_mutex);
    return m_strInstallDir;
}

void LdGameFileManager::setInstallDirectory(const QString& path)
{
    if (path.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    if (m_strInstallDir.isEmpty())
        LD_LOGI("set install dir: %s", path.toUtf8().constData());
    else
        LD_LOGI("set install dir: %s -> %s", m_strInstallDir.toUtf8().constData(), path.toUtf8().constData());
    m_strInstallDir = path;
}

QString LdGameFileManager::getLocalVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_strLocalVersion;
}

qint64 LdGameFileManager::getRemoteTotalSize() const
{
    QMutexLocker locker(&m_mutex);
    return m_llRemoteTotalSize;
}

void LdGameFileManager::setRemoteTotalSize(qint64 size)
{
    QMutexLocker locker(&m_mutex);
    m_llRemoteTotalSize = size;
}

qint64 LdGameFileManager::getPreDownloadTotalSize() const
{
    QMutexLocker locker(&m_mutex);
    return m_llPreDownloadTotalSize;
}

void LdGameFileManager::setPreDownloadTotalSize(qint64 size)
{
    QMutexLocker locker(&m_mutex);
    m_llPreDownloadTotalSize = size;
}

QStringList LdGameFileManager::getFingerprints() const
{
    QMutexLocker locker(&m_mutex);
    return m_lstFingerprints;
}

void LdGameFileManager::setFingerprints(const QStringList& fingerprints)
{
    QMutexLocker locker(&m_mutex);
    m_lstFingerprints = fingerprints;
}
