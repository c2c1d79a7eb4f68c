#include "Game/LdGameFileCheckCachedManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "System/LdSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <cerrno>
#include <unistd.h>

LdGameFileCheckCachedManager* LdGameFileCheckCachedManager::instance()
{
    return LdSingleton<LdGameFileCheckCachedManager>::instance(
        [] { return new LdGameFileCheckCachedManager(); });
}

LdGameFileCheckCachedManager::LdGameFileCheckCachedManager(const QString& folder, QObject* parent)
    : QObject(parent), m_strFolderOverride(folder)
{
}

void LdGameFileCheckCachedManager::clearAllCheckItems()
{
    QMutexLocker locker(&m_mutex);
    // Nothing is recorded before the workers that record results exist.
}

QString LdGameFileCheckCachedManager::folder() const
{
    if (!m_strFolderOverride.isEmpty())
        return m_strFolderOverride;
    const QString cache = LdSystem::instance()->getGameCachePath();
    if (cache.isEmpty())
        return QString();
    return QStringLiteral("%1/%2").arg(cache, QLatin1String(kFolderName));
}

QString LdGameFileCheckCachedManager::cacheFilePath(const char* baseName, int index) const
{
    const QString dir = folder();
    if (dir.isEmpty())
        return QString();
    return QStringLiteral("%1/%2_%3").arg(dir).arg(index).arg(QLatin1String(baseName));
}

void LdGameFileCheckCachedManager::removeCachedFile(const QString& path)
{
    if (path.isEmpty())
        return;
    if (!QFileInfo::exists(path)) {
        LD_LOGI("path not exist:%s", path.toUtf8().constData());
        return;
    }
    if (QFile::remove(path))
        return;
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        LD_LOGI("success to delete file:%s", path.toUtf8().constData());
    else
        LD_LOGW("code:%lu,fail to delete file:%s", static_cast<unsigned long>(errno),
                path.toUtf8().constData());
}

void LdGameFileCheckCachedManager::removeLocalCachedCheckFileAndRepairCheckFile()
{
    QMutexLocker locker(&m_mutex);
    for (int i = 0; i < kWorkerCount; ++i)
        removeCachedFile(cacheFilePath(kHashCacheName, i));
    for (int i = 0; i < kWorkerCount; ++i)
        removeCachedFile(cacheFilePath(kRepairCacheName, i));
    LD_LOGI("LastCheckedFile size:[%d],RepairLastCheckedFile size:[%d],tickCountMap Size:[%d]", 0, 0, 0);
}
