// The chunk engine's check of a complete installed set against its resource model, against md5sum
// over the same files with four processes (xargs -0 -P4 -n<batch> md5sum).
//
// The set is generated into a temporary folder under /tmp (1 GiB over 400 files by default; a run
// takes about ten seconds). Our side runs in one or both of two ways (--mode):
//   direct    one LdChunkCheckProcess per file, all run by one QtConcurrent::mapped call on the
//             global thread pool while a local event loop takes their progress signals: what the
//             download job's check phase does. Every file must come out complete in the install
//             folder.
//   manager   LdChunkDownloadManager with the set as its install folder and an empty staging folder
//             (lists served by nginx on 127.0.0.1): StartChunkDownload without the check cache; the
//             run must end with SignalChunkDownFinishNoNeedDownload and the state "no_need_process".
//             Timed from StartChunkDownload to that signal.
// Each side runs twice and the second run is reported: the files were just written, so both runs
// read from the page cache, and the first one only warms up.
// Printed, one line per figure:
//   set files=<n> MiB=<size> chunk_KiB=<size> pool_threads=<n>
//   check <mode> run=2/2(warm) wall_s=<s> MiB/s=<rate> [check_ms=<job's check time>]
//   check <mode>: incomplete (<why>)
//   md5sum -P<n> run=2/2(warm) wall_s=<s> MiB/s=<rate>
//   ratio ours(<mode>)/md5sum rate=<x>   (above 1: ours is faster)
// Exit code: 0 when every figure was measured, 2 when only the manager side was incomplete, 1
// otherwise.

#include "ChunkDown/LdChunkCheckProcess.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "ChunkDown/LdGameChunkResourceModel.h"
#include "Common/LdLog.h"
#include "LdBenchSupport.h"
#include "LdTestNginx.h"
#include "LdTestRelease.h"
#include "LdTestWait.h"
#include "System/LdAppInfo.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <cstdio>
#include <functional>

using namespace LdBench;

