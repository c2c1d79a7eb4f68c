// The main window's animated background at 25 frames a second, for 1280x760 and 1819x1080 frames
// (the window at 96 and at 144 dpi on a 1920x1080 screen).
// Usage: ld_bench_home_animation [ticks, default 250] [seconds of playing, default 5] [window]
//        [panel: the download home page's panel shown in the window, default 0 (start download), 3 for
//        the download's progress]
// Per size, once every frame has been verified: the main thread's cost of one tick when the worker
// has prepared the frame (take it, paint the background label) as p50, p95 and max of wall time and
// p50 and p95 of the thread's CPU time (the one that a loaded machine does not inflate); the cost of a
// tick that prepares its frame itself (read, check, decode, paint); and, while the timer plays, the
// main thread's and the whole process's CPU share of one core and the share of ticks that found
// their frame prepared. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
// Built with the test support (LD_BUILD_TESTS=ON), it then plays the same kind of frames in the real
// main window (its pages, top bar and logo column over the background), at the background's own size
// and from 1920x1080 frames: the tick with the repaint it causes (step, then the window's paint and
// flush), as p50/p95/p99 of wall time, and while the timer plays, the whole process's CPU share and
// the p99 of the main thread's time per tick (the timer event plus the update it leads to). Run it on
// a real X server for the window's figures (xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" with
// QT_QPA_PLATFORM=xcb): the offscreen screen is too small for the window's own size.

#include "Common/LdLog.h"
#include "LdTestAnimateBg.h"
#include "System/LdAppInfo.h"
#include "Widget/Home/LdHomeBgAnimator.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#ifdef LD_BENCH_HOME_WINDOW
#include "Game/LdGameStartManager.h"
#include "LdTestLoopbackServices.h"
#include "LdTestScreenshot.h"
#include "Widget/Home/LdHomeWidget.h"
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kFrameRate = 25;
constexpr int kDuration = 2;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A picture with the detail of painted scenery: gradients, shapes that move from frame to frame and
// fine grain, so the JPEG is as large and as slow to decode as a real background.
QByteArray sceneFrame(const QSize& size, int n)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(16, 20, 58));
    sky.setColorAt(1, QColor(86, 42, 120));
    painter.fillRect(image.rect(), sky);
    QRandomGenerator shapes{1234u};
    for (int i = 0; i < 40; ++i) {
        const int r = 20 + int(shapes.bounded(size.height() / 6));
        const int x = int((shapes.bounded(size.width()) + n * (3 + i % 5)) % size.width());
        const int y = int(shapes.bounded(size.height()));
        QRadialGradient glow(x, y, r);
        glow.setColorAt(0, QColor(187, 159, 94, 200));
        glow.setColorAt(1, QColor(56, 132, 224, 0));
        painter.setBrush(glow);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint(x, y), r, r);
    }
    painter.end();
    QRandomGenerator grain{quint32(n)};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int d = int(grain.bounded(17)) - 8;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + d, 255), qBound(0, qGreen(p) + d, 255),
                           qBound(0, qBlue(p) + d, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Writes an animation of scenery frames of size into folder; the mean JPEG size in bytes, or -1.
qint64 writeFrames(const QSize& size, const QString& folder)
{
    LdTestAnimateBg bg;
    bg.frameRate = kFrameRate;
    bg.durationInSecond = kDuration;
    std::vector<QByteArray> frames;
    for (int n = 1; n <= bg.frameCount(); ++n)
        frames.push_back(sceneFrame(size, n));
    bg.frameMaker = [&frames](int n) { return frames[size_t(n - 1)]; };
    if (!bg.writeFolder(folder)) {
        std::fprintf(stderr, "cannot write the frames\n");
        return -1;
    }
    qint64 bytes = 0;
    for (const QByteArray& f : frames)
        bytes += f.size();
    return bytes / qint64(frames.size());
}

#ifdef LD_BENCH_HOME_WINDOW
// CPU seconds per thread of this process, by thread id, with the thread's name.
std::map<int, std::pair<QByteArray, double>> threadTimes()
{
    std::map<int, std::pair<QByteArray, double>> out;
    const QStringList tids =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tids) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (open < 0 || close < 0 || fields.size() < 13)
            continue;
        out[tid.toInt()] = {line.mid(open + 1, close - open - 1),
                            (fields.at(11).toDouble() + fields.at(12).toDouble()) /
                                double(sysconf(_SC_CLK_TCK))};
    }
    return out;
}
#endif

