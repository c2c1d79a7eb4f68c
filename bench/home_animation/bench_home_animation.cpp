// The main window's animated background as a user has it: the real main window with its news page
// loaded, playing a background of the window's own size whose frames change everywhere (moving
// glows and fresh grain in every frame, the worst case for its decoder), against a bare Qt window
// (one frameless label of the window's size) in the same run, in turns.
//
// One command, on an X server, from a release build with the test support (LD_BUILD_TESTS=ON):
//   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" build-bench/bin/ld_bench_home_animation
// Options: --runs <n, default 3>, --seconds <measured play per child, default 8>, --frames <frames
// of the background, default 100, 25 a second>, --budgets <MiB of decoded frames kept, comma
// separated; default the player's own budget and 0>, --curve (budgets 0,16,32,48,96,192: the memory
// against CPU curve), --size <WxH of the frames, default the window's own; with a screen of another
// dpi, e.g. 1819x1080 at -dpi 144>, --smooth (frames that change everywhere but compress as a
// filmed background does, instead of busy ones).
//
// Each child is a process of its own (this program in a child mode), so its memory is its own:
//   window  the main window (LdHomeWidget) with the loopback publisher's news feed, top bar and
//           pages, once the news page shows its banners: its resident set with the still background;
//           then the background loads with the budget given, plays one loop (what is kept gets
//           decoded), and over --seconds: the whole process's CPU share of one core, the main
//           thread's, each tick's main-thread time (the timer event and the window's repaint it
//           causes), the resident set sampled every 100 ms (median and max) and the frames decoded.
//   bare    a bare window of the same size, over the same time: resident set and CPU.
//   player  a bare Qt player of the same frames at the same rate (a frameless widget that paints
//           each frame, decoded a frame ahead by Qt's own JPEG reader on a worker thread; no
//           signature checks, no page over it), over the same time: CPU, the main thread's CPU,
//           frames shown a second and resident set. What a bare Qt program pays to play them.
// Printed, one line per figure, per run and then as medians with the bare window beside:
//   run <i> window budget_mib=<n> kept=<frames> cpu_pct=<n> main_cpu_pct=<n> tick_ms_p50=<n>
//       tick_ms_p99=<n> ticks_per_s=<n> late_share=<n> decodes_per_s=<n> rss_still_mib=<n>
//       rss_mib=<median> rss_max_mib=<n>
//   run <i> bare cpu_pct=<n> rss_mib=<n> rss_max_mib=<n>
//   run <i> player cpu_pct=<n> main_cpu_pct=<n> shown_per_s=<n> rss_mib=<n> rss_max_mib=<n>
//   median budget_mib=<n> ... rss_over_bare_mib=<window max - bare max> cpu_over_bare_pct=<n>
//       cpu_to_player=<the window's CPU over the bare player's>
//   load <1 min> <5 min> <15 min> (before and after)
// Goals the figures are read against: the background's RSS at most 100 MiB over the bare window,
// CPU at most 10 % of a core, tick p99 at most 8 ms. The bare player's CPU is the floor these
// frames set for the CPU goal.

#include "Common/LdLog.h"
#include "Game/LdGameStartManager.h"
#include "LdBenchBackground.h"
#include "LdTestAnimateBg.h"
#include "LdTestLoopbackServices.h"
#include "LdTestScreenshot.h"
#include "System/LdAppInfo.h"
#include "System/LdlanguageManager.h"
#include "Widget/Home/LdHomeBgAnimator.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdNewsHomeWidget.h"
#include "Widget/Home/LdScrollView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {
constexpr int kFrameRate = 25;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

double median(const std::vector<double>& values)
{
    return percentile(values, 0.5);
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "n/a";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? fields[0] + " " + fields[1] + " " + fields[2] : QByteArray("n/a");
}

double rssMiB()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// The resident set every 100 ms on a thread of its own, so the main thread's timing is untouched.
class RssSampler
{
public:
    void start()
    {
        m_stop = false;
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                const double mib = rssMiB();
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_samples.push_back(mib);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    std::vector<double> stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }

private:
    std::atomic_bool m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<double> m_samples;
};