namespace {
const QString kVersion = QStringLiteral("1.0.0");
// The last of these runs is the one reported; a failed first run ends the loop, and its reason is
// printed instead.
constexpr int kRuns = 2;

struct CheckRun
{
    bool ok = false;
    double seconds = 0;
    qint64 checkMs = -1;
    QString failure;
};

CheckProcessResult runCheck(LdChunkCheckProcess* process)
{
    return process->CheckNeedDownload();
}

// Builds one process per file, maps them over the pool and then judges the run by three counts
// that must agree with the model: files of type 1, bytes credited and done signals. If one falls
// short, ok stays false and the text gives the counts.
CheckRun checkDirect(const LdGameChunkResourceModel& model, const QString& installFolder, const QString& work)
{
    CheckRun run;
    // Lives in the calling thread, so the queued lambdas tied to it run here one at a time and the
    // plain counters below need no lock.
    QObject receiver;
    quint64 credited = 0;
    int done = 0;

    // Starts before the process objects are made, so building and connecting them is part of the
    // measured time; collecting the results and deleting the objects is not.
    QElapsedTimer clock;
    clock.start();
    const QDir stagingDir(work + "/stage/launcherDownload");
    const QList<QDir> additionalDirs{QDir(work + "/stage/launcherPreDownload")};
    const QString chunkRoot = work + "/stage/launcherDownloadChunk";
    const QStringList excludes = model.resourcesExcludePath + model.resourcesExcludePathNeedUpdate;
    QList<LdChunkCheckProcess*> processes;
    processes.reserve(model.fileModels.size());
    for (const LdChunkDownModel& file : model.fileModels) {
        const QString relative = file.relativePath(true);
        auto* process = new LdChunkCheckProcess(file, chunkRoot + "/" + relative, model.version, file,
                                                installFolder, installFolder + "/" + relative, stagingDir,
                                                additionalDirs, false, excludes, {});
        QObject::connect(
            process, &LdChunkCheckProcess::SignalCheckChunkSizeDone, &receiver,
            [&credited](qulonglong bytes) { credited += bytes; }, Qt::QueuedConnection);
        QObject::connect(
            process, &LdChunkCheckProcess::SignalCheckDone, &receiver, [&done] { ++done; },
            Qt::QueuedConnection);
        processes.append(process);
    }
    QFutureWatcher<CheckProcessResult> watcher;
    QEventLoop loop;
    // Connected before setFuture: a short map could otherwise finish before anyone listens, and
    // the loop would not be told to quit.
    QObject::connect(&watcher, &QFutureWatcher<CheckProcessResult>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::mapped(processes, runCheck));
    if (!watcher.isFinished())
        loop.exec();
    // The loop can quit while progress events for receiver are still waiting. Delivering them
    // here, inside the timed part, keeps credited and done from falling short in the comparison
    // below.
    QCoreApplication::sendPostedEvents(&receiver);
    run.seconds = clock.nsecsElapsed() / 1e9;

    // The map has ended, so no pool thread still uses the process objects when they are deleted
    // after this line.
    const QList<CheckProcessResult> results = watcher.future().results();
    qDeleteAll(processes);
    int complete = 0;
    for (const CheckProcessResult& result : results) {
        if (result.m_bValid && result.m_nType == 1)
            ++complete;
        else if (run.failure.isEmpty())
            run.failure = QStringLiteral("%1: type %2").arg(result.m_strRelativePath).arg(result.m_nType);
    }
    // The byte and signal counts catch what the result types alone would miss. With 400 files and
    // one of another type, complete is 399 and the run is refused even if all bytes were credited.
    if (complete != model.fileModels.size() || credited != model.totalSize ||
        done != model.fileModels.size()) {
        // The earlier reason goes in last, when %1 to %4 are already replaced, so a percent sign
        // in it is not taken for a place marker.
        run.failure = QStringLiteral("%1 of %2 files complete, %3 of %4 bytes credited, %5")
                          .arg(complete)
                          .arg(model.fileModels.size())
                          .arg(credited)
                          .arg(model.totalSize)
                          .arg(run.failure);
        return run;
    }
    run.ok = true;
    return run;
}

// Drives the manager over a complete install; the lists come from nginx.
class ManagerCheck
{
public:
    // Points the manager at the finished set and at staging folders under work. The failure
    // handler is connected here, ahead of loadLists, so a refusal is noted whenever it comes after
    // the index is set.
    ManagerCheck(const QString& work, const QString& installFolder) : m_strWork(work)
    {
        QString cacheRoot = work + "/cache";
        m_manager.Init(cacheRoot, false, LdAppInfo::kDefaultSpeedTimeMsec / 1000);
        m_manager.SetCachePath(work + "/stage/launcherDownload");
        m_manager.SetPreDownloadPath(work + "/stage/launcherPreDownload");
        m_manager.SetInstallPath(installFolder);
        QObject::connect(&m_manager, &LdChunkDownloadManager::SignalInitGameChunkResourceModelFailed,
                         [this](int code, const QString& text) {
                             m_strFailure = QStringLiteral("lists refused %1: %2").arg(code).arg(text);
                         });
    }

    // Hands over the index and waits until the lists are ready. It can fail in three ways: the
    // index is refused at once, the lists are refused by signal, or the time runs out; failure()
    // then holds the text. That text is not reset, so after a failure a second call would stop
    // waiting at once.
    bool loadLists(const QByteArray& index, int timeoutMs)
    {
        if (m_manager.SetGameJsonData(QString::fromUtf8(index)) != 0) {
            m_strFailure = QStringLiteral("index refused");
            return false;
        }
        ldWaitUntil([this] { return !m_strFailure.isEmpty() || m_manager.IsResourceDataReady(); }, timeoutMs);
        if (!m_manager.IsResourceDataReady() && m_strFailure.isEmpty())
            m_strFailure = QStringLiteral("file and chunk lists not ready");
        return m_manager.IsResourceDataReady();
    }

    QString failure() const { return m_strFailure; }