bool runSize(const QSize& size, int ticks, int playSeconds)
{
    const QString name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QString folder = dir.path() + "/bg";
    const qint64 meanBytes = writeFrames(size, folder);
    if (meanBytes < 0)
        return false;

    QWidget window;
    window.setFixedSize(size);
    auto* label = new QLabel(&window);
    label->setScaledContents(true);
    label->setFixedSize(size);
    window.show();
    QCoreApplication::processEvents();

    auto* animator = new LdHomeBgAnimator(&window);
    animator->setTargets(label, nullptr);
    if (!animator->load(folder, kDuration, kFrameRate)) {
        std::fprintf(stderr, "frame 1 of %s does not pass\n", qPrintable(name));
        return false;
    }
    // Every frame verified once: the ticks below see the steady state.
    animator->timer()->stop();
    for (int n = 1; n <= animator->totalFrames(); ++n)
        animator->step();

    // One thread does everything: read, check, decode and paint on the tick.
    std::vector<double> alone;
    std::vector<double> aloneCpu;
    QElapsedTimer clock;
    for (int i = 0; i < ticks; ++i) {
        const double c0 = threadCpuSeconds();
        clock.start();
        animator->step();
        label->repaint();
        alone.push_back(double(clock.nsecsElapsed()) / 1e6);
        aloneCpu.push_back((threadCpuSeconds() - c0) * 1e3);
    }

    // As played: the worker has prepared the frame when its tick comes.
    animator->resume();
    animator->timer()->setInterval(3600 * 1000);
    std::vector<double> prepared;
    std::vector<double> preparedCpu;
    for (int i = 0; i < ticks; ++i) {
        while (!animator->isNextFramePrepared())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double c0 = threadCpuSeconds();
        clock.start();
        animator->step();
        label->repaint();
        prepared.push_back(double(clock.nsecsElapsed()) / 1e6);
        preparedCpu.push_back((threadCpuSeconds() - c0) * 1e3);
    }
    animator->pause();
    animator->timer()->setInterval(1000 / kFrameRate);
    if (animator->isTampered()) {
        std::fprintf(stderr, "a frame failed its check\n");
        return false;
    }

    std::printf("frame_size %s mean_jpeg_kib %.0f\n", qPrintable(name), double(meanBytes) / 1024.0);
    std::printf("tick_ms_p50 %s %.2f\n", qPrintable(name), percentile(prepared, 0.50));
    std::printf("tick_ms_p95 %s %.2f\n", qPrintable(name), percentile(prepared, 0.95));
    std::printf("tick_ms_max %s %.2f\n", qPrintable(name), percentile(prepared, 1.0));
    std::printf("tick_cpu_ms_p50 %s %.2f\n", qPrintable(name), percentile(preparedCpu, 0.50));
    std::printf("tick_cpu_ms_p95 %s %.2f\n", qPrintable(name), percentile(preparedCpu, 0.95));
    std::printf("unprepared_tick_ms_p50 %s %.2f\n", qPrintable(name), percentile(alone, 0.50));
    std::printf("unprepared_tick_ms_p95 %s %.2f\n", qPrintable(name), percentile(alone, 0.95));
    std::printf("unprepared_tick_cpu_ms_p50 %s %.2f\n", qPrintable(name), percentile(aloneCpu, 0.50));
    std::printf("unprepared_tick_cpu_ms_p95 %s %.2f\n", qPrintable(name), percentile(aloneCpu, 0.95));

    const int preparedBefore = animator->preparedTicks();
    const int lateBefore = animator->lateTicks();
    int steps = 0;
    QObject::connect(animator->timer(), &QTimer::timeout, animator, [&steps] { ++steps; });
    const double cpu0 = threadCpuSeconds();
    const double process0 = processCpuSeconds();
    clock.start();
    animator->resume();
    QTimer::singleShot(playSeconds * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = threadCpuSeconds() - cpu0;
    const double process = processCpuSeconds() - process0;
    animator->pause();
    std::printf("main_thread_cpu_percent %s %.1f\n", qPrintable(name), 100.0 * cpu / wall);
    std::printf("process_cpu_percent %s %.1f\n", qPrintable(name), 100.0 * process / wall);
    std::printf("ticks_per_second %s %.1f\n", qPrintable(name), double(steps) / wall);
    std::printf("late_tick_share %s %.2f\n", qPrintable(name),
                steps ? double(animator->lateTicks() - lateBefore) / steps : 0.0);
    std::printf("prepared_tick_share %s %.2f\n", qPrintable(name),
                steps ? double(animator->preparedTicks() - preparedBefore) / steps : 0.0);
    return true;
}

#ifdef LD_BENCH_HOME_WINDOW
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
    std::vector<double> tickCpu;
    double pendingTick = -1;
    double pendingCpu = 0;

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
        const double c0 = threadCpuSeconds();
        clock.start();
        const bool result = QApplication::notify(receiver, event);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        const double cpuMs = (threadCpuSeconds() - c0) * 1e3;
        if (isTick) {
            if (pendingTick >= 0) {
                ticks.push_back(pendingTick);
                tickCpu.push_back(pendingCpu);
            }
            pendingTick = ms;
            pendingCpu = cpuMs;
        } else if (pendingTick >= 0) {
            ticks.push_back(pendingTick + ms);
            tickCpu.push_back(pendingCpu + cpuMs);
            pendingTick = -1;
        }
        return result;
    }
};

