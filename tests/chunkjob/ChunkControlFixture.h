#pragma once

#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "ChunkJobTestData.h"
#include "LdTestHttpServer.h"
#include "LdTestRelease.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

// A real chunk download job started through the manager on its worker thread, driven from the
// test's (main) thread the way the launcher's UI drives it, against a loopback CDN.
namespace ChunkControl {

using namespace ChunkJobTest;

inline LdChunkDownloadJob::Timings controlTimings()
{
    LdChunkDownloadJob::Timings t;
    t.tickMs = 20;
    t.cdnTestMs = 60;
    t.poolWaitMs = 20000;
    t.destStateSyncMs = 50;
    t.processLimits.checkIntervalMs = 100;
    t.processLimits.noDataTicks = 20;
    t.processLimits.readIntervalMs = 5;
    t.processLimits.retryBaseDelayMs = 5;
    t.processLimits.retryMaxDelayMs = 20;
    return t;
}

inline QList<LdTestReleaseFile> manyFiles(int count, qint64 size, quint32 seed = 1)
{
    QList<LdTestReleaseFile> files;
    for (int i = 0; i < count; ++i)
        files.append({QString("/Data/d%1/f%2.pak").arg(i % 16).arg(i, 4, 10, QChar('0')),
                      size,
                      seed + quint32(i),
                      {}});
    return files;
}

struct Control
{
    Folders f;
    LdTestHttpServer server;
    LdTestRelease release;
    LdChunkDownloadManager manager;
    QStringList cdnNames;

    Control(const QList<LdTestReleaseFile>& files, qint64 chunkSize, const QStringList& cdns = {"cdn"},
            bool ignoreDiff = false)
        : cdnNames(cdns)
    {
        server.start();
        release.root = f.releases();
        release.version = "1.0.0";
        release.chunkSize = chunkSize;
        release.files = files;
        release.write();
        QStringList urls;
        for (const QString& name : cdns) {
            serve(server, name, release);
            urls << server.url("/" + name + "/");
        }
        QString root = f.dir.path() + "/cache";
        manager.Init(root, ignoreDiff, 5);
        manager.SetCachePath(f.dest());
        manager.SetPreDownloadPath(f.pre());
        manager.SetInstallPath(f.game());
        // Switched off: the configuration is kept and no resource-model job starts; the model is
        // installed as a finished resource-model job would install it.
        QJsonObject index = QJsonDocument::fromJson(LdTestRelease::indexJson(release, urls)).object();
        index.insert("chunkDownloadSwitch", 0);
        manager.SetGameJsonData(QString::fromUtf8(QJsonDocument(index).toJson(QJsonDocument::Compact)));
        manager.InstallRequestJobResult(new LdGameChunkResourceModel(*modelOf(release)), nullptr, nullptr);
        setTimings(controlTimings());
    }

    ~Control() { waitIdle(30000); }

    // beforeRun: on the worker thread, with the job, before its run.
    void setTimings(const LdChunkDownloadJob::Timings& timings,
                    const LdChunkDownloadJob::FreeSpaceFunc& freeSpace = {},
                    const std::function<void(LdChunkDownloadJob*)>& beforeRun = {})
    {
        manager.SetJobRunner([timings, freeSpace, beforeRun](LdChunkDownloadJob* job) {
            job->SetTimings(timings);
            if (freeSpace)
                job->SetFreeSpaceQuery(freeSpace);
            if (beforeRun)
                beforeRun(job);
            job->Run();
        });
    }

    void start() { manager.StartChunkDownload(false, ChunkDownloadGame); }

    // Runs a start still queued, then waits until no job runs any more.
    bool waitIdle(int ms = kWaitMs)
    {
        QCoreApplication::sendPostedEvents(&manager, QEvent::MetaCall);
        return QTest::qWaitFor([this] { return !manager.IsJobRunning(); }, ms);
    }

    QString path(const QString& cdnName, const QString& dest) const
    {
        return servedPath(cdnName, release, dest);
    }

    void setFault(const QString& dest, const LdTestHttpFault& fault)
    {
        for (const QString& name : qAsConst(cdnNames))
            server.setFault(path(name, dest), fault);
    }

    void setFaultAll(const LdTestHttpFault& fault)
    {
        for (const LdTestReleaseFile& file : qAsConst(release.files))
            setFault(file.dest, fault);
    }

    void placeAllChunks()
    {
        for (const LdTestReleaseFile& file : qAsConst(release.files))
            placeChunks(release, file.dest, f.chunks());
    }

    // Every staged file is either missing or right; with all, every one is there.
    bool stagedRight(bool all) const
    {
        for (const LdTestReleaseFile& file : release.files) {
            const QString path = under(f.dest(), file.dest);
            if (!all && !QFileInfo::exists(path))
                continue;
            if (md5OfFile(path) != release.md5ByDest.value(file.dest))
                return false;
        }
        return true;
    }

    QString mainStatus() const { return readJson(f.mainState()).value("downloadStatus").toString(); }
};

} // namespace ChunkControl
