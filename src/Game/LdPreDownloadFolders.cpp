#include "Game/LdPreDownloadFolders.h"

#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "Game/LdGameVersionFile.h"
#include "Report/LdEventReport.h"
#include "Thread/LdGameFileCheckThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {
// The staging folder's name (LdSystem hands out the same folder, and creates it: a test of what
// lies there must not).
const char* const kStagingFolder = "launcherPreDownload";
} // namespace

QString LdPreDownloadFolders::stagingOf(const QString& installDir)
{
    return installDir.isEmpty()
               ? QString()
               : QDir::cleanPath(installDir + QLatin1Char('/') + QLatin1String(kStagingFolder));
}

QString LdPreDownloadFolders::chunkOf(const QString& installDir)
{
    return installDir.isEmpty()
               ? QString()
               : QDir::cleanPath(installDir + QLatin1Char('/') +
                                 QLatin1String(LdChunkDownloadManager::kPreDownChunkDirName));
}

QStringList LdPreDownloadFolders::versionsIn(const QString& installDir)
{
    QStringList versions;
    const QString folder = stagingOf(installDir);
    if (folder.isEmpty())
        return versions;
    for (const QLatin1String name : {QLatin1String(LdGameFileCheckThread::kDownInfoFileName),
                                     QLatin1String(LdChunkDownloadJob::kDestStateFileName)}) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonValue version = QJsonDocument::fromJson(file.read(LdGameVersionFile::kMaxBytes))
                                       .object()
                                       .value(QStringLiteral("version"));
        if (version.isString() && !version.toString().isEmpty() && !versions.contains(version.toString()))
            versions << version.toString();
    }
    return versions;
}

bool LdPreDownloadFolders::worthKeeping(const QStringList& folderVersions, const QString& offeredVersion,
                                        const QString& remoteVersion, const QString& installedVersion,
                                        const QString& committingVersion)
{
    // The version they were kept for is going in now; what it did not take is of no use.
    if (!committingVersion.isEmpty() && folderVersions.contains(committingVersion))
        return false;
    // Folders that say nothing of their version were left before any pre-download began writing.
    if (!offeredVersion.isEmpty() && folderVersions.contains(offeredVersion))
        return true;
    // The index has switched to the pre-downloaded version and its update has not been committed:
    // the update takes the files from there.
    return !remoteVersion.isEmpty() && remoteVersion != installedVersion &&
           folderVersions.contains(remoteVersion);
}

bool LdPreDownloadFolders::remove(const QString& installDir)
{
    bool removed = false;
    for (const QString& path : {chunkOf(installDir), stagingOf(installDir)}) {
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue;
        // A link is removed, never followed.
        const bool gone = info.isSymLink() ? QFile::remove(path) : QDir(path).removeRecursively();
        if (gone) {
            LD_LOGI("remove preDownloadPath: %s", path.toUtf8().constData());
            removed = true;
        } else {
            LD_LOGE("move game files error, remove pre-download dir failed: %s", path.toUtf8().constData());
            LdEventReport::reportSelfErrorMessage("move game files error, remove pre-download dir failed",
                                                  -1);
        }
    }
    return removed;
}
