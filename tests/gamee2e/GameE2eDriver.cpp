/*
 * Drives a game install from start to end without the launcher's windows: it builds the managers
 * by hand, feeds them an index fetched over HTTP, checks and downloads the files, moves them into
 * place and commits the result. Calls are expected in that order, setUp first, since the later
 * steps use the managers it creates. One flag given to setUp picks the whole-file or the chunk
 * route for the rest of the run. The managers answer by signals, which the steps turn into
 * blocking waits with a time limit; a step that fails returns false and leaves its reason in one
 * shared string.
 */
#include "GameE2eDriver.h"

#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "LdTestWait.h"
#include "Thread/LdGameFileMoveThreadV2.h"
#include "UiState/LdUIManager.h"

#include <QDir>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace GameE2e {

namespace {
// Short delays so that a run spends little time waiting on timers; fields not set here keep their
// defaults.
LdChunkDownloadJob::Timings jobTimings()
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
} // namespace

Installer::Installer(const QString& root) : m_strRoot(root) {}

// Teardown goes from user to used: the download manager holds plain pointers to the engine, store,
// file manager and preference, so it is stopped and destroyed while they still exist.
Installer::~Installer()
{
    if (down)
        down->stopDownload(false, false);
    down.reset();
    // The engine is null if setUp failed early or was never called. After the abort, its jobs get
    // up to 20 seconds to wind down before the members are destroyed.
    if (engine) {
        engine->AbortChunkDownload();
        ldWaitUntil([this] { return !engine->IsJobRunning() && !engine->IsRequestModelJobRunning(); }, 20000);
    }
}

// Returns false so that callers can write "return fail(...)". Only the first reason is kept, so a
// later failure that merely follows from it can't hide the cause.
bool Installer::fail(const QString& why)
{
    if (failure.isEmpty())
        failure = why;
    return false;
}

void Installer::phase(const QString& name)
{
    if (onPhase)
        onPhase(name);
}

// Builds the managers in order of dependence, because each takes plain pointers to those before it
// and this object stays their owner. productionTimings has to be set before the call, as it is
// read only here.
bool Installer::setUp(bool chunkRoute)
{
    m_bChunkRoute = chunkRoute;
    if (!QDir().mkpath(m_strRoot + "/cache") || !QDir().mkpath(m_strRoot + "/ld_check_list"))
        return fail("no folders");
    network.setProxy(QNetworkProxy::NoProxy);
    // The staging folders follow the process-wide install folder, as in the launcher.
    LdGameFileManager::instance()->setInstallDirectory(install());

    preference = std::make_unique<LdFilePreference>(m_strRoot + "/cache");
    checkCache = std::make_unique<LdGameFileCheckCachedManager>(m_strRoot + "/ld_check_list");
    engine = std::make_unique<LdChunkDownloadManager>();
    QString cacheRoot = m_strRoot + "/cache";
    engine->Init(cacheRoot, false, 5);
    if (!productionTimings) {
        LdRequestModelJob::Timings modelTimings;
        modelTimings.retryDelayFirstMs = 50;
        modelTimings.retryDelayMaxMs = 200;
        engine->SetRequestModelJobTimings(modelTimings);
        // The runner gets the job before it starts, so the short timings are in place when Run()
        // begins.
        engine->SetJobRunner([](LdChunkDownloadJob* job) {
            job->SetTimings(jobTimings());
            job->Run();
        });
    }
    store = std::make_unique<LdGameFileDataManager>(engine.get());
    LdGameFileManager::Services services;
    services.preference = preference.get();
    services.chunk = engine.get();
    services.store = store.get();
    services.checkCache = checkCache.get();
    files = std::make_unique<LdGameFileManager>(services);
    // This manager is separate from the process-wide one set above, and both need the same folder:
    // the whole-file check reports through the other, while the download and the move use this
    // one.
    files->setInstallDirectory(install());
    // The installed version of an earlier run, as the launcher reads it at start.
    QString installed;
    // A second Installer on the same root finds the version stored under its cache folder. On a
    // fresh root the read fails or gives an empty text, and the engine is told nothing.
    if (preference->read("currentVersion", installed) == 0 && !installed.isEmpty())
        engine->SetLocalVersion(installed);
    LdGameDownManager::Services downServices;
    downServices.chunk = engine.get();
    downServices.store = store.get();
    downServices.files = files.get();
    downServices.preference = preference.get();
    LdGameDownManager::Timing timing;
    if (!productionTimings)
        timing.cdnTest.testMs = 500;
    down = std::make_unique<LdGameDownManager>(downServices, timing);
    return true;
}

