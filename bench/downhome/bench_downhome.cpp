// The download home page's share of a first install, and the cost of one progress update through it.
//
// One generated release (--size-mib over --files files, chunks of --chunk-kib, plus the game
// program) is served by nginx on 127.0.0.1 with two game indexes, one per route (chunk download on
// or off). Each install runs in a child process of its own (the game services are process-wide),
// with a fresh temporary home, in one of two modes:
//   ui      the real main window, with a news feed of its own (the news page shows its banners
//           before the click): once the start-download panel shows the release and the lists are
//           in, the background starts playing (see --background) and, after its first loop, a click
//           on "downloadButton" (default folder); timed until the start-game panel shows the
//           installed version (the page's end of the move, which also raises the completion
//           notice).
//   engine  no window: the same service calls the page makes, in the same order (check, download,
//           move thread, version commit), from the same state; timed from the check's start to the
//           commit.
// Wall time and the child's CPU (user + system, all threads) are taken over the timed span only;
// every installed file's MD5 is checked afterwards. Runs alternate ui/engine (the first of each pair
// swaps every round) with a sync between children; medians are printed with the UI's share
// (ui - engine) / engine.
//
// Then one more child shows the download panel and calls the page's progress handler --calls times:
// straight (per-call cost, and paint events seen during the calls: none means no synchronous
// repaint), each call followed by one event-loop pass (the call plus the repaint it schedules, as a
// signal from the engine gets it), and the event-loop pass alone.
//
// Around each click (the real page's in ui mode, a bare Qt window's button that does nothing in a
// "bare" child run once per round), the time the click call itself takes and the UI thread's longest
// stall over the 1000 ms after it (a 5 ms precise timer on the thread; "own" leaves out the time the
// thread waited for a CPU). An install that ends sooner is checked once those 1000 ms have passed.
//
// Needs an X server (run under xvfb-run -a) and nginx. Printed, one line per figure:
//   release files=<n> MiB=<size> chunk_KiB=<size>
//   run <i> <route> <ui|engine> wall_s=<s> cpu_s=<s> main_cpu_ms=<ms> check_ms=<ms>
//       download_ms=<ms> move_ms=<ms> finish_ms=<ms> idle_cpu_ms_per_s=<ms> progress_signals=<n>
//       progress_repeats=<n> page_progress_ms=<ms> check_signals=<n> page_check_ms=<ms>
//       manager_calls=<n> manager_ms=<ms> paints=<n> paint_ms=<ms> click_ms=<ms> click_stall_ms=<ms>
//       click_own_stall_ms=<ms> bg_first_loop_ms=<ms> bg_first_loop_cpu_ms=<ms>
//       click_slowest_event=<ms>@<ms after the click>:<receiver class>/<object name>/<event type>
//       The main thread's own CPU over the timed span. The steps' lengths: click (or check start) to
//       the check's result, to the download's end, to the move thread's success, to the end. The
//       process's CPU per second at rest just before.
//       The download manager's progress signals, those repeating the value and size text before
//       them, and the main-thread time of the handlers between two bracketing connections (in ui
//       mode the page's own progress handler); the same for the check's progress signal. The main-thread time
//       of the queued calls reaching the download manager with all they call, and of the widgets' paint
//       events. In ui mode with the background playing, the length and the process's CPU of its first
//       loop (every frame decoded), before the click and apart from the install's figures. The
//       longest event the UI thread handled in the 1000 ms after the click, when, and what it was.
//   run <i> bare click_ms=<ms> click_stall_ms=<ms> click_own_stall_ms=<ms>
//   preference update_median_ms=<ms> update_max_ms=<ms>
//       20 saves of a preference on the UI thread, a click apart (next to the disk load if any).
//   median <route> <ui|engine> (the same fields, medians)
//   median bare (the same fields, medians)
//   share <route> wall=<(ui-engine)/engine of the medians> cpu=<...> paired_wall=<median of the
//       rounds' shares> paired_cpu=<...> main_cpu=<(ui main thread - engine main thread)/engine cpu
//       of the medians> paired_main_cpu=<...> at_rest=<(ui - engine idle_cpu_ms_per_s) x engine
//       wall / engine cpu: the share the window takes at rest, the background playing, before the
//       install asks anything of it> engine_wall_s=<median> [short: the engine's install took less
//       than 5 s, too short for the share; raise --size-mib]
//       The main thread's figures leave out the download threads, whose CPU varies from run to run by
//       more than the page costs in a short install: they show what the window adds on its own
//       thread (where the page, its paints and the background's steps run).
//   progress <case> calls=<n> us_per_call=<wall> cpu_us_per_call=<cpu> paints=<n>
//       painted=<class:paint events,...>
//   load <1 min> <5 min> <15 min> (before and after)
// Options: --size-mib, --files, --chunk-kib, --runs, --routes, --modes, --calls, --timeout-s,
// --disk-load-mib, --background (playing by default: in ui installs the main window plays a
// 25-frames-a-second background at its size whose frames change everywhere, as for a user who has a
// busy one).
//
// The UI's share of an install long enough to measure (5 s and more on an 8-core machine with an
// NVMe disk; the share line says "short" when the install took less), as one command:
//   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" build-bench/bin/ld_bench_downhome
//       --size-mib 6144 --files 192 --runs 3 --calls 0          (one line)
// Exit code 0 when every run finished, 2 when some failed (said on their lines), 1 when nothing ran.

#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameListDiffManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdBenchBackground.h"
#include "LdBenchSupport.h"
#include "LdTestAnimateBg.h"
#include "LdTestLauncherConfig.h"
#include "LdTestModalAnswerer.h"
#include "LdTestNginx.h"
#include "LdTestPublisherCdn.h"
#include "LdTestRelease.h"
#include "LdTestScreenshot.h"
#include "LdTestTick.h"
#include "LdTestUiStallProbe.h"
#include "LdTestWait.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "Thread/LdGameFileMoveThreadV2.h"
#include "UiState/LdUIManager.h"
#include "Update/LdAccountManager.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/Game/LdStartupGame.h"
#include "Widget/Home/LdDownHomeWidget.h"
#include "Widget/Home/LdHomeBgAnimator.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdNewsHomeWidget.h"
#include "Widget/Home/LdScrollView.h"
#include "Widget/Home/LdStartupWiring.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kChildFlag[] = "--child";
constexpr char kVersion[] = "1";
constexpr int kReadyMs = 120000;

// What a child is told: mode (ui, engine or progress), route (chunk or whole), the server's root
// URL, the folder it serves, the time limit and the number of progress calls.
struct ChildArgs
{
    QString mode;
    QString route;
    QString baseUrl;
    QString served;
    int timeoutS = 600;
    int calls = 20000;
    // MiB written and synced over and over by a thread of the child around the click; 0: none.
    int diskLoadMib = 0;
    // The main window plays an animated background during the ui install.
    bool background = true;

    bool chunk() const { return route == QLatin1String("chunk"); }
    QString indexPath() const { return QStringLiteral("game/index_%1.json").arg(route); }
};

