// Start-up of the launcher against a minimal Qt Widgets program, in turns, on one X server.
//
// Usage: ld_bench_startup [runs, default 7] [rest ms, default 3000] [launcher, default portal beside it]
// Needs DISPLAY (e.g. xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" ld_bench_startup). Measure a
// release build: a sanitizer build says nothing about speed.
//
// Per run: the time from just before the process is spawned to the first drawing into its new
// top-level window as the X server sees it (DAMAGE on the root window), then, after resting, the
// process's peak resident set (VmHWM). The launcher runs from a copy in a temporary program folder
// whose "LdConfig.json" points every remote document at a closed local port, with private XDG
// folders; its helper program runs beside it as it would for a user. One warm-up run of each is not
// counted. Figures: min / median / max, and the launcher's time over the floor's, run by run. Both
// run with QT_XCB_GL_INTEGRATION as the launcher sets it ("none" unless the caller set it).

#include "LdBenchProcesses.h"
#include "LdTestLauncherConfig.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QTemporaryDir>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Sample
{
    bool ok = false;
    double firstFrameMs = 0;
    // CPU time of the process (all its threads) when its first frame was seen.
    double cpuMs = 0;
    double peakMiB = 0;
    QString failure;
};

class XWatch
{
public:
    bool open(QString* error)
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (!m_c || xcb_connection_has_error(m_c)) {
            *error = "no X server (set DISPLAY)";
            return false;
        }
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(m_c, &xcb_damage_id);
        if (!ext || !ext->present) {
            *error = "the X server has no DAMAGE extension";
            return false;
        }
        m_damageEvent = ext->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(m_c, xcb_damage_query_version(m_c, 1, 1), nullptr));
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_damage_create(m_c, xcb_generate_id(m_c), m_root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(m_c);
        return true;
    }

    void drain()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c))
            free(e);
    }

    // Waits for a new top-level window of at least minSize to be mapped and then drawn into; the
    // time of that first drawing, or a negative value on time-out.
    double waitFirstFrame(double deadline, int minSize)
    {
        QRect window;
        const int fd = xcb_get_file_descriptor(m_c);
        while (now() < deadline) {
            xcb_generic_event_t* e = xcb_poll_for_event(m_c);
            if (!e) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 50);
                continue;
            }
            const double t = now();
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (!map->override_redirect && window.isNull()) {
                    xcb_get_geometry_reply_t* g =
                        xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, map->window), nullptr);
                    if (g && g->width >= minSize && g->height >= minSize)
                        window = QRect(g->x, g->y, g->width, g->height);
                    free(g);
                }
            } else if (type == m_damageEvent && !window.isNull()) {
                const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(e);
                const QRect area(damage->area.x, damage->area.y, damage->area.width, damage->area.height);
                if (area.intersects(window)) {
                    free(e);
                    return t;
                }
            }
            free(e);
        }
        return -1;
    }

private:
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_damageEvent = 0;
};