// Blocks until the reply is finished or waitMs is over. The reply is freed on every path, and body
// is written only on success.
bool Installer::get(const QString& url, QByteArray& body)
{
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    if (!ldWaitUntil([&] { return reply->isFinished(); }, waitMs))
        return fail("no answer from " + url);
    if (reply->error() != QNetworkReply::NoError)
        return fail(url + ": " + reply->errorString());
    body = reply->readAll();
    return true;
}

bool Installer::loadIndexFrom(const QString& indexUrl, const QString& version,
                              const QString& preDownloadVersion)
{
    QByteArray index;
    if (!get(indexUrl, index))
        return false;
    const QString text = QString::fromUtf8(index);
    // The same index text goes to the store twice, once for the current game and once for the
    // pre-download, then to the chunk engine. This must come before the lists are fetched, as the
    // store supplies their addresses.
    if (store->setConfigJsonData(text) != 0 || store->setPreDownloadConfigJsonData(text) != 0)
        return fail("the store refused the index");
    if (engine->SetGameJsonData(text) != 0)
        return fail("the chunk engine refused the index");
    QByteArray list;
    if (!get(store->getGameFilesPath(), list))
        return false;
    if (store->setFilesJsonData(QString::fromUtf8(list), false) != 0)
        return fail("the store refused the resource list");
    // An empty preDownloadVersion means no pre-download is expected, so its list is neither
    // fetched nor waited for.
    if (!preDownloadVersion.isEmpty()) {
        QByteArray preList;
        if (!get(store->getPreDownloadResourcesURL(), preList))
            return false;
        if (store->setFilesJsonData(QString::fromUtf8(preList), true) != 0)
            return fail("the store refused the pre-download resource list");
    }
    if (store->getRemoteVersion() != version)
        return fail("the store holds version " + store->getRemoteVersion());
    // Without chunks the engine keeps the index and fetches no lists.
    if (!m_bChunkRoute)
        return true;
    // Readiness alone isn't enough: the versions must match too, so that models left from an
    // earlier index don't pass. With 2.0 installed and 2.1 loaded, the wait goes on until the game
    // model says 2.1.
    const bool ready = ldWaitUntil(
        [&] {
            return engine->IsResourceDataReady() && engine->GameModel()->valid &&
                   engine->GameModel()->version == version &&
                   (preDownloadVersion.isEmpty() ||
                    (engine->PreDownloadModel()->valid &&
                     engine->PreDownloadModel()->version == preDownloadVersion));
        },
        waitMs);
    // The right side runs only when the wait failed, so a reason is recorded just in that case.
    return ready || fail("the chunk engine's lists are not ready");
}

bool Installer::download(int eCheckFrom)
{
    return m_bChunkRoute ? downloadChunks(eCheckFrom) : downloadFiles(eCheckFrom);
}

// The whole-file route: the check thread (which reports to the process-wide file manager and makes
// the unused list itself), then the download manager's CDN test and workers.
bool Installer::downloadFiles(int eCheckFrom)
{
    const bool preDownload = eCheckFrom == LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD;
    bool checked = false;
    bool needDownload = false;
    QString problem;
    // Receiver of all connections below. Its end at return cuts them, so no later signal can reach
    // lambdas that refer to this call's locals.
    QObject context;
    LdGameFileManager* checkFiles = LdGameFileManager::instance();
    QObject::connect(checkFiles,
                     preDownload ? &LdGameFileManager::SignalCheckPreDownloadGameFileResult
                                 : &LdGameFileManager::checkGameFilesResult,
                     &context, [&](bool need) {
                         checked = true;
                         needDownload = need;
                     });
    LdUIManager* ui = LdUIManager::getInstance();
    QObject::connect(ui, &LdUIManager::SignalGameFileCheckingAborted, &context,
                     [&] { problem = "check aborted"; });
    QObject::connect(ui, &LdUIManager::SignalCheckRemoveFileFailed, &context,
                     [&] { problem = "staged files of another version stayed"; });
    QObject::connect(store.get(), &LdGameFileDataManager::showDiskIsEnoughAlertDlgSignal, &context,
                     [&](bool, int, qlonglong, qlonglong) { problem = "not enough disk space"; });
    phase("check");
    const int started = store->checkGameFileModes(false, eCheckFrom);
    if (started != 0)
        return fail(QStringLiteral("the check did not start: %1").arg(started));
    // A problem has to end the wait as well, or an aborted check would hold the caller until the
    // time limit.
    if (!ldWaitUntil([&] { return checked || !problem.isEmpty(); }, waitMs))
        return fail("the check did not end");
    if (!problem.isEmpty())
        return fail(problem);
    // Nothing to fetch counts as success, and the download manager is never started.
    if (!needDownload)
        return true;

    bool ended = false;
    bool done = false;
    QObject::connect(down.get(), &LdGameDownManager::SignalDownloadGameFinish, &context, [&](bool ok) {
        ended = true;
        done = ok;
    });
    QObject::connect(down.get(), &LdGameDownManager::updateDownloadUISpeed, &context, [&] {
        if (onProgress)
            onProgress(files->getLocalSize(), files->getTotalSize());
    });
    phase("download");
    down->startDownload(false, preDownload);
    if (!ldWaitUntil([&] { return ended; }, waitMs))
        return fail("the download did not end");
    // The CDN test can outlast the finish signal, so a caller that goes on at once could meet it
    // still running.
    if (!ldWaitUntil([&] { return !down->isCDNTestRunning(); }, 20000))
        return fail("the CDN test still runs after the download's end");
    return done || fail("the download ended unfinished");
}