void say(const QString& line)
{
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

int childFailed(const QString& why)
{
    std::fprintf(stderr, "child: %s\n", qUtf8Printable(why));
    return 1;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// ---- the served release ----

QJsonObject indexFor(const LdTestRelease& release, const QStringList& cdnUrls, const QString& baseUrl,
                     bool chunk)
{
    QJsonObject root = QJsonDocument::fromJson(LdTestRelease::indexJson(release, cdnUrls)).object();
    root.insert("chunkDownloadSwitch", chunk ? 1 : 0);
    root.insert("resourcesGray", QJsonObject{{"graySwitch", 0}, {"grayUrl", baseUrl + "game/gray.json"}});
    root.insert("hashCacheCheckAccSwitch", 1);
    QJsonObject download;
    for (const char* key :
         {"dropNetworkError", "disabledCompressed", "dropWrongContentLength", "dropWrongContentEncoding"})
        download.insert(key, 0);
    root.insert("experiment", QJsonObject{{"download", download}});
    root.insert("checkExeIsRunning", 0);
    root.insert("keyFileCheckSwitch", 0);
    root.insert("keyFileCheckList", QJsonArray{QString(LdTestPublisherCdn::kGameProgram)});
    root.insert("RHIOptionSwitch", 0);
    root.insert("RHIOptionList", QJsonArray());
    QJsonObject section = root.value("default").toObject();
    section.insert("sampleHashSwitch", 1);
    root.insert("default", section);
    return root;
}

// The release under <served>/cdn (and the same files under cdn2), an index per route, and the
// launcher's own index; false with a message.
bool writeServed(const QString& served, const QString& baseUrl, int files, qint64 bytes, qint64 chunkBytes,
                 LdTestRelease& release, QString* error)
{
    release.version = QString::fromLatin1(kVersion);
    release.root = served + "/cdn";
    release.chunkSize = chunkBytes;
    release.files = LdBench::spreadLayout(files, bytes, 4141);
    release.files.append({QString(LdTestPublisherCdn::kGameProgram), 64 * 1024, 7, {}});
    if (!QDir().mkpath(release.root) || !release.write(error))
        return false;
    if (!QFile::link(release.root, served + "/cdn2")) {
        *error = "cannot link cdn2";
        return false;
    }
    const QStringList cdnUrls{baseUrl + "cdn/", baseUrl + "cdn2/"};
    for (const bool chunk : {true, false}) {
        const QString path = QStringLiteral("%1/game/index_%2.json").arg(served, chunk ? "chunk" : "whole");
        if (!writeFile(path, QJsonDocument(indexFor(release, cdnUrls, baseUrl, chunk)).toJson())) {
            *error = "cannot write " + path;
            return false;
        }
    }
    if (!writeFile(served + "/launcher/index.json", "{}")) {
        *error = "cannot write the launcher index";
        return false;
    }
    return true;
}

// ---- child side ----

// What the program's start does before its window, with every address on the loopback server.
bool prepareProcess(const ChildArgs& args, QString* error)
{
    const QString index = args.baseUrl + args.indexPath();
    LdTestLauncherConfig config = LdTestLauncherConfig::allAt(args.baseUrl + "none.json");
    // The window's home page as a user has it, its news feed and banners included: a publisher of
    // its own for this child, beside the release (its small game goes unused).
    const bool ui = args.mode == QLatin1String("ui");
    const QString publisherFolder = QStringLiteral("pub-%1").arg(QCoreApplication::applicationPid());
    const QString publisherUrl = args.baseUrl + publisherFolder + "/";
    config.game(index).update(ui ? publisherUrl + LdTestPublisherCdn::launcherIndexPath()
                                 : args.baseUrl + "launcher/index.json");
    if (!config.write(LdSystem::instance()->getGameCachePath(), error))
        return false;
    if (!LdAppInfo::instance()->isTestEnv()) {
        *error = "the configuration was not taken";
        return false;
    }
    if (ui) {
        LdTestPublisherCdn::Switches switches;
        switches.homeFeeds = true;
        LdTestPublisherCdn publisher(args.served + "/" + publisherFolder);
        if (!publisher.write(publisherUrl, switches, error))
            return false;
        // As the program's start: the UI language, which picks the news feed.
        LdlanguageManager::instance()->initAndCheckSupportLanguageCode();
    }
    LdAppInfo::instance()->initResourceUrls("zh-hans");
    LdGameStartManager::createInstance(nullptr);
    LdAccountManager::createInstance(nullptr);
    LdChunkDownloadManager* chunk = LdChunkDownloadManager::Instance();
    QString chunkRoot = LdSystem::instance()->getGameCachePath();
    chunk->Init(chunkRoot, LdAppInfo::instance()->isIgnoreDiffDownload(),
                LdAppInfo::instance()->getSpeedTimeMsec() / 1000);
    LdStartupWiring::applyStoredPreferences(LdFilePreference::instance(), chunk);
    LdGameFileManager::instance();
    return true;
}

// The game index and the resource lists are in (as the start-download panel needs them).
bool listsReady(const ChildArgs& args)
{
    return LdGameFileDataManager::instance()->getRemoteVersion() == QLatin1String(kVersion) &&
           LdGameFileManager::instance()->getRemoteTotalSize() > 0 &&
           (!args.chunk() || LdChunkDownloadManager::Instance()->IsResourceDataReady());
}

// Runs the event loop for ms (start-up work settles before the timed span).
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Every file of the release lies under folder with its listed MD5; empty when so, else what is not.
QString checkInstalled(const ChildArgs& args, const QString& folder)
{
    QVector<LdBench::ListedFile> files;
    QString error;
    if (!LdBench::readRelease(args.served + "/cdn", QString::fromLatin1(kVersion), files, nullptr, &error))
        return error;
    QStringList paths;
    for (const LdBench::ListedFile& file : files)
        paths.append(LdBench::underFolder(folder, file.dest));
    const QStringList md5s = LdBench::md5OfFiles(paths);
    for (int i = 0; i < files.size(); ++i) {
        if (md5s.at(i) != files.at(i).md5)
            return "wrong or missing " + files.at(i).dest;
    }
    return QString();
}

// The child's application. While on, it times on the main thread the queued calls that reach the
// download manager (the engine's progress, and whatever the manager then calls: in ui mode the
// page's progress handler) and the widgets' paint events.
class TimingApplication : public QApplication
{
public:
    using QApplication::QApplication;

    void startTiming(QObject* progressReceiver)
    {
        m_progressReceiver = progressReceiver;
        progressNs = paintNs = 0;
        progressCalls = paints = 0;
    }
    void stopTiming() { m_progressReceiver = nullptr; }

    // "manager_calls=.. manager_ms=.. paints=.. paint_ms=..".
    QString text() const
    {
        return QStringLiteral("manager_calls=%1 manager_ms=%2 paints=%3 paint_ms=%4")
            .arg(progressCalls)
            .arg(double(progressNs) / 1e6, 0, 'f', 1)
            .arg(paints)
            .arg(double(paintNs) / 1e6, 0, 'f', 1);
    }

    // From now on, the longest event the main thread handles (outermost only), and what it was.
    void watchSlowest()
    {
        m_slowestClock.start();
        m_slowestNs = 0;
        m_slowest.clear();
        m_bWatchSlowest = true;
    }
    // "<ms>@<ms after watchSlowest>:<receiver class>/<object name>/<event type>".
    QString slowest()
    {
        m_bWatchSlowest = false;
        return m_slowest.isEmpty() ? QStringLiteral("none") : m_slowest;
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_bWatchSlowest && m_dispatchDepth == 0 && QThread::currentThread() == thread()) {
            const qint64 at = m_slowestClock.nsecsElapsed();
            ++m_dispatchDepth;
            const bool result = notify(receiver, event);
            --m_dispatchDepth;
            const qint64 ns = m_slowestClock.nsecsElapsed() - at;
            if (ns > m_slowestNs && m_bWatchSlowest) {
                m_slowestNs = ns;
                m_slowest =
                    QStringLiteral("%1@%2:%3/%4/%5")
                        .arg(double(ns) / 1e6, 0, 'f', 1)
                        .arg(double(at) / 1e6, 0, 'f', 0)
                        .arg(QString::fromLatin1(receiver->metaObject()->className()), receiver->objectName())
                        .arg(int(event->type()));
            }
            return result;
        }
        if (!m_progressReceiver || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const bool progress = event->type() == QEvent::MetaCall && receiver == m_progressReceiver;
        const bool paint = event->type() == QEvent::Paint && m_paintDepth == 0;
        if (!progress && !paint)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        if (paint)
            ++m_paintDepth;
        const bool result = QApplication::notify(receiver, event);
        if (paint) {
            --m_paintDepth;
            ++paints;
            paintNs += timer.nsecsElapsed();
        } else {
            ++progressCalls;
            progressNs += timer.nsecsElapsed();
        }
        return result;
    }

    qint64 progressNs = 0;
    qint64 paintNs = 0;
    int progressCalls = 0;
    int paints = 0;

private:
    QObject* m_progressReceiver = nullptr;
    int m_paintDepth = 0;
    bool m_bWatchSlowest = false;
    int m_dispatchDepth = 0;
    QElapsedTimer m_slowestClock;
    qint64 m_slowestNs = 0;
    QString m_slowest;
};

TimingApplication* timingApp()
{
    return static_cast<TimingApplication*>(QCoreApplication::instance());
}

struct Span
{
    QElapsedTimer wall;
    double cpu0 = 0;
    double mainCpu0 = 0;
    double wallS = -1;
    double cpuS = -1;
    // The main thread's own part of cpuS.
    double mainCpuS = -1;

    void start(QObject* progressReceiver = nullptr)
    {
        if (progressReceiver)
            timingApp()->startTiming(progressReceiver);
        cpu0 = LdBench::selfCpuSeconds();
        mainCpu0 = LdBench::mainThreadCpuSeconds();
        wall.start();
    }
    void stop()
    {
        if (wallS >= 0)
            return;
        wallS = double(wall.nsecsElapsed()) / 1e9;
        cpuS = LdBench::selfCpuSeconds() - cpu0;
        mainCpuS = LdBench::mainThreadCpuSeconds() - mainCpu0;
        timingApp()->stopTiming();
    }
    bool ended() const { return wallS >= 0; }
};

// Plays a signed animated background of 100 frames at 25 a second, at the window's size, whose
// frames change everywhere (LdBenchBackground), as a user with a busy downloaded background sees it
// during the install. Returns once its first loop has ended (the frames the player keeps are
// decoded then; the others are decoded on every loop); firstLoop spans that loop alone, from the
// folder's load on.
bool playBackground(LdHomeWidget* window, const QTemporaryDir& dir, Span& firstLoop)
{
    if (!dir.isValid())
        return false;
    constexpr int kRate = 25;
    constexpr int kSeconds = 4;
    const QString folder = dir.path() + "/bg";
    const QString key = dir.path() + "/public.pem";
    const QSize size = window->backgroundLabel()->size() * window->backgroundLabel()->devicePixelRatioF();
    if (LdBenchBackground::write(folder, key, size, kRate, kSeconds) < 0)
        return false;
    LdHomeBgAnimator::setPublicKeyPathForTest(key);
    firstLoop.start();
    window->handleStartUpAnimationBgRes(folder, kSeconds, kRate);
    const LdHomeBgAnimator* animator = window->bgAnimator();
    if (!animator || !animator->isPlaying())
        return false;
    const bool looped = ldWaitUntil([animator] { return animator->decodes() >= animator->totalFrames(); },
                                    kSeconds * 1000 * 10);
    firstLoop.stop();
    return looped && animator->isPlaying();
}

// When each step of the install ended, in ms from the span's start; written from the threads that
// emit the steps' signals (direct connections), read once the span has ended.
struct Steps
{
    const QElapsedTimer* wall = nullptr;
    std::atomic<qint64> checked{-1};
    std::atomic<qint64> downloaded{-1};
    std::atomic<qint64> moved{-1};

    static void mark(const QElapsedTimer* timer, std::atomic<qint64>& step)
    {
        if (!timer->isValid())
            return;
        qint64 unset = -1;
        step.compare_exchange_strong(unset, timer->nsecsElapsed() / 1000);
    }

    // Watches the check's and the download's ends of either route.
    void watch(QObject* context)
    {
        const auto check = [this] { mark(wall, checked); };
        QObject::connect(LdGameFileManager::instance(), &LdGameFileManager::checkGameFilesResult, context,
                         check, Qt::DirectConnection);
        QObject::connect(LdChunkDownloadManager::Instance(), &LdChunkDownloadManager::SignalCheckFinished,
                         context, check, Qt::DirectConnection);
        QObject::connect(
            LdGameDownManager::instance(), &LdGameDownManager::downloadFilesDone, context,
            [this] { mark(wall, downloaded); }, Qt::DirectConnection);
    }

    void watchMove(LdGameFileMoveThreadV2* thread)
    {
        QObject::connect(
            thread, &LdGameFileMoveThreadV2::SignalMoveSucceed, thread, [this] { mark(wall, moved); },
            Qt::DirectConnection);
    }

    // "check_ms=.. download_ms=.. move_ms=.. finish_ms=..": each step's own length.
    QString text(double endS) const
    {
        const double c = double(checked.load()) / 1000, d = double(downloaded.load()) / 1000,
                     m = double(moved.load()) / 1000, e = endS * 1000;
        return QStringLiteral("check_ms=%1 download_ms=%2 move_ms=%3 finish_ms=%4")
            .arg(c, 0, 'f', 1)
            .arg(d - c, 0, 'f', 1)
            .arg(m - d, 0, 'f', 1)
            .arg(e - m, 0, 'f', 1);
    }
};

// Runs the event loop until span has ended, a problem is set or the limit has passed.
bool waitForEnd(const Span& span, const QString& problem, int timeoutS)
{
    return ldWaitUntil([&] { return span.ended() || !problem.isEmpty(); }, timeoutS * 1000) && span.ended();
}

// Brackets every handler of the download manager's progress signal that was connected between
// its two connections (direct calls, in connection order): in ui mode the page's handler.
class ProgressClock
{
public:
    void connectFirst(QObject* context)
    {
        QObject::connect(LdGameDownManager::instance(), &LdGameDownManager::updateDownloadUISpeed, context,
                         [this](float value, const QString&, const QString&, const QString& size) {
                             if (!m_bOn)
                                 return;
                             if (value == m_fLast && size == m_strLast)
                                 ++repeats;
                             m_fLast = value;
                             m_strLast = size;
                             m_begin.start();
                         });
    }
    void connectLast(QObject* context)
    {
        QObject::connect(LdGameDownManager::instance(), &LdGameDownManager::updateDownloadUISpeed, context,
                         [this] {
                             if (!m_bOn)
                                 return;
                             ++signals_;
                             ns += m_begin.nsecsElapsed();
                         });
    }
    // The same for the check's progress signal.
    void connectCheckFirst(QObject* context)
    {
        QObject::connect(LdGameDownManager::instance(), &LdGameDownManager::updateCheckFilesProgressSignal,
                         context, [this] {
                             if (m_bOn)
                                 m_checkBegin.start();
                         });
    }
    void connectCheckLast(QObject* context)
    {
        QObject::connect(LdGameDownManager::instance(), &LdGameDownManager::updateCheckFilesProgressSignal,
                         context, [this] {
                             if (!m_bOn)
                                 return;
                             ++checkSignals;
                             checkNs += m_checkBegin.nsecsElapsed();
                         });
    }
    void setOn(bool on) { m_bOn = on; }

    // "progress_signals=.. progress_repeats=.. page_progress_ms=.. check_signals=.. page_check_ms=..".
    QString text() const
    {
        return QStringLiteral("progress_signals=%1 progress_repeats=%2 page_progress_ms=%3 check_signals=%4 "
                              "page_check_ms=%5")
            .arg(signals_)
            .arg(repeats)
            .arg(double(ns) / 1e6, 0, 'f', 1)
            .arg(checkSignals)
            .arg(double(checkNs) / 1e6, 0, 'f', 1);
    }

    int signals_ = 0;
    // Signals whose value and size text are those of the one before (a speed or time change).
    int repeats = 0;
    qint64 ns = 0;
    int checkSignals = 0;
    qint64 checkNs = 0;

private:
    bool m_bOn = false;
    float m_fLast = -1;
    QString m_strLast;
    QElapsedTimer m_begin;
    QElapsedTimer m_checkBegin;
};

// Keeps the disk busy while it lives: writes a file of the given size in 1 MiB blocks and syncs it
// every 8 MiB, over and over, next to the test's files.
class DiskLoad
{
public:
    DiskLoad(const QString& folder, int mib) : m_strPath(folder + "/ld_bench_disk_load.bin")
    {
        if (mib <= 0)
            return;
        m_thread = std::thread([this, mib] {
            QFile file(m_strPath);
            if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
                return;
            const QByteArray block(1024 * 1024, 'l');
            while (!m_bStop.load()) {
                file.seek(0);
                for (int i = 0; i < mib && !m_bStop.load(); ++i) {
                    file.write(block);
                    if (i % 8 == 7) {
                        file.flush();
                        ::fdatasync(file.handle());
                    }
                }
            }
        });
        // Under way before the click.
        settle(500);
    }
    ~DiskLoad()
    {
        m_bStop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        QFile::remove(m_strPath);
    }

private:
    const QString m_strPath;
    std::atomic_bool m_bStop{false};
    std::thread m_thread;
};

// The click call's own time and the UI thread's longest stall over the kWindowMs after it.
class ClickStall
{
public:
    static constexpr int kWindowMs = 1000;

    void clickAndWatch(QWidget* button)
    {
        m_probe.start();
        timingApp()->watchSlowest();
        QElapsedTimer call;
        call.start();
        QTest::mouseClick(button, Qt::LeftButton);
        m_dClickMs = double(call.nsecsElapsed()) / 1e6;
        QTimer::singleShot(kWindowMs, &m_probe, [this] {
            m_probe.stop();
            m_strSlowest = timingApp()->slowest();
            m_bWindowOver = true;
        });
    }
    // The kWindowMs after the click have passed (the probe has stopped by itself).
    bool windowOver() const { return m_bWindowOver; }
    // After the window (the caller's run lasts longer); stops the probe in any case.
    QString text()
    {
        m_probe.stop();
        if (m_strSlowest.isEmpty())
            m_strSlowest = timingApp()->slowest();
        return QStringLiteral("click_ms=%1 click_stall_ms=%2 click_own_stall_ms=%3 click_slowest_event=%4")
            .arg(m_dClickMs, 0, 'f', 1)
            .arg(m_probe.longestGapMs())
            .arg(m_probe.longestOwnGapMs())
            .arg(m_strSlowest);
    }

private:
    LdTestUiStallProbe m_probe;
    QString m_strSlowest;
    double m_dClickMs = 0;
    bool m_bWindowOver = false;
};

// The floor of the click figures: a window of the launcher's size with a button that does nothing.
int runBare(const ChildArgs& args)
{
    QWidget window;
    window.setFixedSize(1280, 760);
    auto* button = new QPushButton(QString::fromUtf8("下载游戏"), &window);
    button->setGeometry(900, 620, 220, 64);
    if (!LdTestScreenshot::showAndWait(&window))
        return childFailed("the window did not show");
    settle(1000);
    QTemporaryDir scratch(QDir::tempPath() + "/ld_bench_bare-XXXXXX");
    DiskLoad load(scratch.path(), args.diskLoadMib);
    ClickStall click;
    click.clickAndWatch(button);
    settle(ClickStall::kWindowMs + 200);
    say(QStringLiteral("result %1").arg(click.text()));
    return 0;
}

// The UI thread's cost of saving a preference: 20 changes of the install folder a click apart (each
// one its own write), timed call by call on this thread, next to the disk load if any.
int runPreference(const ChildArgs& args)
{
    QTemporaryDir scratch(QDir::tempPath() + "/ld_bench_pref-XXXXXX");
    if (!scratch.isValid())
        return childFailed("no scratch folder");
    DiskLoad load(scratch.path(), args.diskLoadMib);
    QVector<double> calls;
    {
        LdFilePreference store(scratch.path());
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer call;
            call.start();
            if (store.update(QStringLiteral("installDirPath"),
                             QStringLiteral("/games/Glimmer Reach %1").arg(i)) != 0)
                return childFailed("update failed");
            calls.append(double(call.nsecsElapsed()) / 1e6);
            settle(150);
        }
    }
    std::sort(calls.begin(), calls.end());
    say(QStringLiteral("result update_median_ms=%1 update_max_ms=%2")
            .arg(calls.at(calls.size() / 2), 0, 'f', 2)
            .arg(calls.last(), 0, 'f', 2));
    return 0;
}

int runUi(const ChildArgs& args)
{
    QString problem;
    if (!prepareProcess(args, &problem))
        return childFailed(problem);
    // The click's debounce clock.
    LdTestTick tick(100000);
    // No dialog is expected on this road: one that shows is rejected and ends the run.
    LdTestModalAnswerer answers;
    QObject context;
    // The steps' ends are taken before the page's own handlers of the same signals run.
    Span span;
    Steps steps;
    steps.wall = &span.wall;
    steps.watch(&context);
    ProgressClock clock;
    clock.connectFirst(&context);
    clock.connectCheckFirst(&context);
    auto window = std::make_unique<LdHomeWidget>();
    clock.connectLast(&context);
    clock.connectCheckLast(&context);
    if (!LdTestScreenshot::showAndWait(window.get()))
        return childFailed("the window did not show");
    window->adjustDPIChange(QRect());
    LdDownHomeWidget* page = window->getHomeMainWidget()->page<LdDownHomeWidget>();
    LdStartDownloadGame* start = page->startDownloadPanel();
    if (!ldWaitUntil(
            [&] { return start->isVisible() && start->latestVersion() == kVersion && listsReady(args); },
            kReadyMs))
        return childFailed("the start-download panel is not ready");
    // The news page shows its banners, as it does for a user by the time they click.
    auto* news = window->getHomeMainWidget()->findChild<LdNewsHomeWidget*>();
    if (!news ||
        !ldWaitUntil([news] { return news->carousel() && news->carousel()->pageCount() >= 3; }, kReadyMs))
        return childFailed("the news page did not load");
    // The background's first loop is a cost of its own, once per animation: it is taken apart from
    // the install's, which then sees the background as it plays from then on.
    QTemporaryDir backgroundDir;
    Span firstLoop;
    if (args.background && !playBackground(window.get(), backgroundDir, firstLoop))
        return childFailed("the background does not play");
    // What the process spends at rest, for comparison with the install.
    Span idle;
    idle.start();
    settle(1000);
    idle.stop();

    // Raised by the page right after it has shown the start-game panel for the moved files.
    QObject::connect(LdGameFileDataManager::instance(),
                     &LdGameFileDataManager::showRepairMoveFileResultTipsDlgSignal, &context, [&](bool ok) {
                         if (ok) {
                             span.stop();
                             clock.setOn(false);
                         }
                     });
    page->setMoveThreadHook([&](LdGameFileMoveThreadV2* thread) { steps.watchMove(thread); });
    QPushButton* button = start->findChild<QPushButton*>("downloadButton");
    if (!button || !button->isEnabled())
        return childFailed("no download button");
    tick.advance(1500);
    clock.setOn(true);
    std::unique_ptr<DiskLoad> load =
        std::make_unique<DiskLoad>(LdSystem::instance()->getGameCachePath(), args.diskLoadMib);
    span.start(LdGameDownManager::instance());
    ClickStall click;
    click.clickAndWatch(button);
    // The load ends with the click's window: the install itself is measured without it.
    QTimer::singleShot(ClickStall::kWindowMs + 50, &context, [&load] { load.reset(); });
    const bool ended =
        ldWaitUntil([&] { return span.ended() || !answers.problems().isEmpty(); }, args.timeoutS * 1000);
    if (!ended || !span.ended())
        return childFailed("no install: " + answers.problems().join(", "));
    // An install shorter than the click's window: the checks below block this thread, and are no
    // part of what the click costs.
    if (!ldWaitUntil([&] { return click.windowOver(); }, ClickStall::kWindowMs * 10))
        return childFailed("the click's window did not close");
    load.reset();
    LdStartupGame* startup = page->startupPanel();
    if (!startup->isVisible() || startup->isUpdateMode() ||
        LdGameFileManager::instance()->getLocalVersion() != QLatin1String(kVersion))
        return childFailed("the start-game panel does not show the installed version");
    const QString wrong = checkInstalled(args, LdGameFileManager::instance()->getInstallDirectory());
    if (!wrong.isEmpty())
        return childFailed(wrong);
    const QString background = firstLoop.ended()
                                   ? QStringLiteral(" bg_first_loop_ms=%1 bg_first_loop_cpu_ms=%2")
                                         .arg(firstLoop.wallS * 1000, 0, 'f', 1)
                                         .arg(firstLoop.cpuS * 1000, 0, 'f', 1)
                                   : QString();
    say(QStringLiteral("result wall_s=%1 cpu_s=%2 main_cpu_ms=%9 %3 %4 idle_cpu_ms_per_s=%5 %6 %7%8")
            .arg(span.wallS, 0, 'f', 3)
            .arg(span.cpuS, 0, 'f', 3)
            .arg(clock.text())
            .arg(steps.text(span.wallS))
            .arg(idle.cpuS * 1000 / idle.wallS, 0, 'f', 1)
            .arg(timingApp()->text())
            .arg(click.text())
            .arg(background)
            .arg(span.mainCpuS * 1000, 0, 'f', 1));
    // The completion toast and the page's timers end with the window.
    window.reset();
    LdGameRequestManager::instance()->stopRequests();
    return 0;
}

// The page's service calls for a first install from the default folder, without its widgets.
class EngineInstall : public QObject
{
public:
    EngineInstall(const ChildArgs& args, Span& span, Steps& steps)
        : m_args(args), m_span(span), m_steps(steps)
    {
        LdGameFileManager* files = LdGameFileManager::instance();
        LdChunkDownloadManager* chunk = LdChunkDownloadManager::Instance();
        LdGameDownManager* down = LdGameDownManager::instance();
        connect(files, &LdGameFileManager::checkGameFilesResult, this, &EngineInstall::checked);
        connect(chunk, &LdChunkDownloadManager::SignalCheckFinished, this,
                [this](qlonglong, bool needDownload, bool spaceEnough) {
                    LdGameFileDataManager* data = LdGameFileDataManager::instance();
                    data->createDownloadEventId();
                    LdGameDownManager::instance()->setCheckNeedDownload(needDownload);
                    data->readHistoryFilesConfig(false);
                    LdGameListDiffManager::instance()->exportIgnoreDiffListFile(false);
                    if (!spaceEnough) {
                        problem = "not enough space";
                        return;
                    }
                    checked(needDownload);
                    emit LdGameFileManager::instance()->checkGameFinished();
                });
        connect(chunk, &LdChunkDownloadManager::SignalChunkDownCriticalErrorOccur, this,
                [this](int code, const QString& text) {
                    problem = QStringLiteral("critical %1 %2").arg(code).arg(text);
                });
        connect(LdUIManager::getInstance(), &LdUIManager::SignalGameFileCheckingAborted, this,
                [this] { problem = "check aborted"; });
        connect(down, &LdGameDownManager::downloadFilesDone, this, &EngineInstall::downloaded);
    }

    ~EngineInstall() override
    {
        if (m_move) {
            m_move->wait();
            delete m_move;
        }
    }

    void start()
    {
        LdGameFileManager::instance()->setInstallDirectory(folder());
        QDir().mkpath(folder());
        const int error = LdGameFileDataManager::instance()->checkGameFileModes(
            false, LdGameFileDataManager::LD_GAME_CHECK_FROM_START);
        if (error != 0)
            problem = QStringLiteral("the check did not start: %1").arg(error);
    }

    static QString folder()
    {
        return LdSystem::instance()->getAppDirPath() + "/" + LdStartDownloadGame::kGameFolderName;
    }

    QString problem;

private:
    void checked(bool needDownload)
    {
        if (!needDownload) {
            problem = "nothing to download";
            return;
        }
        LdUIManager::getInstance()->setHomeState(LdUIManager::HomeStartDownload);
        LdGameDownManager::instance()->startDownload(false, false);
    }

    void downloaded()
    {
        if (m_downloaded)
            return;
        m_downloaded = true;
        if (!m_args.chunk()) {
            const int left = LdGameFileDataManager::instance()->getModeFileNumber();
            if (left >= 1) {
                problem = QStringLiteral("%1 files left").arg(left);
                return;
            }
            LdGameDownManager::instance()->stopDownloadInfoTimer();
        }
        m_move = new LdGameFileMoveThreadV2(LdGameFileDataManager::LD_GAME_CHECK_FROM_START);
        if (m_move->setBasePath(LdGameFileManager::instance()->getInstallDirectory()) != 0) {
            problem = "no base path";
            return;
        }
        connect(m_move, &LdGameFileMoveThreadV2::SignalMoveErrorOccurred, this,
                [this](const QString& result, const QList<QMap<QString, QString>>&, bool) {
                    problem = "move failed: " + result;
                });
        connect(m_move, &LdGameFileMoveThreadV2::SignalMoveSucceed, this, &EngineInstall::moved);
        m_steps.watchMove(m_move);
        m_move->start(QThread::InheritPriority);
    }

    void moved()
    {
        LdGameFileDataManager* data = LdGameFileDataManager::instance();
        QFile::remove(data->getPreDownloadVersionFilePath());
        LdFilePreference::instance()->remove(QStringLiteral("preDownloadVersion"));
        data->writeCurrentFilesConfig(false);
        LdGameFileCheckCachedManager::instance()->clearAllCheckItems();
        LdGameFileCheckCachedManager::instance()->removeLocalCachedCheckFileAndRepairCheckFile();
        LdChunkDownloadManager::Instance()->ResetCheckCache();
        data->resetGameAddressPath();
        data->clearValidCDNList();
        LdGameFileManager::instance()->updateGameConfigInfo();
        m_span.stop();
    }

    const ChildArgs& m_args;
    Span& m_span;
    Steps& m_steps;
    LdGameFileMoveThreadV2* m_move = nullptr;
    bool m_downloaded = false;
};

int runEngine(const ChildArgs& args)
{
    QString problem;
    if (!prepareProcess(args, &problem))
        return childFailed(problem);
    const int requested =
        LdGameRequestManager::instance()->requestGameConfigData(LdGameRequestManager::FromNormal);
    if (requested != 0)
        return childFailed(QStringLiteral("the index request did not start: %1").arg(requested));
    if (!ldWaitUntil([&] { return listsReady(args); }, kReadyMs))
        return childFailed("the lists are not in");
    // What the process spends at rest, for comparison with the install.
    Span idle;
    idle.start();
    settle(1000);
    idle.stop();

    Span span;
    int rc = 0;
    {
        Steps steps;
        steps.wall = &span.wall;
        QObject context;
        steps.watch(&context);
        ProgressClock clock;
        clock.connectFirst(&context);
        clock.connectCheckFirst(&context);
        EngineInstall install(args, span, steps);
        clock.connectLast(&context);
        clock.connectCheckLast(&context);
        clock.setOn(true);
        span.start(LdGameDownManager::instance());
        install.start();
        if (!waitForEnd(span, install.problem, args.timeoutS))
            return childFailed("no install: " + install.problem);
        if (LdGameFileManager::instance()->getLocalVersion() != QLatin1String(kVersion))
            return childFailed("the version was not committed");
        const QString wrong = checkInstalled(args, EngineInstall::folder());
        if (!wrong.isEmpty())
            return childFailed(wrong);
        clock.setOn(false);
        say(QStringLiteral("result wall_s=%1 cpu_s=%2 main_cpu_ms=%7 %3 %4 idle_cpu_ms_per_s=%5 %6")
                .arg(span.wallS, 0, 'f', 3)
                .arg(span.cpuS, 0, 'f', 3)
                .arg(clock.text())
                .arg(steps.text(span.wallS))
                .arg(idle.cpuS * 1000 / idle.wallS, 0, 'f', 1)
                .arg(timingApp()->text())
                .arg(span.mainCpuS * 1000, 0, 'f', 1));
    }
    LdGameRequestManager::instance()->stopRequests();
    return rc;
}

// Counts paint events of every widget while on.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    QMap<QString, int> byClass;

    void clear()
    {
        paints = 0;
        byClass.clear();
    }
    // "Class:count,..." most painted first.
    QString classText() const
    {
        QList<QPair<int, QString>> counts;
        for (auto it = byClass.constBegin(); it != byClass.constEnd(); ++it)
            counts.append({it.value(), it.key()});
        std::sort(counts.begin(), counts.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        QStringList parts;
        for (const auto& count : counts)
            parts.append(QStringLiteral("%1:%2").arg(count.second).arg(count.first));
        return parts.join(QLatin1Char(','));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            ++byClass[QString::fromLatin1(watched->metaObject()->className())];
        }
        return QObject::eventFilter(watched, event);
    }
};

