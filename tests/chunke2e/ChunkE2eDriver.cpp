/*
 * Takes an LdChunkDownloadManager through an install from index to moved files, with short delays
 * so that tests stay quick. loadIndex hands over the index and waits for the file and chunk lists;
 * run then starts one download and gathers the manager's signals into a RunResult; moveIntoGame
 * finally puts the staged files in place, following the move list that run collected. For an
 * update, setInstalledVersion can come first, so that the manager knows the lists of what is
 * already there. The waits are bounded, and a step that fails reports its reason as text.
 */
#include "ChunkE2eDriver.h"
#include "LdTestWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace ChunkE2e {

LdChunkDownloadJob::Timings timings()
{
    LdChunkDownloadJob::Timings t;
    t.tickMs = 50;
    t.cdnTestMs = 200;
    t.destStateSyncMs = 100;
    t.poolWaitMs = 20000;
    t.processLimits.retryBaseDelayMs = 50;
    t.processLimits.retryMaxDelayMs = 200;
    return t;
}

// Sorted, so that a comparison does not depend on the order in which the job announced the files.
// Duplicates are kept: a file announced twice shows up twice.
QStringList RunResult::movedDests() const
{
    QStringList dests;
    for (const MoveEntry& entry : moveList)
        dests << entry.dest;
    dests.sort();
    return dests;
}

Installer::Installer(const Layout& layout, const LdChunkDownloadJob::Timings& jobTimings) : m_layout(layout)
{
    QString cacheRoot = layout.cacheRoot();
    m_manager.Init(cacheRoot, false, 5);
    m_manager.SetCachePath(layout.staging());
    m_manager.SetPreDownloadPath(layout.preDownload());
    m_manager.SetInstallPath(layout.game());
    LdRequestModelJob::Timings modelTimings;
    modelTimings.retryDelayFirstMs = 50;
    modelTimings.retryDelayMaxMs = 200;
    m_manager.SetRequestModelJobTimings(modelTimings);
    // The runner is called later, when a run starts, and by then the reference passed to this
    // constructor may be dead: the default argument is a temporary. That is why the timings are
    // captured by copy. They must be set before Run.
    m_manager.SetJobRunner([jobTimings](LdChunkDownloadJob* job) {
        job->SetTimings(jobTimings);
        job->Run();
    });
}

Installer::~Installer()
{
    // The manager's destructor aborts and waits, bounded, for whatever still runs.
    ldWaitUntil([this] { return !m_manager.IsJobRunning() && !m_manager.IsRequestModelJobRunning(); }, 20000);
}

bool Installer::setInstalledVersion(const QString& version, int waitMs, QString* failure)
{
    m_manager.SetLocalVersion(version);
    if (!m_manager.WaitForLocalModelLoaders(waitMs)) {
        *failure = QStringLiteral("the installed version's lists were not loaded in time");
        return false;
    }
    // Loaders that end in time need not have found anything: without state files the wait succeeds
    // and the model is invalid. Hence the check of validity and version as well.
    const auto local = m_manager.LocalModel();
    if (!local || !local->valid || local->version != version) {
        *failure = QStringLiteral("no valid list of the installed version %1").arg(version);
        return false;
    }
    return true;
}

bool Installer::loadIndex(const QByteArray& index, int waitMs, QString* failure)
{
    QString refused;
    // Declared after the string its handlers write to, so it is destroyed first. That cuts the
    // connections on every return, and no handler outlives this call or piles up over repeated
    // calls.
    QObject context;
    QObject::connect(&m_manager, &LdChunkDownloadManager::SignalGameJsonDataParseFailed, &context,
                     [&](int code, const QString& text) {
                         refused = QStringLiteral("index refused %1: %2").arg(code).arg(text);
                     });
    QObject::connect(&m_manager, &LdChunkDownloadManager::SignalInitGameChunkResourceModelFailed, &context,
                     [&](int code, const QString& text) {
                         refused = QStringLiteral("lists refused %1: %2").arg(code).arg(text);
                     });
    const int rc = m_manager.SetGameJsonData(QString::fromUtf8(index));
    if (rc != 0) {
        *failure = QStringLiteral("index refused: %1").arg(rc);
        return false;
    }
    // Lists of an earlier index stay "ready" until the request for the new ones has started.
    const QString version =
        QJsonDocument::fromJson(index).object().value("default").toObject().value("version").toString();
    // With 1.0.0 loaded and an index for 2.0.0 just set, the data may still count as ready, but
    // the version differs, so the wait goes on. The readiness test comes first because the model
    // is dereferenced after it.
    const auto ready = [&] {
        return m_manager.IsResourceDataReady() && m_manager.GameModel()->version == version &&
               m_manager.GameModel()->valid;
    };
    ldWaitUntil([&] { return !refused.isEmpty() || ready(); }, waitMs);
    if (!refused.isEmpty()) {
        *failure = refused;
        return false;
    }
    if (!ready()) {
        *failure = QStringLiteral("file and chunk lists not ready in time");
        return false;
    }
    return true;
}