// Unlike the whole-file route, one call starts both check and download here: the engine goes on by
// itself, and the signals only mark the phases and the end.
bool Installer::downloadChunks(int eCheckFrom)
{
    const bool preDownload = eCheckFrom == LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD;
    bool ended = false;
    QString problem;
    QObject context;
    using Engine = LdChunkDownloadManager;
    QObject::connect(engine.get(),
                     preDownload ? &Engine::SignalPreDownloadCheckFinished : &Engine::SignalCheckFinished,
                     &context, [&, preDownload](qlonglong, bool, bool spaceEnough) {
                         // A run short of space ends with its check.
                         if (!spaceEnough) {
                             problem = "not enough disk space";
                             ended = true;
                         }
                         store->readHistoryFilesConfig(preDownload);
                         phase("download");
                     });
    QObject::connect(engine.get(), &Engine::SignalCheckAborted, &context, [&] {
        problem = "check aborted";
        ended = true;
    });
    // Keeps the text without ending the wait; a finish signal still has to come. A run that then
    // finishes unaborted returns false with this text, because problem is no longer empty.
    QObject::connect(engine.get(), &Engine::SignalChunkDownCriticalErrorOccur, &context,
                     [&](int code, const QString& text) {
                         problem = QStringLiteral("critical error %1: %2").arg(code).arg(text);
                     });
    QObject::connect(engine.get(), &Engine::SignalDownloadProgressUpdate, &context,
                     [&](qulonglong current, qulonglong total) {
                         if (onProgress)
                             onProgress(qint64(current), qint64(total));
                     });
    // Shared by both endings, with and without a download, so a run that needs no data also
    // releases the wait.
    const auto finish = [&](bool aborted, qlonglong) {
        if (aborted)
            problem = "download aborted";
        ended = true;
    };
    QObject::connect(engine.get(), &Engine::SignalChunkDownFinish, &context, finish);
    QObject::connect(engine.get(), &Engine::SignalChunkDownFinishNoNeedDownload, &context, finish);

    phase("check");
    const int started = store->checkGameFileModes(false, eCheckFrom);
    if (started != 0)
        return fail(QStringLiteral("the check did not start: %1").arg(started));
    if (!ldWaitUntil([&] { return ended; }, waitMs))
        return fail("the download did not end");
    // The finish signal can arrive while the job is still winding down, and a next step should not
    // overlap with it.
    if (!ldWaitUntil([&] { return !engine->IsJobRunning(); }, 20000))
        return fail("the download job still runs after its end");
    return problem.isEmpty() || fail(problem);
}

// Moves the downloaded files into the install folder and writes the config only after the move
// succeeded, so a failed move leaves the committed state as it was.
bool Installer::moveAndCommit(int eCheckFrom)
{
    phase("move");
    LdGameFileMoveThreadV2 thread(eCheckFrom, store.get());
    if (thread.setBasePath(files->getInstallDirectory()) != 0)
        return fail("no base path");
    QString error;
    bool succeeded = false;
    QObject context;
    QObject::connect(
        &thread, &LdGameFileMoveThreadV2::SignalMoveErrorOccurred, &context,
        [&](const QString& result, const QList<QMap<QString, QString>>&, bool) { error = result; });
    QObject::connect(&thread, &LdGameFileMoveThreadV2::SignalMoveSucceed, &context,
                     [&] { succeeded = true; });
    thread.start();
    if (!thread.wait(waitMs))
        return fail("the move thread did not end");
    // Signals raised in the worker thread are queued for this one, which thread.wait() blocks.
    // They are delivered only once events run again, hence this second wait after the thread has
    // ended.
    if (!ldWaitUntil([&] { return succeeded || !error.isEmpty(); }, 20000))
        return fail("the move thread ended without a signal");
    if (!succeeded)
        return fail("move failed: " + error);
    phase("commit");
    files->updateGameConfigInfo();
    store->writeCurrentFilesConfig(false);
    return true;
}

// Reads the stored preference instead of a manager's memory, so it shows what a later setUp on
// this root would find. A failed read gives "(none)".
QString Installer::committedVersion()
{
    QString version;
    return preference->read("currentVersion", version) == 0 ? version : QString("(none)");
}

} // namespace GameE2e