int runProgress(const ChildArgs& args)
{
    QString problem;
    if (!prepareProcess(args, &problem))
        return childFailed(problem);
    LdTestModalAnswerer answers;
    auto window = std::make_unique<LdHomeWidget>();
    if (!LdTestScreenshot::showAndWait(window.get()))
        return childFailed("the window did not show");
    window->adjustDPIChange(QRect());
    LdDownHomeWidget* page = window->getHomeMainWidget()->page<LdDownHomeWidget>();
    if (!ldWaitUntil([&] { return page->startDownloadPanel()->isVisible() && listsReady(args); }, kReadyMs))
        return childFailed("the start-download panel is not ready");
    page->showDownloadPanel();
    if (!ldWaitUntil([&] { return page->downloadPanel()->isVisible(); }, 10000))
        return childFailed("the download panel did not show");
    settle(1000);

    const QString total = QStringLiteral("128.00MB");
    const QStringList speeds{QStringLiteral("12.34MB/s"), QStringLiteral("11.02MB/s"),
                             QStringLiteral("987.65KB/s")};
    const QStringList lefts{QStringLiteral("00:01:23"), QStringLiteral("00:01:22"),
                            QStringLiteral("00:01:21")};
    // Values as an install reports them: small forward steps with changing texts, over the whole
    // range (so the 10105 steps are crossed as often as in a real run of that many updates).
    const auto call = [&](int i, int n) {
        const float value = float(100.0 * double(i) / double(n));
        const QString size = QStringLiteral("%1MB/%2").arg(double(value) * 1.28, 0, 'f', 2).arg(total);
        page->onDownloadProgress(value, speeds.at(i % 3), lefts.at(i % 3), size);
    };
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    const auto measure = [&](const char* name, bool withCall, bool withLoop) {
        const int n = args.calls;
        LdDownHomeWidget::setLastProgressStepForTest(-1);
        counter.clear();
        const double cpu0 = LdBench::selfCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < n; ++i) {
            if (withCall)
                call(i, n);
            if (withLoop)
                QCoreApplication::processEvents();
        }
        const double wallUs = double(wall.nsecsElapsed()) / 1e3 / n;
        const double cpuUs = (LdBench::selfCpuSeconds() - cpu0) * 1e6 / n;
        const int paints = counter.paints;
        const QString painted = counter.classText();
        // What the calls left scheduled is painted before the next case.
        QCoreApplication::processEvents();
        say(QStringLiteral("progress %1 calls=%2 us_per_call=%3 cpu_us_per_call=%4 paints=%5 painted=%6")
                .arg(QLatin1String(name))
                .arg(n)
                .arg(wallUs, 0, 'f', 2)
                .arg(cpuUs, 0, 'f', 2)
                .arg(paints)
                .arg(painted));
    };
    measure("call_only", true, false);
    measure("call_then_event_loop", true, true);
    measure("event_loop_only", false, true);
    qApp->removeEventFilter(&counter);
    window.reset();
    LdGameRequestManager::instance()->stopRequests();
    return 0;
}