    // One full check through the job. The object can be run again: the manager and its lists stay,
    // while the result, the flags and the signal connections belong to this call.
    CheckRun run(int timeoutMs)
    {
        CheckRun result;
        bool noNeed = false;
        bool ended = false;
        QElapsedTimer clock;
        // The lambdas below capture locals by reference and the manager outlives this call, so
        // each connection is kept here and cut before returning.
        QList<QMetaObject::Connection> links;
        links << QObject::connect(&m_manager, &LdChunkDownloadManager::SignalCheckFinished,
                                  [&](qlonglong ms, bool, bool) { result.checkMs = ms; });
        // The time is taken in the handler itself, so a delay in ldWaitUntil noticing the end does
        // not add to it.
        links << QObject::connect(&m_manager, &LdChunkDownloadManager::SignalChunkDownFinishNoNeedDownload,
                                  [&](bool aborted, qlonglong) {
                                      result.seconds = clock.nsecsElapsed() / 1e9;
                                      noNeed = !aborted;
                                      ended = true;
                                  });
        // A download that really ran also ends the wait, but leaves noNeed false, which makes the
        // run incomplete: a complete set must not need one.
        links << QObject::connect(&m_manager, &LdChunkDownloadManager::SignalChunkDownFinish,
                                  [&](bool, qlonglong) { ended = true; });
        links << QObject::connect(&m_manager, &LdChunkDownloadManager::SignalCheckAborted,
                                  [&] { ended = true; });
        clock.start();
        m_manager.StartChunkDownload(true, ChunkDownloadGame);
        // The job may not be running yet when StartChunkDownload returns. Without this flag the
        // test for a stopped job could be true at the first look and end the wait early.
        bool started = false;
        ldWaitUntil(
            [&] {
                started = started || m_manager.IsJobRunning();
                return ended || (started && !m_manager.IsJobRunning());
            },
            timeoutMs);
        // Reached on a timeout, or when the job stopped without one of the end signals. The wait
        // after it gives the job up to 30 seconds to stop before its handlers are cut and its
        // state file is read.
        if (!ended)
            m_manager.AbortChunkDownload();
        ldWaitUntil([this] { return !m_manager.IsJobRunning(); }, 30000);
        for (const QMetaObject::Connection& link : links)
            QObject::disconnect(link);

        // A second proof besides the signal: the state file must say no_need_process. A missing,
        // unreadable or oversized file (64 KiB or more) gives an empty status, reported as none.
        QFile state(m_strWork + "/cache/chunk/ld_main_chunk_download.json");
        const QString status =
            state.open(QIODevice::ReadOnly) && state.size() < 65536
                ? QJsonDocument::fromJson(state.readAll()).object().value("downloadStatus").toString()
                : QString();
        if (!ended)
            result.failure = QStringLiteral("no end within %1 s").arg(timeoutMs / 1000);
        else if (!noNeed || status != QLatin1String("no_need_process"))
            result.failure = QStringLiteral("the job did not report no_need_process, state: %1")
                                 .arg(status.isEmpty() ? QStringLiteral("none") : status);
        result.ok = result.failure.isEmpty();
        return result;
    }

private:
    QString m_strWork;
    LdChunkDownloadManager m_manager;
    QString m_strFailure;
};

} // namespace

