// The launcher at rest on its home page against a bare Qt window, in turns, on one X server.
//
// Usage: ld_bench_idle [runs, default 3] [window s, default 5] [rest s, default 6] [launcher, default
//        portal beside it] [online (default) | offline]
// Needs DISPLAY (e.g. xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" ld_bench_idle). Measure a
// release build: a sanitizer build says nothing about speed.
//
// Each run starts the program, lets it rest, then reads /proc/<pid>/task/* over the window: the
// context switches of every thread (voluntary ones are its wake-ups: it slept and something woke
// it; involuntary ones are preemptions of a thread that ran, which a loaded machine adds) and its
// time on a CPU (schedstat). The launcher runs from a copy in a temporary
// program folder with private XDG folders; its "LdConfig.json" points the game index, the launcher
// index, its news feed and the issue-tracking and social bars at nginx on 127.0.0.1 serving a small
// generated game and home page (the home page then rests with its news page loaded and its banners
// sliding, as with a reachable publisher), the other documents at a missing path. With "offline" as
// fifth argument
// every document points at a closed port instead (the launcher then retries its indexes every
// second). Its helper program runs beside it as it would for a user and is measured too. Printed:
//   run <i> <launcher|helper|floor> wakeups_per_s=<n> preemptions_per_s=<n> cpu_pct=<share of one
//       core> threads=<n>
//   thread <launcher|helper> <name> wakeups_per_s=<n>   (threads of the last run that woke at all)
//   median <launcher|helper|floor> wakeups_per_s=<n> cpu_pct=<n>
//   load <1 min> <5 min> <15 min> (before and after)
// One command, from a release build with the test support (LD_BUILD_TESTS=ON):
//   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" build-bench/bin/ld_bench_idle

#include "LdBenchProcesses.h"
#include "LdTestLauncherConfig.h"
#include "LdTestNginx.h"
#include "LdTestPublisherCdn.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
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

QByteArray readProc(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ThreadCount
{
    QString name;
    qint64 switches = 0;
    qint64 preemptions = 0;
    // Time on a CPU (schedstat, in nanoseconds: finer than the clock ticks of /proc/<pid>/stat).
    qint64 cpuNs = 0;
};

// Context switches of every thread of the process, by thread id.
QMap<int, ThreadCount> switchesOf(pid_t pid)
{
    QMap<int, ThreadCount> threads;
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadCount count;
        for (const QByteArray& line : readProc(taskDir + "/" + tid + "/status").split('\n')) {
            if (line.startsWith("Name:"))
                count.name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:"))
                count.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            else if (line.startsWith("nonvoluntary_ctxt_switches:"))
                count.preemptions += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        count.cpuNs = readProc(taskDir + "/" + tid + "/schedstat").split(' ').value(0).toLongLong();
        threads.insert(tid.toInt(), count);
    }
    return threads;
}

struct Sample
{
    double wakeupsPerS = 0;
    double preemptionsPerS = 0;
    double cpuPct = 0;
    int threads = 0;
    // Thread name to wake-ups per second (threads of one name summed).
    QMap<QString, double> byThread;
};

// What the threads did between two readings wall seconds apart.
Sample difference(const QMap<int, ThreadCount>& before, const QMap<int, ThreadCount>& after, double wall)
{
    Sample out;
    qint64 switches = 0;
    qint64 preemptions = 0;
    qint64 cpuNs = 0;
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        // A thread born within the window counts from zero.
        const ThreadCount old = before.value(it.key());
        const qint64 delta = it.value().switches - old.switches;
        switches += delta;
        preemptions += it.value().preemptions - old.preemptions;
        cpuNs += it.value().cpuNs - old.cpuNs;
        if (delta > 0)
            out.byThread[it.value().name] += double(delta) / wall;
    }
    out.wakeupsPerS = double(switches) / wall;
    out.preemptionsPerS = double(preemptions) / wall;
    out.cpuPct = double(cpuNs) / (wall * 1e9) * 100.0;
    out.threads = after.size();
    return out;
}

// Reads the processes (the first one required) over windowS seconds.
bool sample(const std::vector<pid_t>& pids, double windowS, std::vector<Sample>* out)
{
    std::vector<QMap<int, ThreadCount>> before;
    for (pid_t pid : pids)
        before.push_back(switchesOf(pid));
    const double t0 = now();
    usleep(useconds_t(windowS * 1e6));
    out->clear();
    for (size_t i = 0; i < pids.size(); ++i) {
        const QMap<int, ThreadCount> after = switchesOf(pids[i]);
        if (i == 0 && (before[0].isEmpty() || after.isEmpty()))
            return false;
        out->push_back(difference(before[i], after, now() - t0));
    }
    return true;
}

using LdBench::endProcess;
using LdBench::processesUnder;

pid_t spawnQuiet(const QString& program)
{
    const QByteArray path = QFile::encodeName(program);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.constData(), &quiet, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&quiet);
    return spawned == 0 ? pid : -1;
}

QByteArray loadAverage()
{
    const QList<QByteArray> fields = readProc(QStringLiteral("/proc/loadavg")).split(' ');
    return fields.size() >= 3 ? fields[0] + " " + fields[1] + " " + fields[2] : QByteArray("n/a");
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool prepareLauncher(const QString& built, const QString& folder, const QString& baseUrl, QString* launcher)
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
    if (baseUrl.isEmpty())
        return LdTestLauncherConfig::allAt("http://127.0.0.1:9/").write(folder + "/ld_game_cache");
    LdTestLauncherConfig config = LdTestLauncherConfig::allAt(baseUrl + "none.json");
    config.game(baseUrl + LdTestPublisherCdn::indexPath())
        .update(baseUrl + LdTestPublisherCdn::launcherIndexPath())
        .issue(baseUrl + LdTestPublisherCdn::issuePath())
        .social(baseUrl + LdTestPublisherCdn::socialPath());
    return config.write(folder + "/ld_game_cache");
}