// Counts the paint events a widget gets.
// The background label's paint events, and every widget's by class (installed on the application).
class PaintCounter : public QObject
{
public:
    QObject* background = nullptr;
    int paints = 0;
    std::map<QByteArray, int> byClass;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            if (watched == background)
                ++paints;
            ++byClass[QByteArray(watched->metaObject()->className())];
        }
        return false;
    }
    // "Class:paints per tick,..." most painted first.
    QByteArray perTick(int ticks) const
    {
        std::vector<std::pair<int, QByteArray>> counts;
        for (const auto& c : byClass)
            counts.emplace_back(c.second, c.first);
        std::sort(counts.begin(), counts.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        QByteArray text;
        for (const auto& c : counts)
            text += (text.isEmpty() ? "" : ",") + c.second + ':' +
                    QByteArray::number(double(c.first) / ticks, 'f', 2);
        return text;
    }
};

bool runWindow(BenchApp& app, LdHomeWidget& window, const QString& label, const QSize& frameSize, int ticks,
               int playSeconds)
{
    QLabel* background = window.backgroundLabel();
    const QString name = label + QStringLiteral(" %1x%2").arg(frameSize.width()).arg(frameSize.height());
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QString folder = dir.path() + "/bg";
    if (writeFrames(frameSize, folder) < 0)
        return false;
    window.handleStartUpAnimationBgRes(folder, kDuration, kFrameRate);
    LdHomeBgAnimator* animator = window.bgAnimator();
    if (!animator || animator->folder() != folder) {
        std::fprintf(stderr, "the window did not take the frames of %s\n", qPrintable(name));
        return false;
    }
    animator->timer()->stop();
    for (int n = 1; n <= animator->totalFrames(); ++n)
        animator->step();
    QCoreApplication::processEvents();

    PaintCounter paints;
    paints.background = background;
    qApp->installEventFilter(&paints);
    // As played: the worker has prepared the frame when its tick comes; the tick ends when the
    // window has painted and flushed what it changed.
    animator->resume();
    animator->timer()->setInterval(3600 * 1000);
    std::vector<double> wall;
    std::vector<double> cpu;
    QElapsedTimer clock;
    for (int i = 0; i < ticks; ++i) {
        while (!animator->isNextFramePrepared())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double c0 = threadCpuSeconds();
        clock.start();
        animator->step();
        QCoreApplication::processEvents();
        wall.push_back(double(clock.nsecsElapsed()) / 1e6);
        cpu.push_back((threadCpuSeconds() - c0) * 1e3);
    }
    const int painted = paints.paints;
    qApp->removeEventFilter(&paints);
    animator->pause();
    animator->timer()->setInterval(1000 / kFrameRate);
    if (animator->isTampered()) {
        std::fprintf(stderr, "a frame failed its check\n");
        return false;
    }
    std::printf("window_size %s %dx%d\n", qPrintable(name), background->width(), background->height());
    std::printf("window_tick_ms_p50 %s %.2f\n", qPrintable(name), percentile(wall, 0.50));
    std::printf("window_tick_ms_p95 %s %.2f\n", qPrintable(name), percentile(wall, 0.95));
    std::printf("window_tick_ms_p99 %s %.2f\n", qPrintable(name), percentile(wall, 0.99));
    std::printf("window_tick_cpu_ms_p50 %s %.2f\n", qPrintable(name), percentile(cpu, 0.50));
    std::printf("window_tick_cpu_ms_p95 %s %.2f\n", qPrintable(name), percentile(cpu, 0.95));
    std::printf("window_background_paints_per_tick %s %.2f\n", qPrintable(name), double(painted) / ticks);
    std::printf("window_paints_per_tick %s %s\n", qPrintable(name), paints.perTick(ticks).constData());

    // What the window costs with the background still: the floor of the figures below.
    {
        const double idle0 = processCpuSeconds();
        QElapsedTimer idle;
        idle.start();
        QTimer::singleShot(2000, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        std::printf("window_still_process_cpu_percent %s %.1f\n", qPrintable(name),
                    100.0 * (processCpuSeconds() - idle0) / (double(idle.nsecsElapsed()) / 1e9));
    }
    const int decodes0 = animator->decodes();
    const int partial0 = animator->partialShows();
    const int sameBytes0 = animator->sameBytesReads();
    const int cached0 = animator->cachedShows();
    app.timer = animator->timer();
    app.window = &window;
    app.ticks.clear();
    app.tickCpu.clear();
    app.pendingTick = -1;
    const double cpu0 = threadCpuSeconds();
    const double process0 = processCpuSeconds();
    const auto threads0 = threadTimes();
    app.recording = true;
    clock.start();
    animator->resume();
    QTimer::singleShot(playSeconds * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    app.recording = false;
    const double mainCpu = threadCpuSeconds() - cpu0;
    const double process = processCpuSeconds() - process0;
    animator->pause();
    for (const auto& t : threadTimes()) {
        const auto before = threads0.find(t.first);
        const double used = t.second.second - (before == threads0.end() ? 0.0 : before->second.second);
        if (used > 0.01)
            std::printf("window_thread_cpu_percent %s %s %.1f\n", qPrintable(name),
                        t.second.first.constData(), 100.0 * used / seconds);
    }
    std::printf("window_main_thread_cpu_percent %s %.1f\n", qPrintable(name), 100.0 * mainCpu / seconds);
    std::printf("window_process_cpu_percent %s %.1f\n", qPrintable(name), 100.0 * process / seconds);
    std::printf("window_played_tick_ms_p50 %s %.2f\n", qPrintable(name), percentile(app.ticks, 0.50));
    std::printf("window_played_tick_cpu_ms_p50 %s %.2f\n", qPrintable(name), percentile(app.tickCpu, 0.50));
    std::printf("window_played_tick_cpu_ms_p99 %s %.2f\n", qPrintable(name), percentile(app.tickCpu, 0.99));
    std::printf("window_played_tick_ms_p95 %s %.2f\n", qPrintable(name), percentile(app.ticks, 0.95));
    std::printf("window_played_tick_ms_p99 %s %.2f\n", qPrintable(name), percentile(app.ticks, 0.99));
    std::printf("window_played_ticks_per_second %s %.1f\n", qPrintable(name),
                double(app.ticks.size()) / seconds);
    std::printf("window_played_decodes %s %d kept_frames_shown %d kept_mib %.0f\n", qPrintable(name),
                animator->decodes() - decodes0, animator->cachedShows() - cached0,
                double(animator->decodedCacheBytes()) / 1048576.0);
    std::printf("window_played_partial_repaints %s %d same_bytes_reads %d\n", qPrintable(name),
                animator->partialShows() - partial0, animator->sameBytesReads() - sameBytes0);
    return true;
}
#endif
} // namespace

int main(int argc, char** argv)
{
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
#ifdef LD_BENCH_HOME_WINDOW
    // The test support has given the process a throw-away home already.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
#else
    // The animator logs: its lines go to a throw-away home, never the user's.
    QTemporaryDir home(QDir::tempPath() + "/ld_bench_home_animation_home-XXXXXX");
    if (!home.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef LD_BENCH_HOME_WINDOW
    BenchApp app(argc, argv);
#else
    QApplication app(argc, argv);
#endif
    const int ticks = argc > 1 ? std::max(60, atoi(argv[1])) : 250;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    QTemporaryDir keys;
    const QByteArray pem = LdTestAnimateBg::publicKeyPem();
    const QString keyPath = keys.path() + "/public.pem";
    QFile keyFile(keyPath);
    if (pem.isEmpty() || !keyFile.open(QIODevice::WriteOnly) || keyFile.write(pem) != pem.size()) {
        std::fprintf(stderr, "no demo key\n");
        return 1;
    }
    keyFile.close();
    LdHomeBgAnimator::setPublicKeyPathForTest(keyPath);

#ifdef LD_BENCH_HOME_WINDOW
    // Before anything logs: the identity reads where the window's requests go once.
    LdTestLoopbackServices services;
    if (!services.start()) {
        std::fprintf(stderr, "no loopback services: %s\n", qPrintable(services.error));
        return 1;
    }
    services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
#endif
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    // "window" as a third argument: the real window alone.
    const bool windowOnly = argc > 3 && qstrcmp(argv[3], "window") == 0;
    bool ok = windowOnly || runSize(QSize(1280, 760), ticks, seconds);
    ok = (windowOnly || runSize(QSize(1819, 1080), ticks, seconds)) && ok;
#ifdef LD_BENCH_HOME_WINDOW
    {
        LdGameStartManager::createInstance(nullptr);
        LdHomeWidget window(nullptr);
        if (!LdTestScreenshot::showAndWait(&window)) {
            std::fprintf(stderr, "the window did not show\n");
            return 1;
        }
        window.adjustDPIChange(QRect());
        // The start-up requests and pictures settle before anything is timed.
        QTimer::singleShot(1500, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        const int panel = argc > 4 ? atoi(argv[4]) : 0;
        if (panel != 0 && !window.showDownHomePanel(panel)) {
            std::fprintf(stderr, "no panel %d\n", panel);
            return 1;
        }
        const QSize own = window.backgroundLabel()->size();
        ok = runWindow(app, window, QStringLiteral("own"), own, ticks, seconds) && ok;
        ok = runWindow(app, window, QStringLiteral("large"), QSize(1920, 1080), ticks, seconds) && ok;
    }
#endif
    if (LdLog::isCreated())
        LdLog::instance()->stop();
    return ok ? 0 : 1;
}