double cpuMsOf(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // Fields after the command name, which may hold spaces: utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

qint64 statusKiB(pid_t pid, const char* field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

using LdBench::endProcess;
using LdBench::processesUnder;

Sample runOnce(XWatch& x, const QString& program, const QString& programFolder, int restMs)
{
    Sample sample;
    x.drain();
    const QByteArray path = QFile::encodeName(program);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    // What the programs print is not part of the measure.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const double start = now();
    const int spawned = posix_spawn(&pid, path.constData(), &quiet, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        sample.failure = "cannot start " + program;
        return sample;
    }
    const double frame = x.waitFirstFrame(start + 60.0, 200);
    if (frame < 0) {
        sample.failure = program + " drew no window within 60 s";
    } else {
        sample.firstFrameMs = (frame - start) * 1000.0;
        sample.cpuMs = cpuMsOf(pid);
        usleep(useconds_t(restMs) * 1000);
        const qint64 peak = statusKiB(pid, "VmHWM:");
        if (peak > 0) {
            sample.peakMiB = double(peak) / 1024.0;
            sample.ok = true;
        } else {
            sample.failure = program + " ended before its memory was read";
        }
    }
    endProcess(pid);
    if (!programFolder.isEmpty()) {
        for (pid_t helper : processesUnder(programFolder))
            endProcess(helper);
    }
    return sample;
}

struct Figures
{
    double min = 0, median = 0, max = 0;
};

Figures figures(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    Figures f;
    if (values.empty())
        return f;
    f.min = values.front();
    f.max = values.back();
    const size_t n = values.size();
    f.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return f;
}

void print(const char* name, const char* unit, const Figures& f)
{
    std::printf("%-34s min %8.2f  median %8.2f  max %8.2f %s\n", name, f.min, f.median, f.max, unit);
}

bool prepareLauncher(const QString& built, const QString& folder, QString* launcher)
{
    *launcher = folder + "/portal";
    if (!QFile::copy(built, *launcher) ||
        !QFile::setPermissions(*launcher, QFile::permissions(built) | QFile::ExeOwner))
        return false;
    const QString helper = QFileInfo(built).dir().filePath("LdInstallExternal");
    if (QFile::exists(helper)) {
        QFile::copy(helper, folder + "/LdInstallExternal");
        QFile::setPermissions(folder + "/LdInstallExternal", QFile::permissions(helper));
    }
    return LdTestLauncherConfig::allAt("http://127.0.0.1:9/").write(folder + "/ld_game_cache");
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const int restMs = argc > 2 ? std::max(0, atoi(argv[2])) : 3000;
    const QDir bin(QCoreApplication::applicationDirPath());

    QTemporaryDir programDir;
    QTemporaryDir home;
    QString launcher;
    if (!programDir.isValid() || !home.isValid() ||
        !prepareLauncher(argc > 3 ? QString::fromLocal8Bit(argv[3]) : bin.filePath("portal"),
                         programDir.path(), &launcher)) {
        std::fprintf(stderr, "cannot prepare the launcher's folder\n");
        return 1;
    }
    const QString floor = bin.filePath("ld_bench_startup_floor");
    for (const char* folder : {"/data", "/config", "/run"})
        QDir().mkpath(home.path() + folder);
    QFile::setPermissions(home.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path() + "/run"));
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Both programs under the GL setting the launcher runs with (it switches the X server's OpenGL
    // integration off unless told otherwise): a floor that loads it is no floor.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    XWatch x;
    QString error;
    if (!x.open(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    std::vector<double> launcherMs, floorMs, launcherMiB, floorMiB, ratios, launcherCpu, floorCpu;
    for (int i = 0; i <= runs; ++i) {
        const Sample a = runOnce(x, launcher, programDir.path(), restMs);
        const Sample b = runOnce(x, floor, QString(), restMs);
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "run %d failed: %s\n", i, qPrintable(a.ok ? b.failure : a.failure));
            return 1;
        }
        if (i == 0)
            continue; // warm-up
        launcherMs.push_back(a.firstFrameMs);
        floorMs.push_back(b.firstFrameMs);
        launcherMiB.push_back(a.peakMiB);
        floorMiB.push_back(b.peakMiB);
        ratios.push_back(a.firstFrameMs / b.firstFrameMs);
        launcherCpu.push_back(a.cpuMs);
        floorCpu.push_back(b.cpuMs);
    }

    std::printf("%d runs each after one warm-up, %d ms at rest before the memory is read\n", runs, restMs);
    print("first frame, launcher", "ms", figures(launcherMs));
    print("first frame, floor", "ms", figures(floorMs));
    print("first frame, launcher / floor", "x", figures(ratios));
    print("CPU until first frame, launcher", "ms", figures(launcherCpu));
    print("CPU until first frame, floor", "ms", figures(floorCpu));
    print("peak RSS at rest, launcher", "MiB", figures(launcherMiB));
    print("peak RSS at rest, floor", "MiB", figures(floorMiB));
    std::vector<double> extra;
    for (size_t i = 0; i < launcherMiB.size(); ++i)
        extra.push_back(launcherMiB[i] - floorMiB[i]);
    print("peak RSS at rest, launcher - floor", "MiB", figures(extra));
    return 0;
}