// The steps build on each other: options, generated set, model, then the direct, manager and
// md5sum figures. A set-up failure returns 1 at once; a side that stays incomplete is noted in rc,
// so the remaining figures are still taken.
int main(int argc, char** argv)
{
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
    // The log and any state go to a throw-away home, never the user's.
    QTemporaryDir home(QDir::tempPath() + "/ld_bench_chunk_check_home-XXXXXX");
    if (!home.isValid())
        return 1;
    // Set before the log or the manager can ask for these folders. home is declared ahead of app,
    // so the folder is removed after the application object is gone.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription("The chunk engine's check of a complete install against md5sum.");
    parser.addHelpOption();
    const QCommandLineOption sizeOption("size-mib", "Total size of the set (default 1024).", "MiB", "1024");
    const QCommandLineOption filesOption("files", "Files of the set (default 400).", "count", "400");
    const QCommandLineOption chunkOption("chunk-kib", "Chunk size (default 1024).", "KiB", "1024");
    const QCommandLineOption modeOption("mode", "direct, manager or both (default both).", "mode", "both");
    const QCommandLineOption procsOption("md5sum-procs", "md5sum processes (default 4).", "count", "4");
    const QCommandLineOption batchOption(
        "md5sum-batch",
        "Files per md5sum process (default: files / (2 x processes), 50 for 400 "
        "files and 4 processes).",
        "count");
    const QCommandLineOption poolOption("pool-threads",
                                        "Threads of the global pool (default: as Qt sets it).", "count");
    const QCommandLineOption timeoutOption("timeout-s", "Limit of one manager run (default 600).", "seconds",
                                           "600");
    parser.addOptions({sizeOption, filesOption, chunkOption, modeOption, procsOption, batchOption, poolOption,
                       timeoutOption});
    parser.process(app);

    // Text that is not a number converts to 0 and is refused by the check of the options below.
    const qint64 totalBytes = parser.value(sizeOption).toLongLong() * kMiB;
    const int fileCount = parser.value(filesOption).toInt();
    const qint64 chunkBytes = parser.value(chunkOption).toLongLong() * kKiB;
    const QString mode = parser.value(modeOption);
    // The batch size below is computed before procs is checked, so its divisor is kept at 1 or
    // more. 400 files and 4 processes give (400 + 7) / 8 = 50 files per batch; 5 files give 12 / 8
    // = 1.
    const int procs = parser.value(procsOption).toInt();
    // Two rounds of batches by default, so that every process gets work even with few files.
    const int batch = parser.isSet(batchOption) ? parser.value(batchOption).toInt()
                                                : qMax(1, (fileCount + 2 * procs - 1) / qMax(1, 2 * procs));
    // Unlike the other numbers, a zero or unreadable value is no error here: the pool keeps its
    // size.
    if (parser.isSet(poolOption) && parser.value(poolOption).toInt() > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(parser.value(poolOption).toInt());
    const int timeoutMs = parser.value(timeoutOption).toInt() * 1000;
    const bool direct = mode == QLatin1String("direct") || mode == QLatin1String("both");
    const bool viaManager = mode == QLatin1String("manager") || mode == QLatin1String("both");
    if (totalBytes <= 0 || fileCount <= 0 || chunkBytes <= 0 || procs <= 0 || batch <= 0 || timeoutMs <= 0 ||
        (!direct && !viaManager)) {
        std::fprintf(stderr, "bad options\n");
        return 1;
    }
    if (viaManager && !LdTestNginx::isAvailable()) {
        std::fprintf(stderr, "nginx not installed\n");
        return 1;
    }

    QTemporaryDir work(QDir::tempPath() + "/ld_bench_chunk_check-XXXXXX");
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    LdTestRelease release;
    release.root = work.filePath("cdn");
    release.version = kVersion;
    release.chunkSize = chunkBytes;
    release.files = spreadLayout(fileCount, totalBytes, 11);
    QElapsedTimer clock;
    clock.start();
    QString error;
    if (!release.write(&error)) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error));
        return 1;
    }
    std::fprintf(stderr, "set generated in %.1f s\n", clock.nsecsElapsed() / 1e9);
    // The folder the generator filled for the server is itself the installed set, so no copy is
    // made.
    const QString installFolder = QDir::cleanPath(release.root + "/" + release.resourcesBasePath());

    // Used by the direct way and for the set's size in every rate; the manager gets its lists from
    // nginx instead.
    LdGameChunkResourceModel model;
    model.version = release.version;
    model.resourceJson = release.resourceJson;
    model.chunkJson = release.chunkJson;
    model.chunkJsonMd5 = release.chunkJsonMd5;
    if (InitGameChunkResourceModel(&model, error) != 0) {
        std::fprintf(stderr, "model refused: %s\n", qUtf8Printable(error));
        return 1;
    }
    QStringList paths;
    QHash<QString, QString> expected;
    for (const LdTestReleaseFile& file : qAsConst(release.files)) {
        const QString path = release.filePath(file.dest);
        paths.append(path);
        expected.insert(path, release.md5ByDest.value(file.dest));
    }
    // Everything the generator held is released before the figures.
    release.files.clear();
    // The model has been built from these by now. version and chunkJsonMd5 stay, as indexJson is
    // still called with this release.
    release.resourceJson.clear();
    release.chunkJson.clear();

    std::printf("set files=%d MiB=%.1f chunk_KiB=%lld pool_threads=%d\n", model.fileModels.size(),
                mib(qint64(model.totalSize)), static_cast<long long>(chunkBytes / kKiB),
                QThreadPool::globalInstance()->maxThreadCount());
    std::fflush(stdout);

    // Ends as 2 only if the manager side alone failed: an earlier 1 is kept, and a later md5sum
    // failure turns 2 into 1.
    int rc = 0;
    const QString warm = QStringLiteral("run=%1/%1(warm)").arg(kRuns);
    const QByteArray warmText = warm.toUtf8();
    QList<QPair<QString, double>> ours;
    if (direct) {
        CheckRun last;
        for (int i = 0; i < kRuns && (i == 0 || last.ok); ++i)
            last = checkDirect(model, installFolder, work.path());
        if (last.ok) {
            std::printf("check direct %s wall_s=%.3f MiB/s=%.1f\n", warmText.constData(), last.seconds,
                        mib(qint64(model.totalSize)) / last.seconds);
            ours.append({QStringLiteral("direct"), last.seconds});
        } else {
            std::printf("check direct: incomplete (%s)\n", qUtf8Printable(last.failure));
            rc = 1;
        }
        std::fflush(stdout);
    }
    if (viaManager) {
        LdTestNginx nginx(release.root);
        CheckRun last;
        if (!nginx.start()) {
            last.failure = nginx.errorText();
        } else {
            // Both runs share one manager, and the lists are loaded before the first, outside the
            // timed part. The block ends before nginx.stop(), so the manager is gone before the
            // server is stopped.
            ManagerCheck check(work.path(), installFolder);
            const QByteArray index = LdTestRelease::indexJson(release, {nginx.url("/")});
            if (!check.loadLists(index, timeoutMs)) {
                last.failure = check.failure();
            } else {
                for (int i = 0; i < kRuns && (i == 0 || last.ok); ++i)
                    last = check.run(timeoutMs);
            }
            nginx.stop();
        }
        if (last.ok) {
            std::printf("check manager %s wall_s=%.3f MiB/s=%.1f check_ms=%lld\n", warmText.constData(),
                        last.seconds, mib(qint64(model.totalSize)) / last.seconds,
                        static_cast<long long>(last.checkMs));
            ours.append({QStringLiteral("manager"), last.seconds});
        } else {
            std::printf("check manager: incomplete (%s)\n", qUtf8Printable(last.failure));
            rc = rc == 0 ? 2 : rc;
        }
        std::fflush(stdout);
    }

    Md5sumRun md5sum;
    for (int i = 0; i < kRuns && (i == 0 || md5sum.ok); ++i)
        md5sum = runMd5sum(paths, expected, procs, batch, work.path());
    if (md5sum.ok) {
        std::printf("md5sum -P%d -n%d %s wall_s=%.3f MiB/s=%.1f\n", procs, batch, warmText.constData(),
                    md5sum.seconds, mib(qint64(model.totalSize)) / md5sum.seconds);
        // Holds just the sides that were complete. With md5sum at 1.2 s and ours at 0.8 s the rate
        // is 1.500.
        for (const auto& side : qAsConst(ours)) {
            // Same bytes on both sides: the rate ratio is the inverse ratio of the wall times.
            std::printf("ratio ours(%s)/md5sum rate=%.3f\n", qUtf8Printable(side.first),
                        md5sum.seconds / side.second);
        }
    } else {
        std::printf("md5sum failed (%s)\n", qUtf8Printable(md5sum.failure));
        rc = 1;
    }
    std::fflush(stdout);
    // Stopped while its folder is still there, as home is removed when main returns.
    if (LdLog::isCreated())
        LdLog::instance()->stop();
    return rc;
}