int runChild(const QStringList& list)
{
    ChildArgs args;
    args.mode = list.value(0);
    args.route = list.value(1);
    args.baseUrl = list.value(2);
    args.served = list.value(3);
    args.timeoutS = list.value(4).toInt();
    args.calls = list.value(5).toInt();
    args.diskLoadMib = list.value(6).toInt();
    args.background = list.value(7) != QLatin1String("still");
    if (args.mode == QLatin1String("ui"))
        return runUi(args);
    if (args.mode == QLatin1String("engine"))
        return runEngine(args);
    if (args.mode == QLatin1String("progress"))
        return runProgress(args);
    if (args.mode == QLatin1String("bare"))
        return runBare(args);
    if (args.mode == QLatin1String("preference"))
        return runPreference(args);
    return childFailed("unknown mode " + args.mode);
}

// ---- parent side ----

constexpr int kDetails = 20;
// clang-format off
const char* const kDetailNames[kDetails] = {
    "main_cpu_ms",      "check_ms",           "download_ms",      "move_ms",       "finish_ms",
    "idle_cpu_ms_per_s", "progress_signals",  "progress_repeats", "page_progress_ms", "check_signals",
    "page_check_ms",    "manager_calls",      "manager_ms",       "paints",        "paint_ms",
    "click_ms",         "click_stall_ms",     "click_own_stall_ms", "bg_first_loop_ms",
    "bg_first_loop_cpu_ms"};
