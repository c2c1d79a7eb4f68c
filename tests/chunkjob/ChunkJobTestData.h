#pragma once

#include "ChunkDown/LdChunkDownProcess.h"
#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkDown/LdChunkMergeProcess.h"
#include "ChunkDown/LdGameChunkResourceModel.h"
#include "LdTestHttpServer.h"
#include "LdTestRelease.h"
#include "Utils/LdMd5.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSharedPointer>
#include <QTemporaryDir>

#include <memory>

// Jobs built on generated releases, run on the test's own thread against a loopback CDN.
namespace ChunkJobTest {

// Bounds that only tell a hang from a slow run: on a loaded machine a run may take many seconds.
constexpr int kWaitMs = 60000;

inline void registerTypes()
{
    LdCDNData::registerMetaTypes();
    LdChunkDownProcess::registerMetaTypes();
    LdChunkMergeProcess::registerMetaTypes();
    qRegisterMetaType<LdEXE::DOWNLOAD_RETRY_REASON>("LdEXE::DOWNLOAD_RETRY_REASON");
}

// Short ticks; the CDN test outlasts the small downloads unless a test says otherwise, so that no
// request is cut off by the end of a measurement.
inline LdChunkDownloadJob::Timings fastTimings()
{
    LdChunkDownloadJob::Timings t;
    t.tickMs = 20;
    t.cdnTestMs = 10000;
    t.poolWaitMs = 10000;
    // A request counts as stalled only after 5 s without data: on a busy machine a slow read must
    // not pass for a stall, which would fetch the chunk a second time.
    t.processLimits.checkIntervalMs = 100;
    t.processLimits.noDataTicks = 50;
    t.processLimits.readIntervalMs = 5;
    t.processLimits.retryBaseDelayMs = 5;
    t.processLimits.retryMaxDelayMs = 20;
    return t;
}

inline QSharedPointer<LdGameChunkResourceModel> modelOf(const LdTestRelease& release)
{
    auto model = QSharedPointer<LdGameChunkResourceModel>::create();
    model->version = release.version;
    model->resourceJson = release.resourceJson;
    model->chunkJson = release.chunkJson;
    model->chunkJsonMd5 = release.chunkJsonMd5;
    QString error;
    InitGameChunkResourceModel(model.data(), error);
    return model;
}

inline QString md5OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(LdMd5::hashHex(file.readAll()));
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QString under(const QString& folder, const QString& dest)
{
    return folder + "/" + (dest.startsWith('/') ? dest.mid(1) : dest);
}

// Copies the release's files into folder, as an installed game or a staged download holds them.
inline bool place(const LdTestRelease& release, const QString& folder)
{
    for (const LdTestReleaseFile& file : release.files) {
        if (!writeFile(under(folder, file.dest), release.fileBytes(file)))
            return false;
    }
    return true;
}

// The chunk files of one file of the release, as a finished download leaves them.
inline bool placeChunks(const LdTestRelease& release, const QString& dest, const QString& chunkRoot)
{
    for (const LdTestReleaseFile& file : release.files) {
        if (file.dest != dest)
            continue;
        const QByteArray bytes = release.fileBytes(file);
        for (qint64 offset = 0; offset < file.size; offset += release.chunkSize) {
            const QByteArray piece = bytes.mid(int(offset), int(release.chunkSize));
            if (!writeFile(under(chunkRoot, dest) + "/" + QString::fromLatin1(LdMd5::hashHex(piece)), piece))
                return false;
        }
        return true;
    }
    return false;
}

inline QString servedPath(const QString& cdn, const LdTestRelease& release, const QString& dest)
{
    return "/" + cdn + "/" + release.resourcesBasePath() + dest;
}

// The release's files at the addresses the download processes ask for.
inline void serve(LdTestHttpServer& server, const QString& cdn, const LdTestRelease& release)
{
    for (const LdTestReleaseFile& file : release.files)
        server.addData(servedPath(cdn, release, file.dest), release.fileBytes(file));
}

inline LdCDNData cdn(const QString& url, int p = 1, int k1 = 1, int k2 = 1)
{
    LdCDNData data;
    data.url = url;
    data.P = p;
    data.K1 = k1;
    data.K2 = k2;
    return data;
}

inline QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The folders of one game install in a temporary folder.
struct Folders
{
    QTemporaryDir dir;
    QString game() const { return dir.path() + "/install"; }
    QString dest() const { return game() + "/launcherDownload"; }
    QString pre() const { return game() + "/launcherPreDownload"; }
    QString chunks() const { return game() + "/launcherDownloadChunk"; }
    QString config() const { return dir.path() + "/cache/chunk"; }
    QString releases() const { return dir.path() + "/cdn"; }
    QString mainState() const { return config() + "/" + LdChunkDownloadJob::kMainStateFileName; }
    QString destState() const { return dest() + "/" + LdChunkDownloadJob::kDestStateFileName; }
    Folders() { QDir().mkpath(config()); }
};

// Everything a job is built from; tests change what they need before make().
struct JobPlan
{
    QSharedPointer<LdGameChunkResourceModel> model;
    QSharedPointer<LdGameChunkResourceModel> localModel = QSharedPointer<LdGameChunkResourceModel>::create();
    QList<LdCDNData> cdns;
    QString basePath;
    QStringList additionDirs;
    QString localVersion;
    bool ignoreDiff = false;
    LdChunkDownloadJob::CheckFunc checkFunc;
    std::unique_ptr<LdChunkCheckCache> cache;
    LdChunkDownloadJob::Timings timings = fastTimings();
    int http2 = 1;
    int speedWindow = 5;

    std::unique_ptr<LdChunkDownloadJob> make(const Folders& folders)
    {
        auto job = std::make_unique<LdChunkDownloadJob>(
            cache, model, cdns, basePath, folders.chunks(), folders.dest(), additionDirs, localModel,
            localVersion, folders.game(), http2, QDir(folders.config()), ignoreDiff, checkFunc, speedWindow);
        job->SetTimings(timings);
        return job;
    }
};

// Every file under folder, relative to it, sorted.
inline QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace ChunkJobTest