// Times, on the main thread, the animator's timer events and the window's update requests (its
// paint and flush), so a tick as played is the timer event plus the update that follows it.
class BenchApp : public QApplication
{
public:
    using QApplication::QApplication;
    QObject* timer = nullptr;
    QObject* window = nullptr;
    bool recording = false;
    std::vector<double> ticks;
    double pendingTick = -1;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!recording || (receiver != timer && receiver != window))
            return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        const bool isTick = receiver == timer && type == QEvent::Timer;
        const bool isUpdate = receiver == window && type == QEvent::UpdateRequest;
        if (!isTick && !isUpdate)
            return QApplication::notify(receiver, event);
        QElapsedTimer clock;
        clock.start();
        const bool result = QApplication::notify(receiver, event);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (isTick) {
            if (pendingTick >= 0)
                ticks.push_back(pendingTick);
            pendingTick = ms;
        } else if (pendingTick >= 0) {
            ticks.push_back(pendingTick + ms);
            pendingTick = -1;
        }
        return result;
    }
};

void settle(int ms)
{
    QTimer::singleShot(ms, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The process's CPU, the main thread's and the resident set over seconds of the event loop;
// recording, when given, is told when the span starts and ends.
struct Span
{
    double wall = 0;
    double cpu = 0;
    double mainCpu = 0;
    std::vector<double> rss;
};

Span measure(int seconds, const std::function<void(bool)>& recording = nullptr)
{
    RssSampler rss;
    rss.start();
    const double main0 = threadCpuSeconds();
    const double cpu0 = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    if (recording)
        recording(true);
    settle(seconds * 1000);
    if (recording)
        recording(false);
    Span span;
    span.wall = double(clock.nsecsElapsed()) / 1e9;
    span.cpu = processCpuSeconds() - cpu0;
    span.mainCpu = threadCpuSeconds() - main0;
    span.rss = rss.stop();
    return span;
}

// The bare window: a frameless label of the window's size, at rest, measured as the window is.
int runBare(int seconds, const QSize& size)
{
    QLabel label(QString::fromUtf8("微光之境启动器"));
    label.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    label.setAlignment(Qt::AlignCenter);
    label.setFixedSize(size);
    label.show();
    settle(3000);
    const Span span = measure(seconds);
    std::printf("cpu_pct=%.2f rss_mib=%.1f rss_max_mib=%.1f\n", 100.0 * span.cpu / span.wall,
                median(span.rss), percentile(span.rss, 1.0));
    return 0;
}

// A bare Qt player of the same frames, what a Qt program without a page or checks pays to show them: a
// frameless widget of the window's size paints the newest frame, a worker thread reads the next
// frame's file and decodes it with Qt's own JPEG reader while the current one shows, and a timer at
// the frame rate swaps them. No signatures, no page over it.
class BarePlayer : public QWidget
{
public:
    BarePlayer(const QString& folder, int frames) : m_folder(folder), m_frames(frames)
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        m_worker = std::thread([this] { decodeAhead(); });
        connect(&m_timer, &QTimer::timeout, this, &BarePlayer::tick);
        m_timer.start(1000 / kFrameRate);
    }
    ~BarePlayer() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_worker.join();
    }
    int shown() const { return m_shown; }
    int failed() const { return m_failed.load(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (m_image.isNull())
            painter.fillRect(rect(), Qt::black);
        else
            painter.drawImage(0, 0, m_image);
    }

private:
    void tick()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_ready)
            return;
        m_image = std::move(m_next);
        m_next = QImage();
        m_ready = false;
        lock.unlock();
        m_wake.notify_all();
        ++m_shown;
        update();
    }

    void decodeAhead()
    {
        for (int n = 1;; n = n % m_frames + 1) {
            QFile file(LdHomeBgAnimator::framePath(m_folder, n));
            QImage image;
            if (!file.open(QIODevice::ReadOnly) || !image.loadFromData(file.readAll(), "JPG"))
                ++m_failed;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_ready; });
            if (m_stop)
                return;
            m_next = std::move(image);
            m_ready = true;
        }
    }

    const QString m_folder;
    const int m_frames;
    QTimer m_timer;
    QImage m_image;
    int m_shown = 0;
    std::atomic_int m_failed{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QImage m_next;
    bool m_ready = false;
    bool m_stop = false;
    std::thread m_worker;
};