// clang-format on
// Index of idle_cpu_ms_per_s above.
constexpr int kIdleCpuDetail = 5;
// An install shorter than this gives a share that the start and end of the window's work swamp.
constexpr double kShareLeastWallS = 5.0;
const char* const kClickNames[3] = {"click_ms", "click_stall_ms", "click_own_stall_ms"};

struct RunResult
{
    bool ok = false;
    double wallS = 0;
    double cpuS = 0;
    double detail[kDetails] = {};
    QString failure;
};

QString loadText()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("n/a");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Software painting only, and no session bus for the accessibility bridge to wait on.
    if (!env.contains("QT_XCB_GL_INTEGRATION"))
        env.insert("QT_XCB_GL_INTEGRATION", "none");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ld-bench-session-bus");
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

QStringList runChildProcess(const QStringList& childArgs, int timeoutS, QString* failure)
{
    QProcess child;
    child.setProcessEnvironment(childEnvironment());
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList{kChildFlag} + childArgs);
    if (!child.waitForStarted(20000)) {
        *failure = "did not start";
        return {};
    }
    if (!child.waitForFinished((timeoutS + 300) * 1000)) {
        child.kill();
        child.waitForFinished(10000);
        *failure = "timed out";
        return {};
    }
    const QStringList lines =
        QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        const QStringList errors =
            QString::fromUtf8(child.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList said;
        for (const QString& line : errors) {
            if (line.startsWith(QLatin1String("child:")))
                said.append(line);
        }
        *failure = QStringLiteral("exit %1 %2").arg(child.exitCode()).arg(said.join(QLatin1String("; ")));
    }
    return lines;
}