void printSample(int run, const char* who, const Sample& s)
{
    std::printf("run %d %s wakeups_per_s=%.1f preemptions_per_s=%.1f cpu_pct=%.3f threads=%d\n", run, who,
                s.wakeupsPerS, s.preemptionsPerS, s.cpuPct, s.threads);
}

void printThreads(const char* who, const Sample& s)
{
    for (auto it = s.byThread.constBegin(); it != s.byThread.constEnd(); ++it)
        std::printf("thread %s %s wakeups_per_s=%.1f\n", who, qPrintable(it.key()), it.value());
}
} // namespace

int main(int argc, char* argv[])
{
    // The served home page's pictures are drawn here, without a window: offscreen. The programs
    // measured get the X server.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qputenv("QT_QPA_PLATFORM", platform);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const double windowS = argc > 2 ? std::max(1.0, atof(argv[2])) : 5.0;
    const double restS = argc > 3 ? std::max(0.0, atof(argv[3])) : 6.0;
    const QDir bin(QCoreApplication::applicationDirPath());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no X server: run under xvfb-run -a\n");
        return 1;
    }

    const bool offline = argc > 5 && qstrcmp(argv[5], "offline") == 0;
    QTemporaryDir served(QDir::tempPath() + "/ld_bench_idle_cdn-XXXXXX");
    LdTestNginx nginx(served.path());
    QString baseUrl;
    if (!offline) {
        if (!LdTestNginx::isAvailable() || !nginx.start()) {
            std::fprintf(stderr, "nginx: %s\n", qPrintable(nginx.errorText()));
            return 1;
        }
        baseUrl = nginx.url("/");
        LdTestPublisherCdn cdn(served.path());
        LdTestPublisherCdn::Switches switches;
        switches.homeFeeds = true;
        QString error;
        if (!cdn.write(baseUrl, switches, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    std::printf("launcher's documents %s\n", offline ? "unreachable (closed port)" : "served by nginx");
    std::printf("load %s\n", loadAverage().constData());

    QTemporaryDir programDir;
    QTemporaryDir home;
    QString launcher;
    if (!programDir.isValid() || !home.isValid() ||
        !prepareLauncher(argc > 4 ? QString::fromLocal8Bit(argv[4]) : bin.filePath("portal"),
                         programDir.path(), baseUrl, &launcher)) {
        std::fprintf(stderr, "cannot prepare the launcher's folder\n");
        return 1;
    }
    const QString floor = bin.filePath("ld_bench_idle_floor");
    for (const char* folder : {"/data", "/config", "/run"})
        QDir().mkpath(home.path() + folder);
    QFile::setPermissions(home.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    // The helper link's queue lives in the runtime folder, which a desktop keeps in memory (tmpfs).
    QTemporaryDir runtime(QStringLiteral("/dev/shm/ld_bench_idle-XXXXXX"));
    const QString runtimePath = runtime.isValid() ? runtime.path() : home.path() + "/run";
    QFile::setPermissions(runtimePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimePath));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_XCB_GL_INTEGRATION", "none");

    std::vector<double> wakeups[3], cpu[3];
    const char* const names[3] = {"launcher", "helper", "floor"};
    Sample last[3];
    for (int run = 0; run < runs; ++run) {
        // The launcher and its helper, measured over the same window.
        const pid_t pid = spawnQuiet(launcher);
        if (pid < 0) {
            std::fprintf(stderr, "cannot start %s\n", qPrintable(launcher));
            return 1;
        }
        usleep(useconds_t(restS * 1e6));
        const std::vector<pid_t> helpers = processesUnder(programDir.path());
        pid_t helper = -1;
        for (pid_t p : helpers) {
            if (p != pid)
                helper = p;
        }
        Sample s[3];
        std::vector<Sample> read;
        bool ok =
            sample(helper > 0 ? std::vector<pid_t>{pid, helper} : std::vector<pid_t>{pid}, windowS, &read);
        if (ok) {
            s[0] = read[0];
            if (helper > 0)
                s[1] = read[1];
            else
                std::fprintf(stderr, "run %d: no helper process found\n", run);
        }
        endProcess(pid);
        for (pid_t p : processesUnder(programDir.path()))
            endProcess(p);
        if (!ok) {
            std::fprintf(stderr, "run %d: the launcher ended before it was measured\n", run);
            return 1;
        }

        const pid_t floorPid = spawnQuiet(floor);
        if (floorPid < 0) {
            std::fprintf(stderr, "cannot start %s\n", qPrintable(floor));
            return 1;
        }
        usleep(useconds_t(restS * 1e6));
        ok = sample({floorPid}, windowS, &read);
        if (ok)
            s[2] = read[0];
        endProcess(floorPid);
        if (!ok) {
            std::fprintf(stderr, "run %d: the floor ended before it was measured\n", run);
            return 1;
        }
        for (int k = 0; k < 3; ++k) {
            if (k == 1 && helper <= 0)
                continue;
            printSample(run, names[k], s[k]);
            wakeups[k].push_back(s[k].wakeupsPerS);
            cpu[k].push_back(s[k].cpuPct);
            last[k] = s[k];
        }
        std::fflush(stdout);
    }
    printThreads("launcher", last[0]);
    printThreads("helper", last[1]);
    for (int k = 0; k < 3; ++k) {
        if (!wakeups[k].empty())
            std::printf("median %s wakeups_per_s=%.1f cpu_pct=%.3f\n", names[k], median(wakeups[k]),
                        median(cpu[k]));
    }
    std::printf("load %s\n", loadAverage().constData());
    return 0;
}