RunResult Installer::run(int waitMs, const std::function<void(quint64, quint64)>& progress,
                         const std::function<void(const QString&)>& retried)
{
    RunResult result;
    bool ended = false;
    // Keeps the first reason only: an abort that follows a critical error does not hide the error.
    const auto fail = [&](const QString& why) {
        if (result.failure.isEmpty())
            result.failure = why;
    };
    QObject context;
    using Mgr = LdChunkDownloadManager;
    QObject::connect(&m_manager, &Mgr::SignalResetMoveFileList, &context, [&] { result.moveList.clear(); });
    QObject::connect(&m_manager, &Mgr::SignalAddMoveFileList, &context,
                     [&](const QString& sourceDir, const QString& dest, qlonglong size, bool) {
                         result.moveList.append(MoveEntry{sourceDir, dest, size});
                     });
    QObject::connect(&m_manager, &Mgr::SignalUpdateUnUsingList, &context,
                     [&](const QStringList& unused) { result.unusedList = unused; });
    // A check that finds enough space is no end, as the download follows; only a lack of space
    // ends the run here.
    QObject::connect(&m_manager, &Mgr::SignalCheckFinished, &context, [&](qlonglong, bool, bool spaceEnough) {
        if (!spaceEnough) {
            fail(QStringLiteral("not enough disk space"));
            ended = true;
        }
    });
    QObject::connect(&m_manager, &Mgr::SignalCheckAborted, &context, [&] {
        fail(QStringLiteral("check aborted"));
        ended = true;
    });
    // Does not end the wait: the job still has to send its finish signal. A run can therefore be
    // finished and yet carry a failure, so callers test both.
    QObject::connect(&m_manager, &Mgr::SignalChunkDownCriticalErrorOccur, &context,
                     [&](int code, const QString& text) {
                         result.criticalErrors << QStringLiteral("%1: %2").arg(code).arg(text);
                         fail(QStringLiteral("critical error %1: %2").arg(code).arg(text));
                     });
    QObject::connect(&m_manager, &Mgr::SignalNeedRetryDownload, &context,
                     [&](const QString& dest, int, LdEXE::DOWNLOAD_RETRY_REASON reason) {
                         const QString text = QStringLiteral("%1 %2").arg(dest).arg(int(reason));
                         result.retries << text;
                         if (retried)
                             retried(text);
                     });
    if (progress) {
        QObject::connect(&m_manager, &Mgr::SignalDownloadProgressUpdate, &context,
                         [&](qulonglong done, qulonglong total) { progress(done, total); });
    }
    QObject::connect(&m_manager, &Mgr::SignalChunkDownFinish, &context, [&](bool aborted, qlonglong) {
        result.finished = !aborted;
        if (aborted)
            fail(QStringLiteral("download aborted"));
        ended = true;
    });
    QObject::connect(&m_manager, &Mgr::SignalChunkDownFinishNoNeedDownload, &context,
                     [&](bool aborted, qlonglong) {
                         result.finished = !aborted;
                         result.noNeedDownload = true;
                         ended = true;
                     });

    // Started only once the handlers are connected, so that no early signal is missed.
    m_manager.StartChunkDownload(true, ChunkDownloadGame);
    bool started = false;
    ldWaitUntil(
        [&] {
            // Remembers that the job was once seen running. Before that, "not running" means not
            // yet started; without the flag the first look could take a job still starting for one
            // that has ended.
            started = started || m_manager.IsJobRunning();
            return ended || (started && !m_manager.IsJobRunning());
        },
        waitMs);
    if (ended) {
        // The worker thread ends right after the finish signal.
        if (!ldWaitUntil([&] { return !m_manager.IsJobRunning(); }, 20000))
            fail(QStringLiteral("the job still runs after its finish signal"));
    } else {
        fail(started ? QStringLiteral("the job ended without a finish signal")
                     : QStringLiteral("no end within %1 ms").arg(waitMs));
        // The handlers stay connected during this wait, but the reason noted above stands, since
        // fail ignores later ones.
        m_manager.AbortChunkDownload();
        ldWaitUntil([&] { return !m_manager.IsJobRunning(); }, 20000);
    }
    return result;
}

bool moveIntoGame(const Layout& layout, const QList<MoveEntry>& moves, QString* failure)
{
    for (const MoveEntry& entry : moves) {
        const QString relative = entry.dest.startsWith(QLatin1Char('/')) ? entry.dest.mid(1) : entry.dest;
        const QString target = layout.game() + QLatin1Char('/') + relative;
        const QString source = entry.sourceDir + QLatin1Char('/') + relative;
        // An entry that already lies in its place is skipped; otherwise the removal below would
        // delete the only copy.
        if (QFileInfo(source).absoluteFilePath() == QFileInfo(target).absoluteFilePath())
            continue;
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::rename does not overwrite, so an existing target has to go first. The first
        // failure stops the loop, and entries moved before it stay moved.
        if ((QFileInfo::exists(target) && !QFile::remove(target)) || !QFile::rename(source, target)) {
            *failure = QStringLiteral("cannot move %1 to %2").arg(source, target);
            return false;
        }
    }
    return true;
}

} // namespace ChunkE2e