// The text after "key=" in line; empty when absent.
QString textOf(const QString& line, const QString& key)
{
    for (const QString& part : line.split(QLatin1Char(' '))) {
        if (part.startsWith(key + "="))
            return part.mid(key.size() + 1);
    }
    return QString();
}

double fieldOf(const QString& line, const QString& key)
{
    for (const QString& part : line.split(QLatin1Char(' '))) {
        if (part.startsWith(key + "="))
            return part.mid(key.size() + 1).toDouble();
    }
    return -1;
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

QString percent(double ui, double engine)
{
    return engine > 0 ? QString::number((ui - engine) / engine * 100.0, 'f', 1) + "%" : QStringLiteral("n/a");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], kChildFlag) == 0) {
        TimingApplication app(argc, argv);
        const int rc = runChild(app.arguments().mid(2));
        if (LdLog::isCreated())
            LdLog::instance()->stop();
        return rc;
    }

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "A first install by clicks in the main window against the same install through the game-file "
        "services alone, on both routes, and the cost of one progress update through the download page. "
        "Needs an X server (xvfb-run -a) and nginx.");
    parser.addHelpOption();
    const QCommandLineOption sizeOption("size-mib", "Release size (default 128).", "MiB", "128");
    const QCommandLineOption filesOption("files", "Files of the release (default 64).", "count", "64");
    const QCommandLineOption chunkOption("chunk-kib", "Chunk size (default 1024).", "KiB", "1024");
    const QCommandLineOption runsOption("runs", "Rounds of ui/engine pairs per route (default 5).", "count",
                                        "5");
    const QCommandLineOption routesOption("routes", "Routes to run (default chunk,whole).", "list",
                                          "chunk,whole");
    const QCommandLineOption callsOption("calls", "Progress calls per case, 0 to skip (default 20000).",
                                         "count", "20000");
    const QCommandLineOption modesOption("modes", "Installs to run: ui, engine or both (default ui,engine).",
                                         "list", "ui,engine");
    const QCommandLineOption timeoutOption("timeout-s", "Limit of one install (default 600).", "seconds",
                                           "600");
    const QCommandLineOption diskLoadOption(
        "disk-load-mib",
        "Around each click, a thread of the child writes and syncs a file of this many MiB over and over, "
        "as other programs may keep the disk busy (default 0: none).",
        "MiB", "0");
    const QCommandLineOption backgroundOption(
        "background",
        "The main window's animated background in ui installs: playing or still (default playing).", "state",
        "playing");
    parser.addOptions({sizeOption, filesOption, chunkOption, runsOption, routesOption, callsOption,
                       modesOption, timeoutOption, diskLoadOption, backgroundOption});
    parser.process(app);

    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no X server: run under xvfb-run -a\n");
        return 1;
    }
    if (!LdTestNginx::isAvailable()) {
        std::fprintf(stderr, "nginx is not installed\n");
        return 1;
    }
    const qint64 bytes = parser.value(sizeOption).toLongLong() * LdBench::kMiB;
    const int fileCount = parser.value(filesOption).toInt();
    const qint64 chunkBytes = parser.value(chunkOption).toLongLong() * LdBench::kKiB;
    const int runs = parser.value(runsOption).toInt();
    const int calls = parser.value(callsOption).toInt();
    const int timeoutS = parser.value(timeoutOption).toInt();
    const int diskLoad = parser.value(diskLoadOption).toInt();
    const bool background = parser.value(backgroundOption) != QLatin1String("still");
    const QStringList routes = parser.value(routesOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QStringList modes = parser.value(modesOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (bytes <= 0 || fileCount <= 0 || chunkBytes <= 0 || runs < 0 || calls < 0 || timeoutS <= 0) {
        std::fprintf(stderr, "bad option\n");
        return 1;
    }

    say("load " + loadText());
    QTemporaryDir dir(QDir::tempPath() + "/ld_bench_downhome-XXXXXX");
    if (!dir.isValid())
        return 1;
    const QString served = dir.path() + "/served";
    LdTestNginx nginx(served);
    QDir().mkpath(served);
    if (!nginx.start()) {
        std::fprintf(stderr, "nginx: %s\n", qUtf8Printable(nginx.errorText()));
        return 1;
    }
    const QString baseUrl = nginx.url("/");
    LdTestRelease release;
    QString error;
    if (!writeServed(served, baseUrl, fileCount, bytes, chunkBytes, release, &error)) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error));
        return 1;
    }
    say(QStringLiteral("release files=%1 MiB=%2 chunk_KiB=%3")
            .arg(release.files.size())
            .arg(LdBench::mib(release.totalSize), 0, 'f', 1)
            .arg(chunkBytes / LdBench::kKiB));

    int failures = 0;
    if (modes.contains(QLatin1String("ui"))) {
        QVector<double> bare[3];
        for (int round = 0; round < runs; ++round) {
            QString failure;
            const QStringList lines = runChildProcess({QStringLiteral("bare"), QString(), baseUrl, served,
                                                       QString::number(timeoutS), QString::number(calls),
                                                       QString::number(diskLoad)},
                                                      timeoutS, &failure);
            const QString result = lines.filter(QRegularExpression("^result ")).value(0);
            if (!failure.isEmpty() || result.isEmpty()) {
                ++failures;
                say(QStringLiteral("run %1 bare failed: %2")
                        .arg(round)
                        .arg(failure.isEmpty() ? "no result" : failure));
                continue;
            }
            QString text;
            for (int k = 0; k < 3; ++k) {
                bare[k].append(fieldOf(result, kClickNames[k]));
                text += QStringLiteral(" %1=%2").arg(kClickNames[k]).arg(bare[k].last(), 0, 'f', 1);
            }
            say(QStringLiteral("run %1 bare%2").arg(round).arg(text));
        }
        QString text;
        for (int k = 0; k < 3; ++k)
            text += QStringLiteral(" %1=%2").arg(kClickNames[k]).arg(median(bare[k]), 0, 'f', 1);
        say(QStringLiteral("median bare%1").arg(text));

        QString failure;
        const QStringList lines =
            runChildProcess({QStringLiteral("preference"), QString(), baseUrl, served,
                             QString::number(timeoutS), QString::number(calls), QString::number(diskLoad)},
                            timeoutS, &failure);
        const QString result = lines.filter(QRegularExpression("^result ")).value(0);
        if (!failure.isEmpty() || result.isEmpty()) {
            ++failures;
            say(QStringLiteral("preference failed: %1").arg(failure.isEmpty() ? "no result" : failure));
        } else {
            say(QStringLiteral("preference%1").arg(result.mid(6)));
        }
    }
    for (const QString& route : routes) {
        QVector<double> wall[2], cpu[2], pairedWall, pairedCpu, pairedMain, steps[2][kDetails];
        for (int round = 0; round < runs; ++round) {
            RunResult results[2];
            for (int k = 0; k < 2; ++k) {
                // 0 is ui, 1 engine; the first of a pair swaps every round.
                const int which = (round % 2 == 0) ? k : 1 - k;
                const QString mode = which == 0 ? QStringLiteral("ui") : QStringLiteral("engine");
                if (!modes.contains(mode))
                    continue;
                // The writes of the run before reach the disk before this one starts.
                ::sync();
                RunResult& r = results[which];
                const QStringList lines =
                    runChildProcess({mode, route, baseUrl, served, QString::number(timeoutS),
                                     QString::number(calls), QString::number(diskLoad),
                                     background ? QStringLiteral("playing") : QStringLiteral("still")},
                                    timeoutS, &r.failure);
                QString slowest;
                for (const QString& line : lines) {
                    if (line.startsWith(QLatin1String("result "))) {
                        slowest = textOf(line, "click_slowest_event");
                        r.wallS = fieldOf(line, "wall_s");
                        r.cpuS = fieldOf(line, "cpu_s");
                        for (int step = 0; step < kDetails; ++step)
                            r.detail[step] = fieldOf(line, kDetailNames[step]);
                        r.ok = r.failure.isEmpty() && r.wallS > 0;
                    }
                }
                if (!r.ok) {
                    ++failures;
                    say(QStringLiteral("run %1 %2 %3 failed: %4")
                            .arg(round)
                            .arg(route, mode, r.failure.isEmpty() ? "no result" : r.failure));
                    continue;
                }
                wall[which].append(r.wallS);
                cpu[which].append(r.cpuS);
                QString stepText;
                for (int step = 0; step < kDetails; ++step) {
                    steps[which][step].append(r.detail[step]);
                    stepText +=
                        QStringLiteral(" %1=%2").arg(kDetailNames[step]).arg(r.detail[step], 0, 'f', 1);
                }
                if (!slowest.isEmpty())
                    stepText += " click_slowest_event=" + slowest;
                say(QStringLiteral("run %1 %2 %3 wall_s=%4 cpu_s=%5%6")
                        .arg(round)
                        .arg(route, mode)
                        .arg(r.wallS, 0, 'f', 3)
                        .arg(r.cpuS, 0, 'f', 3)
                        .arg(stepText));
            }
            if (results[0].ok && results[1].ok) {
                pairedWall.append((results[0].wallS - results[1].wallS) / results[1].wallS * 100.0);
                pairedCpu.append((results[0].cpuS - results[1].cpuS) / results[1].cpuS * 100.0);
                // detail[0] is main_cpu_ms.
                pairedMain.append((results[0].detail[0] - results[1].detail[0]) / 1000.0 / results[1].cpuS *
                                  100.0);
            }
        }
        const double uiWall = median(wall[0]), engineWall = median(wall[1]);
        const double uiCpu = median(cpu[0]), engineCpu = median(cpu[1]);
        for (int which = 0; which < 2; ++which) {
            QString stepText;
            for (int step = 0; step < kDetails; ++step)
                stepText += QStringLiteral(" %1=%2")
                                .arg(kDetailNames[step])
                                .arg(median(steps[which][step]), 0, 'f', 1);
            say(QStringLiteral("median %1 %2 wall_s=%3 cpu_s=%4%5")
                    .arg(route, which == 0 ? "ui" : "engine")
                    .arg(which == 0 ? uiWall : engineWall, 0, 'f', 3)
                    .arg(which == 0 ? uiCpu : engineCpu, 0, 'f', 3)
                    .arg(stepText));
        }
        const double uiMain = median(steps[0][0]) / 1000.0, engineMain = median(steps[1][0]) / 1000.0;
        const QString mainShare =
            engineCpu > 0 ? QString::number((uiMain - engineMain) / engineCpu * 100.0, 'f', 1) + "%"
                          : QStringLiteral("n/a");
        // What the window costs at rest (in ui mode, the background playing) over the engine's span:
        // the share the UI reaches before the install asks anything of it.
        const double restMsPerS = median(steps[0][kIdleCpuDetail]) - median(steps[1][kIdleCpuDetail]);
        const QString restShare =
            engineCpu > 0
                ? QString::number(restMsPerS / 1000.0 * engineWall / engineCpu * 100.0, 'f', 1) + "%"
                : QStringLiteral("n/a");
        say(QStringLiteral("share %1 wall=%2 cpu=%3 paired_wall=%4% paired_cpu=%5% main_cpu=%6 "
                           "paired_main_cpu=%7% at_rest=%8 engine_wall_s=%9%10")
                .arg(route, percent(uiWall, engineWall), percent(uiCpu, engineCpu))
                .arg(median(pairedWall), 0, 'f', 1)
                .arg(median(pairedCpu), 0, 'f', 1)
                .arg(mainShare)
                .arg(median(pairedMain), 0, 'f', 1)
                .arg(restShare)
                .arg(engineWall, 0, 'f', 2)
                .arg(engineWall < kShareLeastWallS ? QStringLiteral(" short") : QString()));
    }

    if (calls > 0) {
        QString failure;
        const QStringList lines =
            runChildProcess({QStringLiteral("progress"), QStringLiteral("chunk"), baseUrl, served,
                             QString::number(timeoutS), QString::number(calls), QString::number(diskLoad)},
                            timeoutS, &failure);
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("progress ")))
                say(line);
        }
        if (!failure.isEmpty()) {
            ++failures;
            say("progress failed: " + failure);
        }
    }
    say("load " + loadText());
    nginx.stop();
    return failures == 0 ? 0 : 2;
}