int runPlayer(const QString& folder, int frames, int seconds, const QSize& size)
{
    BarePlayer player(folder, frames);
    player.setFixedSize(size);
    player.show();
    // One loop first, as the window plays one before it is measured.
    settle(frames * 1000 / kFrameRate + 500);
    const int shown0 = player.shown();
    const Span span = measure(seconds);
    if (player.failed() > 0) {
        std::fprintf(stderr, "%d frames did not decode\n", player.failed());
        return 1;
    }
    std::printf("cpu_pct=%.2f main_cpu_pct=%.2f shown_per_s=%.1f rss_mib=%.1f rss_max_mib=%.1f\n",
                100.0 * span.cpu / span.wall, 100.0 * span.mainCpu / span.wall,
                double(player.shown() - shown0) / span.wall, median(span.rss), percentile(span.rss, 1.0));
    return 0;
}

int runWindow(BenchApp& app, const QString& folder, int frames, int seconds, qint64 budgetMiB)
{
    LdTestLoopbackServices services;
    services.switches.homeFeeds = true;
    if (!services.start()) {
        std::fprintf(stderr, "no loopback services: %s\n", qPrintable(services.error));
        return 1;
    }
    // As the program's start: the UI language, which picks the news feed.
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode();
    LdGameStartManager::createInstance(nullptr);
    LdHomeWidget window(nullptr);
    if (!LdTestScreenshot::showAndWait(&window)) {
        std::fprintf(stderr, "the window did not show\n");
        return 1;
    }
    window.adjustDPIChange(QRect());
    // The news page loaded: its banners are in the carousel.
    auto* news = window.getHomeMainWidget()->findChild<LdNewsHomeWidget*>();
    if (!news ||
        !waitUntil([news] { return news->carousel() && news->carousel()->pageCount() >= 3; }, 30000)) {
        QStringList asked;
        for (const LdTestHttpRequest& request : services.server.requests())
            asked << request.path;
        std::fprintf(stderr, "the news page did not load (asked: %s)\n", qPrintable(asked.join(' ')));
        return 1;
    }
    settle(2000);
    const double still = rssMiB();

    // Loaded twice: the second load plays under the budget from its first frame on.
    window.handleStartUpAnimationBgRes(folder, frames / kFrameRate, kFrameRate);
    LdHomeBgAnimator* animator = window.bgAnimator();
    if (!animator) {
        std::fprintf(stderr, "no animator\n");
        return 1;
    }
    animator->setDecodedCacheBytes(budgetMiB * 1024 * 1024);
    window.handleStartUpAnimationBgRes(folder, frames / kFrameRate, kFrameRate);
    if (!animator->isPlaying() || animator->folder() != folder) {
        std::fprintf(stderr, "the window did not take the frames\n");
        return 1;
    }
    const QSize shown = window.backgroundLabel()->size() * window.backgroundLabel()->devicePixelRatioF();
    const int kept = std::min(frames, LdHomeBgAnimator::keptFramesFor(shown, budgetMiB * 1024 * 1024));
    // One loop: what is kept has been decoded once.
    settle(frames * 1000 / kFrameRate + 500);

    const int decodes0 = animator->decodes();
    const int late0 = animator->lateTicks();
    app.timer = animator->timer();
    app.window = &window;
    app.ticks.clear();
    app.pendingTick = -1;
    const Span span = measure(seconds, [&app](bool on) { app.recording = on; });
    const double wall = span.wall;
    if (animator->isTampered()) {
        std::fprintf(stderr, "a frame failed its check\n");
        return 1;
    }
    const double ticks = double(app.ticks.size());
    std::printf("budget_mib=%lld kept=%d cpu_pct=%.2f main_cpu_pct=%.2f tick_ms_p50=%.2f tick_ms_p99=%.2f "
                "ticks_per_s=%.1f late_share=%.3f decodes_per_s=%.1f rss_still_mib=%.1f rss_mib=%.1f "
                "rss_max_mib=%.1f\n",
                static_cast<long long>(budgetMiB), kept, 100.0 * span.cpu / wall, 100.0 * span.mainCpu / wall,
                percentile(app.ticks, 0.5), percentile(app.ticks, 0.99), ticks / wall,
                ticks > 0 ? double(animator->lateTicks() - late0) / ticks : 0.0,
                double(animator->decodes() - decodes0) / wall, still, median(span.rss),
                percentile(span.rss, 1.0));
    animator->pause();
    return 0;
}

// key=value pairs of a child's last line.
std::map<QString, double> parseFigures(const QByteArray& output)
{
    std::map<QString, double> figures;
    const QList<QByteArray> lines = output.trimmed().split('\n');
    if (lines.isEmpty())
        return figures;
    for (const QByteArray& pair : lines.last().split(' ')) {
        const int eq = pair.indexOf('=');
        if (eq > 0)
            figures[QString::fromLatin1(pair.left(eq))] = pair.mid(eq + 1).toDouble();
    }
    return figures;
}

bool runChild(const QStringList& arguments, std::map<QString, double>* figures)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        std::fprintf(stderr, "child %s failed: %s\n", qPrintable(arguments.join(' ')),
                     child.readAllStandardError().constData());
        return false;
    }
    *figures = parseFigures(child.readAllStandardOutput());
    return !figures->empty();
}

QString valueOf(const QStringList& args, const QString& name, const QString& fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}
} // namespace

int main(int argc, char** argv)
{
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const QString mode = valueOf(args, "--child", QString());
    BenchApp app(argc, argv);
    const int seconds = std::max(1, valueOf(args, "--seconds", "8").toInt());

    if (mode == "bare") {
        const QStringList size = valueOf(args, "--size", "1280x760").split('x');
        return runBare(seconds, QSize(size.value(0).toInt(), size.value(1).toInt()));
    }
    if (mode == "player") {
        const QStringList size = valueOf(args, "--size", "1280x760").split('x');
        return runPlayer(valueOf(args, "--folder", QString()), valueOf(args, "--frames", "100").toInt(),
                         seconds, QSize(size.value(0).toInt(), size.value(1).toInt()));
    }
    if (mode == "write") {
        // The background alone, to play it under a profiler (see the window child).
        const QStringList size = valueOf(args, "--size", "1280x760").split('x');
        const int frames = valueOf(args, "--frames", "100").toInt();
        return LdBenchBackground::write(valueOf(args, "--folder", QString()),
                                        valueOf(args, "--key", QString()),
                                        QSize(size.value(0).toInt(), size.value(1).toInt()), kFrameRate,
                                        std::max(1, frames / kFrameRate),
                                        args.contains("--smooth") ? LdBenchBackground::Kind::Smooth
                                                                  : LdBenchBackground::Kind::Busy) < 0;
    }
    if (mode == "window") {
        const QString keyPath = valueOf(args, "--key", QString());
        LdHomeBgAnimator::setPublicKeyPathForTest(keyPath);
        const int rc =
            runWindow(app, valueOf(args, "--folder", QString()), valueOf(args, "--frames", "100").toInt(),
                      seconds, valueOf(args, "--budget", "0").toLongLong());
        if (LdLog::isCreated())
            LdLog::instance()->stop();
        return rc;
    }

    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr,
                     "needs an X server: run under xvfb-run -a -s \"-screen 0 1920x1080x24 -dpi 96\"\n");
        return 1;
    }
    const int runs = std::max(1, valueOf(args, "--runs", "3").toInt());
    const int frames =
        std::max(kFrameRate * 2, valueOf(args, "--frames", "100").toInt() / kFrameRate * kFrameRate);
    const QStringList sizeText = valueOf(args, "--size", "1280x760").split('x');
    const QSize size(sizeText.value(0).toInt(), sizeText.value(1).toInt());
    QStringList budgets = valueOf(args, "--budgets", QString()).split(',', Qt::SkipEmptyParts);
    if (args.contains("--curve"))
        budgets = QStringList{"0", "16", "32", "48", "96", "192"};
    if (budgets.isEmpty())
        budgets = QStringList{QString::number(LdHomeBgAnimator::kKeptBytes / (1024 * 1024)), "0"};

    QTemporaryDir dir;
    const QString folder = dir.path() + "/bg";
    const QString keyPath = dir.path() + "/public.pem";
    const LdBenchBackground::Kind kind =
        args.contains("--smooth") ? LdBenchBackground::Kind::Smooth : LdBenchBackground::Kind::Busy;
    const qint64 meanBytes =
        dir.isValid() ? LdBenchBackground::write(folder, keyPath, size, kFrameRate, frames / kFrameRate, kind)
                      : -1;
    if (meanBytes < 0) {
        std::fprintf(stderr, "cannot write the background\n");
        return 1;
    }
    std::printf("background frames=%d size=%dx%d kind=%s mean_jpeg_kib=%.0f rate=%d\n", frames, size.width(),
                size.height(), kind == LdBenchBackground::Kind::Smooth ? "smooth" : "busy",
                double(meanBytes) / 1024.0, kFrameRate);
    std::printf("load %s\n", loadAverage().constData());
    std::fflush(stdout);

    std::map<QString, std::map<QString, std::vector<double>>> byBudget;
    std::map<QString, std::vector<double>> bare;
    std::map<QString, std::vector<double>> player;
    for (int run = 0; run < runs; ++run) {
        for (const QString& budget : budgets) {
            std::map<QString, double> w;
            if (!runChild({"--child", "window", "--folder", folder, "--key", keyPath, "--frames",
                           QString::number(frames), "--seconds", QString::number(seconds), "--budget",
                           budget},
                          &w))
                return 1;
            QByteArray line = "run " + QByteArray::number(run) + " window";
            for (const auto& f : w) {
                line += " " + f.first.toLatin1() + "=" + QByteArray::number(f.second, 'f', 2);
                byBudget[budget][f.first].push_back(f.second);
            }
            std::printf("%s\n", line.constData());
            std::fflush(stdout);
        }
        std::map<QString, double> b;
        if (!runChild({"--child", "bare", "--seconds", QString::number(seconds), "--size",
                       QStringLiteral("%1x%2").arg(size.width()).arg(size.height())},
                      &b))
            return 1;
        QByteArray line = "run " + QByteArray::number(run) + " bare";
        for (const auto& f : b) {
            line += " " + f.first.toLatin1() + "=" + QByteArray::number(f.second, 'f', 2);
            bare[f.first].push_back(f.second);
        }
        std::printf("%s\n", line.constData());
        std::fflush(stdout);
        std::map<QString, double> p;
        if (!runChild({"--child", "player", "--folder", folder, "--frames", QString::number(frames),
                       "--seconds", QString::number(seconds), "--size",
                       QStringLiteral("%1x%2").arg(size.width()).arg(size.height())},
                      &p))
            return 1;
        line = "run " + QByteArray::number(run) + " player";
        for (const auto& f : p) {
            line += " " + f.first.toLatin1() + "=" + QByteArray::number(f.second, 'f', 2);
            player[f.first].push_back(f.second);
        }
        std::printf("%s\n", line.constData());
        std::fflush(stdout);
    }
    const double bareRss = median(bare["rss_max_mib"]);
    const double bareCpu = median(bare["cpu_pct"]);
    std::printf("median bare cpu_pct=%.2f rss_max_mib=%.1f\n", bareCpu, bareRss);
    const double playerCpu = median(player["cpu_pct"]);
    std::printf("median player cpu_pct=%.2f main_cpu_pct=%.2f shown_per_s=%.1f rss_max_mib=%.1f\n", playerCpu,
                median(player["main_cpu_pct"]), median(player["shown_per_s"]), median(player["rss_max_mib"]));
    for (const QString& budget : budgets) {
        auto& w = byBudget[budget];
        std::printf(
            "median budget_mib=%s kept=%.0f cpu_pct=%.2f main_cpu_pct=%.2f tick_ms_p50=%.2f tick_ms_p99=%.2f "
            "decodes_per_s=%.1f late_share=%.3f rss_still_mib=%.1f rss_max_mib=%.1f "
            "rss_over_bare_mib=%.1f rss_over_still_mib=%.1f cpu_over_bare_pct=%.2f cpu_to_player=%.2f\n",
            qPrintable(budget), median(w["kept"]), median(w["cpu_pct"]), median(w["main_cpu_pct"]),
            median(w["tick_ms_p50"]), median(w["tick_ms_p99"]), median(w["decodes_per_s"]),
            median(w["late_share"]), median(w["rss_still_mib"]), median(w["rss_max_mib"]),
            median(w["rss_max_mib"]) - bareRss, median(w["rss_max_mib"]) - median(w["rss_still_mib"]),
            median(w["cpu_pct"]) - bareCpu, playerCpu > 0 ? median(w["cpu_pct"]) / playerCpu : 0.0);
    }
    std::printf("load %s\n", loadAverage().constData());
    return 0;
}
