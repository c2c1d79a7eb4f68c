// A whole chunked install as the user waits for it, against curl then one sync and against aria2c
// fetching the same release in the same run, all from nginx on 127.0.0.1; and the bytes fetched
// again after an install is killed with SIGKILL.
//
//   ld_bench_chunk_install                        every set below, one after the other
//   ld_bench_chunk_install --set small --rounds 7 one set, more rounds
//
// Sets (each generated into its own temporary folder under /tmp and removed at the end):
//   large    300 files, 500 MiB in all, 1 MiB chunks
//   small    3000 files of 2-60 KiB (98 MiB), 81 of them empty and 6 of 1-3 MiB (several chunks)
//   latency  the large set through the benchmark's own relay, which delays every byte from the
//            server by --latency-ms (100): a link with that round trip, on 127.0.0.1 only
//   kill     an install from a rate-limited nginx killed with SIGKILL at a random moment of its
//            download (--kills times), then run to its end from an unlimited one
//
// Per round of large, small and latency, each one after the other, the order alternating between
// rounds (ours first, then last) so that neither side always finds the disk busy with the other's
// writes; every run starts after an untimed sync, in an empty folder:
//   launcher  a process of ours installs the release as the launcher does (game index, file and
//             chunk lists, check, chunked download with production timings, move into the game
//             folder, version commit) and exits. Its wall time runs from its start to its exit;
//             its wait, from the request for the lists to the committed version, is what a user
//             of the running launcher waits for after the click (the process's own start and
//             end are not in it). Every file's MD5 in the game folder is checked afterwards.
//   curl      curl --parallel --parallel-max 8 --create-dirs fetches every file of the release into
//             a folder, then one `sync` (curl_then_sync: both, as a user who wants the files on disk
//             would run them; the launcher records a file only once it is on disk)
//   aria2c    aria2c -j8 -x8 -s8 -k1M over the same files (as it is, without a sync)
// Printed, one line per figure (load_1min is the machine's load as the run starts):
//   <set> release files=<n> chunks=<n> empty=<n> MiB=<size> chunk_KiB=<size> latency_ms=<ms> rounds=<n>
//   <set> launcher round=<i>/<n> wall_s=<s> wait_s=<s> lists_s=<s> check_download_s=<s> move_s=<s>
//         commit_s=<s> cpu_s=<user+sys> peak_rss_MiB=<x> load_1min=<x>
//   <set> curl round=<i>/<n> wall_s=<curl> sync_s=<the sync after it> then_sync_s=<both> cpu_s=<x>
//         load_1min=<x>
//   <set> aria2c round=<i>/<n> wall_s=<s> cpu_s=<x> load_1min=<x>
//   <set> ... round=<i>/<n>: incomplete (<why>)
//   <set> median <launcher|launcher_wait|curl_then_sync|aria2c> wall_s=<median>
//         complete=<runs>/<rounds>
//   <set> ratio launcher/<curl_then_sync|aria2c> wall=<median> wall_min=<x> wall_max=<x> pairs=<n>
//         load_1min=<median>: each ratio taken within its round (paired); above 1, ours takes more
//   <set> ratio launcher_wait/<curl_then_sync|aria2c> ...: the same with the launcher's wait in place
//         of its whole process (the tools' figures stay whole processes)
//   latency ceiling in_flight=8 chunks=<n> rtt_ms=<ms> floor_s=<chunks / 8 round trips>
//         floor_ratio_to_aria2c=<floor / aria2c's median>: the least time 8 requests of one chunk
//         each in flight can take behind that round trip, and where that alone puts the ratio
//   kill <i>/<n> killed_at=<share of the set in> refetched_MiB=<bytes served beyond the set's size>
//         of_them_sent_whole_before_MiB=<ranges the killed run had been sent whole, fetched again>
//         complete=<yes|no> load_1min=<x>
//   kill refetched_MiB median=<x> max=<x> kills=<n>
// With --strace small (or large), one more install of that set runs under strace -f -c and its
// file-system calls per file are printed (<set> syscalls_per_file ...).
// With --limit-mib, only speed-limited installs run instead (see --help).
//
// Exit code: 0 when everything ran, 2 when only the launcher side was incomplete, 1 otherwise.

#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "Game/LdGameFileDataManager.h"
#include "GameE2eDriver.h"
#include "LdBenchSupport.h"
#include "LdDelayProxy.h"
#include "LdTestNginx.h"
#include "LdTestRelease.h"
#include "LdTestWait.h"
#include "System/LdAppInfo.h"
#include "Utils/LdFileHash.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMultiHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include <signal.h>

using namespace LdBench;

namespace {
const QString kVersion = QStringLiteral("1.0.0");
constexpr char kGenerateFlag[] = "--generate-release";
constexpr char kInstallChildFlag[] = "--install-child";
constexpr int kInFlight = LdChunkDownloadJob::kMaxRunningChunks;

struct Options
{
    qint64 totalBytes = 500 * kMiB;
    int files = 300;
    qint64 chunkBytes = kMiB;
    int smallFiles = 3000;
    int smallEmpty = 81;
    int smallLarge = 6;
    qint64 smallMin = 2 * kKiB;
    qint64 smallMax = 60 * kKiB;
    qint64 smallLargeMax = 3 * kMiB;
    int timeoutSeconds = 900;
    quint32 seed = 7;
    int rounds = 5;
    int latencyMs = 100;
    int kills = 9;
    // Each request of a MiB takes about two seconds at this rate per connection: a kill finds the
    // requests in flight at any point of their answers.
    int killFiles = 24;
    qint64 killBytes = 48 * kMiB;
    qint64 killRate = 512 * kKiB;
    QStringList straceSets;
    QStringList tools{"curl", "aria2c"};
    // Leaves the set served after its rounds until the user presses return (for profiling).
    bool hold = false;
};

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readLine().split(' ').value(0).toDouble();
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Child mode: <root> <chunk bytes> <layout...> (LdBench::writeLayoutRelease).
int generateRelease(const QStringList& args)
{
    if (args.size() < 2)
        return 2;
    return writeLayoutRelease(args.at(0), kVersion, args.at(1).toLongLong(), args.mid(2));
}

// Child mode: <index url> <version> <root> [progress]. One install as the launcher runs it, from
// the game index to the committed version; prints "phase <name> <ms since start>" as each phase
// begins and "phase done <ms>" at the end, and with "progress" the download's progress lines.
int installChild(const QStringList& args)
{
    if (args.size() < 3)
        return 2;
    QElapsedTimer clock;
    clock.start();
    const bool progress = args.value(3) == QLatin1String("progress");
    int rc = 1;
    {
        GameE2e::Installer installer(args.at(2));
        installer.productionTimings = true;
        installer.waitMs = 900000;
        installer.onPhase = [&clock](const QString& name) {
            std::printf("phase %s %lld\n", qUtf8Printable(name), static_cast<long long>(clock.elapsed()));
            std::fflush(stdout);
        };
        if (progress) {
            installer.onProgress = [](qint64 done, qint64 total) {
                std::printf("progress %lld %lld\n", static_cast<long long>(done),
                            static_cast<long long>(total));
                std::fflush(stdout);
            };
        }
        installer.onPhase(QStringLiteral("lists"));
        const int origin = LdGameFileDataManager::LD_GAME_CHECK_FROM_START;
        if (installer.setUp(true) && installer.loadIndexFrom(args.at(0), args.at(1), QString()) &&
            installer.download(origin) && installer.moveAndCommit(origin) &&
            installer.committedVersion() == args.at(1)) {
            installer.onPhase(QStringLiteral("done"));
            rc = 0;
        } else {
            std::fprintf(stderr, "install: %s\n",
                         qUtf8Printable(installer.failure.isEmpty() ? QStringLiteral("not committed")
                                                                    : installer.failure));
        }
    }
    if (LdLog::isCreated())
        LdLog::instance()->stop();
    return rc;
}

// Files complete and right under folder; the first fault in why.
int completeFiles(const QVector<ListedFile>& files, const QString& folder, QString* why)
{
    // Only files of the right size are hashed.
    QStringList paths;
    QVector<int> sized;
    for (int i = 0; i < files.size(); ++i) {
        const QString path = underFolder(folder, files.at(i).dest);
        const QFileInfo info(path);
        if (info.isFile() && info.size() == files.at(i).size) {
            paths.append(path);
            sized.append(i);
        } else if (why && why->isEmpty()) {
            *why = info.exists() ? QStringLiteral("wrong size: %1").arg(files.at(i).dest)
                                 : QStringLiteral("missing: %1").arg(files.at(i).dest);
        }
    }
    const QStringList sums = md5OfFiles(paths);
    int good = 0;
    for (int k = 0; k < sized.size(); ++k) {
        const ListedFile& file = files.at(sized.at(k));
        if (sums.at(k) == file.md5.toLower())
            ++good;
        else if (why && why->isEmpty())
            *why = QStringLiteral("wrong content: %1").arg(file.dest);
    }
    return good;
}

// An untimed sync: the next run does not pay for what the one before left in the page cache.
double syncAll()
{
    QElapsedTimer clock;
    clock.start();
    QProcess sync;
    sync.start(QStringLiteral("sync"), QStringList());
    if (!sync.waitForFinished(-1) || sync.exitStatus() != QProcess::NormalExit || sync.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

// A release served by nginx, behind a relay with latency when asked; its game index is a file of
// the served folder.
struct Served
{
    QString work;
    QString cdnRoot;
    QVector<ListedFile> files;
    qint64 total = 0;
    int chunks = 0;
    int empty = 0;
    std::unique_ptr<LdTestNginx> nginx;
    std::unique_ptr<LdDelayProxy> relay;
    QString base; // "http://127.0.0.1:<port>" of nginx or of the relay in front of it
    QString indexUrl;
    QString chunkListMd5;
};

bool generate(const QString& cdnRoot, const Options& options, const QStringList& layout, const char* set)
{
    QElapsedTimer clock;
    clock.start();
    const ChildRun generated = runChild(QStringList{QCoreApplication::applicationFilePath(), kGenerateFlag,
                                                    cdnRoot, QString::number(options.chunkBytes)} +
                                        layout);
    if (!generated.ok()) {
        std::fprintf(stderr, "%s: generating the release failed\n", set);
        return false;
    }
    std::fprintf(stderr, "%s: release generated in %.1f s\n", set, clock.nsecsElapsed() / 1e9);
    return true;
}

bool readServed(Served& served, const char* set)
{
    QString error;
    if (!readRelease(served.cdnRoot, kVersion, served.files, &served.chunkListMd5, &error)) {
        std::fprintf(stderr, "%s: %s\n", set, qUtf8Printable(error));
        return false;
    }
    for (const ListedFile& file : qAsConst(served.files)) {
        served.total += file.size;
        served.chunks += file.chunks.size();
        served.empty += file.size == 0 ? 1 : 0;
    }
    return true;
}

// The game index pointing at base, written as name into the served folder; its URL.
QString writeIndex(const Served& served, const QString& base, const QString& name)
{
    LdTestRelease release;
    release.root = served.cdnRoot;
    release.version = kVersion;
    release.chunkJsonMd5 = served.chunkListMd5;
    QFile file(served.cdnRoot + "/" + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(LdTestRelease::indexJson(release, {base + "/"}));
    return base + "/" + name;
}

bool serve(Served& served, int latencyMs, const char* set)
{
    served.nginx = std::make_unique<LdTestNginx>(served.cdnRoot);
    if (!served.nginx->start()) {
        std::fprintf(stderr, "%s: %s\n", set, qUtf8Printable(served.nginx->errorText()));
        return false;
    }
    served.base = served.nginx->url(QString());
    if (latencyMs > 0) {
        served.relay = std::make_unique<LdDelayProxy>(served.nginx->port(), latencyMs);
        const quint16 port = served.relay->start();
        if (port == 0) {
            std::fprintf(stderr, "%s: the relay does not listen\n", set);
            return false;
        }
        served.base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    }
    served.indexUrl = writeIndex(served, served.base, QStringLiteral("index.json"));
    return !served.indexUrl.isEmpty();
}

struct InstallRun
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = -1;
    qint64 peakKiB = -1;
    QMap<QString, qint64> phases; // ms since the child's start
    QString failure;
};

QMap<QString, qint64> readPhases(const QString& path)
{
    QMap<QString, qint64> phases;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return phases;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts.at(0) == "phase")
            phases.insert(QString::fromUtf8(parts.at(1)), parts.at(2).toLongLong());
    }
    return phases;
}

InstallRun runInstall(const Served& served, const QString& indexUrl, const QString& root)
{
    InstallRun run;
    const QString phasesPath = root + ".phases";
    const ChildRun child =
        runChild({QCoreApplication::applicationFilePath(), kInstallChildFlag, indexUrl, kVersion, root},
                 QString(), phasesPath);
    run.seconds = child.seconds;
    run.cpuSeconds = child.cpuSeconds;
    run.peakKiB = child.maxRssKiB;
    run.phases = readPhases(phasesPath);
    QFile::remove(phasesPath);
    if (!child.ok()) {
        run.failure = QStringLiteral("exit code %1").arg(child.exitCode);
        return run;
    }
    QString why;
    const int good = completeFiles(served.files, root + "/install", &why);
    if (good != served.files.size()) {
        run.failure =
            QStringLiteral("%1 of %2 files complete, %3").arg(good).arg(served.files.size()).arg(why);
        return run;
    }
    run.ok = true;
    return run;
}

ToolRun runCurl(const Served& served, const QString& outDir, const QString& work)
{
    ToolRun result;
    QFile config(work + "/curl.conf");
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        result.failure = QStringLiteral("cannot write the curl config");
        return result;
    }
    {
        QTextStream out(&config);
        for (const ListedFile& file : served.files)
            out << "url = " << quoted(served.base + servedPath(kVersion, file)) << "\n"
                << "output = " << quoted(underFolder(outDir, file.dest)) << "\n";
    }
    config.close();
    const ChildRun run =
        runChild({"curl", "--parallel", "--parallel-max", "8", "--create-dirs", "--fail", "--silent",
                  "--show-error", "--no-progress-meter", "--config", config.fileName()});
    result = toolRun(run, "curl");
    if (!run.ok())
        return result;
    result.syncSeconds = syncAll();
    if (result.syncSeconds < 0) {
        result.failure = QStringLiteral("sync failed");
        return result;
    }
    QString why;
    if (completeFiles(served.files, outDir, &why) != served.files.size())
        result.failure = QStringLiteral("curl output %1").arg(why);
    result.ok = result.failure.isEmpty();
    return result;
}

ToolRun runAria2(const Served& served, const QString& outDir, const QString& work)
{
    ToolRun result;
    QFile input(work + "/aria2.input");
    if (!input.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        result.failure = QStringLiteral("cannot write the aria2c input file");
        return result;
    }
    {
        QTextStream out(&input);
        for (const ListedFile& file : served.files) {
            QString relative = file.dest;
            while (relative.startsWith(QLatin1Char('/')))
                relative.remove(0, 1);
            out << served.base + servedPath(kVersion, file) << "\n  out=" << relative << "\n";
        }
    }
    input.close();
    const ChildRun run = runChild(
        {"aria2c", "--no-conf=true", "--input-file=" + input.fileName(), "--dir=" + outDir, "-j8", "-x8",
         "-s8", "-k1M", "--file-allocation=none", "--allow-overwrite=true", "--auto-file-renaming=false",
         "--console-log-level=error", "--summary-interval=0", "--quiet=true", "--disable-ipv6=true"});
    result = toolRun(run, "aria2c");
    if (run.ok()) {
        QString why;
        if (completeFiles(served.files, outDir, &why) != served.files.size())
            result.failure = QStringLiteral("aria2c output %1").arg(why);
        result.ok = result.failure.isEmpty();
    }
    return result;
}

// 0 all ran, 2 only the launcher incomplete, 1 a failure of the set-up or a reference tool.
int runCompareSet(const char* set, const QStringList& layout, int latencyMs, const Options& options)
{
    QTemporaryDir work(QDir::tempPath() + "/ld_bench_chunk_install-XXXXXX");
    if (!work.isValid()) {
        std::fprintf(stderr, "%s: cannot create a temporary folder\n", set);
        return 1;
    }
    Served served;
    served.work = work.path();
    served.cdnRoot = work.filePath("cdn");
    if (!generate(served.cdnRoot, options, layout, set) || !readServed(served, set) ||
        !serve(served, latencyMs, set))
        return 1;
    std::printf("%s release files=%d chunks=%d empty=%d MiB=%.1f chunk_KiB=%lld latency_ms=%d rounds=%d\n",
                set, served.files.size(), served.chunks, served.empty, mib(served.total),
                static_cast<long long>(options.chunkBytes / kKiB), latencyMs, options.rounds);
    std::fflush(stdout);

    QVector<double> ours;
    QVector<double> oursWait;
    QVector<double> curls;
    QVector<double> arias;
    QVector<double> toCurl;
    QVector<double> toAria;
    QVector<double> waitToCurl;
    QVector<double> waitToAria;
    QVector<double> loads;
    bool launcherOk = true;
    bool toolsOk = true;
    const QString out = work.filePath("out");
    for (int round = 1; round <= options.rounds; ++round) {
        const QString tag = QStringLiteral("round=%1/%2").arg(round).arg(options.rounds);
        InstallRun mine;
        double mineWait = -1;
        ToolRun curl;
        ToolRun aria2;
        const auto runOurs = [&] {
            QDir(out).removeRecursively();
            syncAll();
            const double load = loadAverage();
            loads.append(load);
            mine = runInstall(served, served.indexUrl, out);
            if (!mine.ok) {
                launcherOk = false;
                std::printf("%s launcher %s: incomplete (%s)\n", set, qUtf8Printable(tag),
                            qUtf8Printable(mine.failure));
                return;
            }
            const auto at = [&](const char* name) { return mine.phases.value(QLatin1String(name), -1); };
            const auto span = [&](const char* from, const char* to) {
                return at(from) >= 0 && at(to) >= 0 ? double(at(to) - at(from)) / 1000.0 : -1.0;
            };
            mineWait = span("lists", "done");
            std::printf("%s launcher %s wall_s=%.2f wait_s=%.2f lists_s=%.2f check_download_s=%.2f "
                        "move_s=%.2f commit_s=%.2f cpu_s=%.2f peak_rss_MiB=%s load_1min=%.2f\n",
                        set, qUtf8Printable(tag), mine.seconds, mineWait, span("lists", "check"),
                        span("check", "move"), span("move", "commit"), span("commit", "done"),
                        mine.cpuSeconds, qUtf8Printable(rssText(mine.peakKiB)), load);
            ours.append(mine.seconds);
            if (mineWait > 0)
                oursWait.append(mineWait);
        };
        const auto runCurlThenSync = [&] {
            QDir(out).removeRecursively();
            syncAll();
            const double load = loadAverage();
            curl = runCurl(served, out, work.path());
            if (!curl.ok) {
                toolsOk = false;
                std::printf("%s curl %s: failed (%s)\n", set, qUtf8Printable(tag),
                            qUtf8Printable(curl.failure));
                return;
            }
            std::printf("%s curl %s wall_s=%.2f sync_s=%.2f then_sync_s=%.2f cpu_s=%.2f load_1min=%.2f\n",
                        set, qUtf8Printable(tag), curl.seconds, curl.syncSeconds,
                        curl.seconds + curl.syncSeconds, curl.cpuSeconds, load);
            curls.append(curl.seconds + curl.syncSeconds);
        };
        const auto runAria = [&] {
            QDir(out).removeRecursively();
            syncAll();
            const double load = loadAverage();
            aria2 = runAria2(served, out, work.path());
            if (!aria2.ok) {
                toolsOk = false;
                std::printf("%s aria2c %s: failed (%s)\n", set, qUtf8Printable(tag),
                            qUtf8Printable(aria2.failure));
                return;
            }
            std::printf("%s aria2c %s wall_s=%.2f cpu_s=%.2f load_1min=%.2f\n", set, qUtf8Printable(tag),
                        aria2.seconds, aria2.cpuSeconds, load);
            arias.append(aria2.seconds);
        };
        const bool withCurl = options.tools.contains(QLatin1String("curl"));
        const bool withAria = options.tools.contains(QLatin1String("aria2c"));
        if (round % 2 == 1) {
            runOurs();
            if (withCurl)
                runCurlThenSync();
            if (withAria)
                runAria();
        } else {
            if (withAria)
                runAria();
            if (withCurl)
                runCurlThenSync();
            runOurs();
        }
        std::fflush(stdout);
        if (mine.ok && curl.ok)
            toCurl.append(mine.seconds / (curl.seconds + curl.syncSeconds));
        if (mine.ok && aria2.ok)
            toAria.append(mine.seconds / aria2.seconds);
        if (mine.ok && mineWait > 0 && curl.ok)
            waitToCurl.append(mineWait / (curl.seconds + curl.syncSeconds));
        if (mine.ok && mineWait > 0 && aria2.ok)
            waitToAria.append(mineWait / aria2.seconds);
    }
    QDir(out).removeRecursively();

    const auto medianLine = [&](const char* who, const QVector<double>& walls) {
        std::printf("%s median %s wall_s=%.2f complete=%d/%d\n", set, who, median(walls), walls.size(),
                    options.rounds);
    };
    medianLine("launcher", ours);
    medianLine("launcher_wait", oursWait);
    medianLine("curl_then_sync", curls);
    medianLine("aria2c", arias);
    const auto ratioLine = [&](const char* who, const char* tool, const QVector<double>& ratios) {
        if (ratios.isEmpty()) {
            std::printf("%s ratio %s/%s: n/a\n", set, who, tool);
            return;
        }
        const auto range = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("%s ratio %s/%s wall=%.2f wall_min=%.2f wall_max=%.2f pairs=%d load_1min=%.2f\n", set,
                    who, tool, median(ratios), *range.first, *range.second, ratios.size(), median(loads));
    };
    ratioLine("launcher", "curl_then_sync", toCurl);
    ratioLine("launcher", "aria2c", toAria);
    ratioLine("launcher_wait", "curl_then_sync", waitToCurl);
    ratioLine("launcher_wait", "aria2c", waitToAria);
    if (latencyMs > 0) {
        // Each request of one chunk takes at least one round trip; 8 of them in flight.
        const double floor = double((served.chunks + kInFlight - 1) / kInFlight) * latencyMs / 1000.0;
        std::printf("%s ceiling in_flight=%d chunks=%d rtt_ms=%d floor_s=%.2f floor_ratio_to_aria2c=%.2f\n",
                    set, kInFlight, served.chunks, latencyMs, floor,
                    arias.isEmpty() ? -1.0 : floor / median(arias));
    }
    std::fflush(stdout);

    if (options.hold) {
        std::printf("%s held: %s %s %s %s <root>   (return ends the set)\n", set,
                    qUtf8Printable(QCoreApplication::applicationFilePath()), kInstallChildFlag,
                    qUtf8Printable(served.indexUrl), qUtf8Printable(kVersion));
        std::fflush(stdout);
        std::getchar();
    }
    if (options.straceSets.contains(QLatin1String(set))) {
        // One more install under strace: the file-system calls per file (the start, the lists
        // and the log count too).
        const QString summary = work.filePath("strace.txt");
        QDir(out).removeRecursively();
        const ChildRun run =
            runChild({"strace", "-f", "-c", "-o", summary, QCoreApplication::applicationFilePath(),
                      kInstallChildFlag, served.indexUrl, kVersion, out});
        QFile file(summary);
        if (run.ok() && file.open(QIODevice::ReadOnly)) {
            QStringList parts;
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() < 5 || fields.last() == "total" || fields.last() == "syscall")
                    continue;
                bool numeric = false;
                const qint64 calls = fields.at(3).toLongLong(&numeric);
                if (numeric && calls >= served.files.size() / 4)
                    parts << QStringLiteral("%1=%2")
                                 .arg(QString::fromLatin1(fields.last()))
                                 .arg(double(calls) / served.files.size(), 0, 'f', 2);
            }
            std::printf("%s syscalls_per_file files=%d %s\n", set, served.files.size(),
                        qUtf8Printable(parts.join(QLatin1Char(' '))));
        } else {
            std::printf("%s syscalls_per_file: n/a (strace run failed)\n", set);
        }
        QDir(out).removeRecursively();
    }
    served.relay.reset();
    served.nginx->stop();
    if (!toolsOk)
        return 1;
    return launcherOk ? 0 : 2;
}

// The game-file answers of the access log lines from index from on: uri and range -> bytes sent,
// and whether the whole range was sent.
struct ServedRange
{
    qint64 bytes = 0;
    bool whole = false;
};
QMultiHash<QString, ServedRange> servedRanges(const LdTestNginx& nginx, int from)
{
    const QString prefix = QStringLiteral("/%1/files/").arg(kVersion);
    const QStringList log = nginx.accessLog();
    QMultiHash<QString, ServedRange> served;
    for (int i = from; i < log.size(); ++i) {
        const QStringList parts = log.at(i).split(QLatin1Char(' '));
        if (parts.size() < 5 || !parts.at(1).startsWith(prefix))
            continue;
        ServedRange range;
        range.bytes = parts.at(3).toLongLong();
        // "bytes=<first>-<last>"
        const QString header = parts.at(4).mid(1, parts.at(4).size() - 2);
        const QStringList ends = header.mid(header.indexOf(QLatin1Char('=')) + 1).split(QLatin1Char('-'));
        const qint64 length = ends.size() == 2 ? ends.at(1).toLongLong() - ends.at(0).toLongLong() + 1 : -1;
        range.whole = length > 0 && range.bytes == length;
        served.insert(parts.at(1) + QLatin1Char(' ') + header, range);
    }
    return served;
}

qint64 bytesOf(const QMultiHash<QString, ServedRange>& served)
{
    qint64 bytes = 0;
    for (const ServedRange& range : served)
        bytes += range.bytes;
    return bytes;
}

// Installs from a rate-limited server killed with SIGKILL at a random moment of the download, then
// run to the end from an unlimited one; the bytes served beyond the set's size are fetched again.
int runKillSet(const Options& options)
{
    const char* set = "kill";
    QTemporaryDir work(QDir::tempPath() + "/ld_bench_chunk_kill-XXXXXX");
    if (!work.isValid())
        return 1;
    Served served;
    served.work = work.path();
    served.cdnRoot = work.filePath("cdn");
    const QStringList layout{"spread", QString::number(options.killFiles), QString::number(options.killBytes),
                             QString::number(options.seed + 2000)};
    if (!generate(served.cdnRoot, options, layout, set) || !readServed(served, set))
        return 1;
    LdTestNginx slow(served.cdnRoot);
    slow.setRateLimit(options.killRate);
    LdTestNginx fast(served.cdnRoot);
    if (!slow.start() || !fast.start()) {
        std::fprintf(stderr, "kill: nginx did not start\n");
        return 1;
    }
    const QString slowIndex = writeIndex(served, slow.url(QString()), QStringLiteral("index-slow.json"));
    const QString fastIndex = writeIndex(served, fast.url(QString()), QStringLiteral("index-fast.json"));
    std::printf("kill release files=%d chunks=%d MiB=%.1f rate_MiB_per_connection=%.1f kills=%d\n",
                served.files.size(), served.chunks, mib(served.total), mib(options.killRate), options.kills);
    std::fflush(stdout);

    QRandomGenerator random(options.seed);
    QVector<double> refetched;
    int rc = 0;
    const QString root = work.filePath("install");
    for (int k = 1; k <= options.kills; ++k) {
        QDir(root).removeRecursively();
        const int slowFrom = slow.accessLog().size();
        const int fastFrom = fast.accessLog().size();
        const double load = loadAverage();
        // Anywhere from a tenth to nine tenths of the set in, then up to a second more.
        const double target = 0.1 + 0.8 * random.generateDouble();
        const int extraMs = int(random.bounded(1000));
        double killedAt = -1;
        {
            QProcess child;
            child.setProcessChannelMode(QProcess::SeparateChannels);
            qint64 done = 0;
            qint64 total = 1;
            QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
                while (child.canReadLine()) {
                    const QList<QByteArray> parts = child.readLine().trimmed().split(' ');
                    if (parts.size() == 3 && parts.at(0) == "progress") {
                        done = parts.at(1).toLongLong();
                        total = qMax<qint64>(1, parts.at(2).toLongLong());
                    }
                }
            });
            child.start(QCoreApplication::applicationFilePath(),
                        {kInstallChildFlag, slowIndex, kVersion, root, QStringLiteral("progress")});
            const auto running = [&] { return child.state() != QProcess::NotRunning; };
            ldWaitUntil([&] { return !running() || double(done) >= target * double(total); },
                        options.timeoutSeconds * 1000);
            QElapsedTimer extra;
            extra.start();
            ldWaitUntil([&] { return !running() || extra.elapsed() >= extraMs; }, extraMs + 1000);
            if (running()) {
                killedAt = double(done) / double(total);
                ::kill(pid_t(child.processId()), SIGKILL);
            }
            child.waitForFinished(30000);
        }
        if (killedAt < 0) {
            std::printf("kill %d/%d: the install ended before the kill\n", k, options.kills);
            continue;
        }
        const InstallRun second = runInstall(served, fastIndex, root);
        const QMultiHash<QString, ServedRange> before = servedRanges(slow, slowFrom);
        const QMultiHash<QString, ServedRange> after = servedRanges(fast, fastFrom);
        const double again = mib(qMax<qint64>(0, bytesOf(before) + bytesOf(after) - served.total));
        // Of what the run after the kill fetched: ranges that had been sent whole before it.
        qint64 wholeBefore = 0;
        for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
            const QList<ServedRange> earlier = before.values(it.key());
            if (std::any_of(earlier.cbegin(), earlier.cend(), [](const ServedRange& r) { return r.whole; }))
                wholeBefore += it.value().bytes;
        }
        if (!second.ok) {
            rc = 2;
            std::printf("kill %d/%d killed_at=%.2f: incomplete (%s)\n", k, options.kills, killedAt,
                        qUtf8Printable(second.failure));
            continue;
        }
        refetched.append(again);
        std::printf(
            "kill %d/%d killed_at=%.2f refetched_MiB=%.2f of_them_sent_whole_before_MiB=%.2f complete=yes "
            "load_1min=%.2f\n",
            k, options.kills, killedAt, again, mib(wholeBefore), load);
        std::fflush(stdout);
    }
    QDir(root).removeRecursively();
    if (!refetched.isEmpty())
        std::printf("kill refetched_MiB median=%.2f max=%.2f kills=%d\n", median(refetched),
                    *std::max_element(refetched.begin(), refetched.end()), refetched.size());
    std::fflush(stdout);
    slow.stop();
    fast.stop();
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Speed-limited installs of the engine alone, in this process.

struct LauncherRun
{
    bool finished = false;
    double cpuSeconds = -1;
    QString failure;
    double seconds = 0;
};

// What arrived in every second of a speed-limited install (the job's 1 s tick with a speed window
// of one tick: exactly the bytes read in it), and what the server sent.
struct LimitedRun
{
    qint64 limit = 0;
    int stopAfterMs = 0;
    QVector<QPair<qint64, qint64>> ticks; // ms since the start, bytes of that tick
    // Bytes the server has sent so far; sampled every kServedSampleMs from the start.
    std::function<qint64()> served;
    QVector<QPair<qint64, qint64>> servedSamples; // ms since the start, bytes sent since the start
};
constexpr int kServedSampleMs = 100;

LauncherRun runLimitedEngine(const QString& work, const QByteArray& index, int timeoutSeconds,
                             LimitedRun* limited)
{
    LauncherRun run;
    const double cpuBefore = selfCpuSeconds();
    {
        LdChunkDownloadManager manager;
        QString cacheRoot = work + "/cache";
        manager.Init(cacheRoot, false, 1);
        manager.SetCachePath(work + "/install/launcherDownload");
        manager.SetPreDownloadPath(work + "/install/launcherPreDownload");
        manager.SetInstallPath(work + "/install");

        bool ended = false;
        const auto fail = [&](const QString& why) {
            if (run.failure.isEmpty())
                run.failure = why;
            ended = true;
        };
        QObject::connect(&manager, &LdChunkDownloadManager::SignalGameJsonDataParseFailed,
                         [&](int code, const QString& text) {
                             fail(QStringLiteral("index refused %1: %2").arg(code).arg(text));
                         });
        QObject::connect(&manager, &LdChunkDownloadManager::SignalInitGameChunkResourceModelFailed,
                         [&](int code, const QString& text) {
                             fail(QStringLiteral("lists refused %1: %2").arg(code).arg(text));
                         });
        QElapsedTimer clock;
        clock.start();
        if (manager.SetGameJsonData(QString::fromUtf8(index)) != 0) {
            run.failure = QStringLiteral("index refused");
            return run;
        }
        if (!ldWaitUntil([&] { return ended || manager.IsResourceDataReady(); }, timeoutSeconds * 1000) ||
            !manager.IsResourceDataReady()) {
            if (run.failure.isEmpty())
                run.failure = QStringLiteral("file and chunk lists not ready");
            return run;
        }
        const auto finish = [&](bool aborted, qlonglong) {
            run.seconds = clock.nsecsElapsed() / 1e9;
            run.finished = !aborted;
            if (aborted)
                fail(QStringLiteral("download aborted"));
            ended = true;
        };
        QObject::connect(&manager, &LdChunkDownloadManager::SignalChunkDownFinish, finish);
        QObject::connect(&manager, &LdChunkDownloadManager::SignalChunkDownFinishNoNeedDownload, finish);
        manager.UpdateSpeedLimit(limited->limit);
        QObject::connect(&manager, &LdChunkDownloadManager::SignalDownloadSpeedUpdate, [&](qulonglong bytes) {
            if (run.seconds == 0)
                limited->ticks.append(qMakePair(clock.elapsed(), qint64(bytes)));
        });
        QTimer sampler;
        qint64 servedAtStart = 0;
        if (limited->served) {
            sampler.setTimerType(Qt::PreciseTimer);
            sampler.setInterval(kServedSampleMs);
            QObject::connect(&sampler, &QTimer::timeout, [&] {
                if (run.seconds == 0)
                    limited->servedSamples.append(
                        qMakePair(clock.elapsed(), limited->served() - servedAtStart));
            });
            servedAtStart = limited->served();
            limited->servedSamples.append(qMakePair(qint64(0), qint64(0)));
            sampler.start();
        }
        clock.restart();
        manager.StartChunkDownload(true, ChunkDownloadGame);
        bool started = false;
        ldWaitUntil(
            [&] {
                started = started || manager.IsJobRunning();
                return ended || (started && !manager.IsJobRunning());
            },
            limited->stopAfterMs);
        if (!ended && started) {
            run.seconds = clock.nsecsElapsed() / 1e9;
            manager.AbortChunkDownload();
            ldWaitUntil([&] { return ended; }, 30000);
            run.failure.clear();
            run.finished = true;
        } else if (!ended) {
            run.failure = QStringLiteral("the job did not start");
            manager.AbortChunkDownload();
        }
        ldWaitUntil([&] { return !manager.IsJobRunning(); }, 30000);
    }
    if (cpuBefore >= 0)
        run.cpuSeconds = selfCpuSeconds() - cpuBefore;
    return run;
}

// What the server sent over every window of a run, as ratios to the limit: the window that starts
// with the install, the lowest and highest of all 10 s windows (one starting at every sample), and
// the highest single second.
struct ServedWindows
{
    double first = 0;
    double lowest = 0;
    double highest = 0;
    double highestSecond = 0;
};

ServedWindows servedWindows(const QVector<QPair<qint64, qint64>>& samples, double limit)
{
    ServedWindows result;
    const auto over = [&](int from, qint64 spanMs) {
        for (int to = from + 1; to < samples.size(); ++to) {
            const qint64 ms = samples.at(to).first - samples.at(from).first;
            if (ms >= spanMs)
                return double(samples.at(to).second - samples.at(from).second) / (double(ms) / 1000.0) /
                       limit;
        }
        return -1.0;
    };
    result.first = qMax(0.0, over(0, 10000));
    result.lowest = 1e9;
    for (int i = 0; i < samples.size(); ++i) {
        const double window = over(i, 10000);
        if (window >= 0) {
            result.lowest = qMin(result.lowest, window);
            result.highest = qMax(result.highest, window);
        }
        result.highestSecond = qMax(result.highestSecond, over(i, 1000));
    }
    if (result.lowest > 1e8)
        result.lowest = 0;
    return result;
}

// The speed limit: one release, installed with each limit behind each delay, aborted after
// seconds. Printed per run:
//   limit_<MiB>MiB delay_ms=<ms> mean_ratio=<bytes over the run / limit> windows=<n>
//       min_10s_ratio=<x> max_10s_ratio=<x> cdn_test_ratio=<x> max_1s_ratio=<x>
//       server_first_10s_ratio=<x> server_min_10s_ratio=<x> server_max_10s_ratio=<x>
//       server_max_1s_ratio=<x> cpu_s=<s>
// The first figures are what the engine read: a 10 s window is ten consecutive ticks of the job's
// 1 s timer (the first tick, whose start is not seen, is left out); the CDN test covers the first
// three ticks with production timings. Tick times are taken when the speed signal reaches this
// thread, so single seconds carry that jitter. The server figures are what the server sent (counted
// at a relay in front of it, sampled every 100 ms from the start of the install): every window
// starting at a sample, the first one starting with the install.
int runLimitSet(const QList<qint64>& limitsMiB, const QList<int>& delaysMs, int seconds,
                const Options& options)
{
    QTemporaryDir work(QDir::tempPath() + "/ld_bench_chunk_limit-XXXXXX");
    if (!work.isValid())
        return 1;
    qint64 maxLimit = 0;
    for (qint64 mibLimit : limitsMiB)
        maxLimit = qMax(maxLimit, mibLimit * kMiB);
    // More than the fastest run can fetch before it is stopped.
    const qint64 total = maxLimit * (seconds + 10);
    const int files = int(qMax<qint64>(1, total / (kMiB * 5 / 2)));
    const QString cdnRoot = work.filePath("cdn");
    if (!generate(cdnRoot, options,
                  {"spread", QString::number(files), QString::number(total), QString::number(options.seed)},
                  "limit"))
        return 1;
    char chunkListMd5[33] = {};
    if (GetFileMd5Sign(QStringLiteral("%1/%2/resourceChunk.json").arg(cdnRoot, kVersion), chunkListMd5) != 0)
        return 1;
    LdTestNginx nginx(cdnRoot);
    if (!nginx.start()) {
        std::fprintf(stderr, "limit: %s\n", qUtf8Printable(nginx.errorText()));
        return 1;
    }
    LdTestRelease release;
    release.root = cdnRoot;
    release.version = kVersion;
    release.chunkJsonMd5 = QString::fromLatin1(chunkListMd5);
    int rc = 0;
    for (int delayMs : delaysMs) {
        // Always through the relay (without delay a plain one): it counts what the server sent.
        LdDelayProxy proxy(nginx.port(), delayMs);
        const quint16 port = proxy.start();
        if (port == 0) {
            std::fprintf(stderr, "limit: the relay does not listen\n");
            return 1;
        }
        const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        const QByteArray index = LdTestRelease::indexJson(release, {base});
        for (qint64 mibLimit : limitsMiB) {
            LimitedRun limited;
            limited.limit = mibLimit * kMiB;
            limited.stopAfterMs = seconds * 1000;
            limited.served = [&proxy] { return proxy.servedBytes(); };
            const QString folder = work.filePath(QStringLiteral("run"));
            const LauncherRun run = runLimitedEngine(folder, index, options.timeoutSeconds, &limited);
            QDir(folder).removeRecursively();
            const QVector<QPair<qint64, qint64>>& t = limited.ticks;
            if (!run.failure.isEmpty() || t.size() < 12) {
                std::printf("limit_%lldMiB delay_ms=%d: incomplete (%s, %d ticks)\n",
                            static_cast<long long>(mibLimit), delayMs, qUtf8Printable(run.failure), t.size());
                rc = 2;
                continue;
            }
            const double limit = double(limited.limit);
            qint64 bytes = 0;
            for (int i = 1; i < t.size(); ++i)
                bytes += t.at(i).second;
            const double mean = double(bytes) / (double(t.last().first - t.first().first) / 1000.0) / limit;
            double lo = 1e9;
            double hi = 0;
            int windows = 0;
            for (int i = 0; i + 10 < t.size(); ++i) {
                qint64 inWindow = 0;
                for (int k = i + 1; k <= i + 10; ++k)
                    inWindow += t.at(k).second;
                const double ratio =
                    double(inWindow) / (double(t.at(i + 10).first - t.at(i).first) / 1000.0) / limit;
                lo = qMin(lo, ratio);
                hi = qMax(hi, ratio);
                ++windows;
            }
            // The CDN test: the first three ticks, the first one taken as a full second.
            const double cdnTest = double(t.at(0).second + t.at(1).second + t.at(2).second) /
                                   (double(t.at(2).first - t.at(0).first + 1000) / 1000.0) / limit;
            double tickHi = 0;
            for (int k = 1; k < t.size(); ++k)
                tickHi = qMax(tickHi, double(t.at(k).second) /
                                          (double(t.at(k).first - t.at(k - 1).first) / 1000.0) / limit);
            const ServedWindows sent = servedWindows(limited.servedSamples, limit);
            std::printf(
                "limit_%lldMiB delay_ms=%d mean_ratio=%.3f windows=%d min_10s_ratio=%.3f max_10s_ratio=%.3f "
                "cdn_test_ratio=%.3f max_1s_ratio=%.3f server_first_10s_ratio=%.3f server_min_10s_ratio=%.3f "
                "server_max_10s_ratio=%.3f server_max_1s_ratio=%.3f cpu_s=%.2f\n",
                static_cast<long long>(mibLimit), delayMs, mean, windows, lo, hi, cdnTest, tickHi, sent.first,
                sent.lowest, sent.highest, sent.highestSecond, run.cpuSeconds);
            std::fflush(stdout);
        }
    }
    nginx.stop();
    return rc;
}
} // namespace

int main(int argc, char** argv)
{
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
    if (argc > 1 && qstrcmp(argv[1], kGenerateFlag) == 0) {
        QCoreApplication app(argc, argv);
        return generateRelease(app.arguments().mid(2));
    }
    if (argc > 1 && qstrcmp(argv[1], kInstallChildFlag) == 0) {
        // The parent's throw-away home holds its log.
        QCoreApplication app(argc, argv);
        return installChild(app.arguments().mid(2));
    }

    // The log and any state go to a throw-away home, never the user's; the install children share it.
    QTemporaryDir home(QDir::tempPath() + "/ld_bench_chunk_install_home-XXXXXX");
    if (!home.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "A whole chunked install as the user waits for it (game index to files in the game folder) against "
        "curl then one sync and aria2c -x8 -s8 -k1M on the same release from nginx at 127.0.0.1, and the "
        "bytes fetched again after kill -9. One line per figure; each set prints its paired ratios.");
    parser.addHelpOption();
    const QCommandLineOption setOption(
        "set", "Sets to run, a list of large, small, latency and kill (default all four).", "sets",
        "large,small,latency,kill");
    const QCommandLineOption roundsOption(
        "rounds", "Rounds of every fetcher per set; medians and paired ratios over them (default 5).",
        "count", "5");
    const QCommandLineOption sizeOption("size-mib", "Total size of the large set (default 500).", "MiB",
                                        "500");
    const QCommandLineOption filesOption("files", "Files of the large set (default 300).", "count", "300");
    const QCommandLineOption chunkOption("chunk-kib", "Chunk size (default 1024).", "KiB", "1024");
    const QCommandLineOption smallOption("small-files", "Files of the small set (default 3000).", "count",
                                         "3000");
    const QCommandLineOption latencyOption("latency-ms", "Round trip of the latency set (default 100).", "ms",
                                           "100");
    const QCommandLineOption killsOption("kills", "Kills of the kill set (default 9).", "count", "9");
    const QCommandLineOption timeoutOption("timeout-s", "Limit of one install (default 900).", "seconds",
                                           "900");
    const QCommandLineOption straceOption(
        "strace", "Sets installed once more under strace for the system calls per file (default none).",
        "sets");
    const QCommandLineOption toolsOption(
        "tools", "Reference tools, a list of curl and aria2c (default both).", "tools", "curl,aria2c");
    const QCommandLineOption holdOption("hold",
                                        "After each set's rounds, keep it served until return is pressed "
                                        "(prints the install command, for profiling).");
    const QCommandLineOption limitOption(
        "limit-mib", "Instead of the sets: speed-limited installs at these limits, e.g. 5,20.", "MiB/s list");
    const QCommandLineOption delayOption(
        "delay-ms", "Speed-limited installs: delays in front of nginx (default 0,100).", "ms list", "0,100");
    const QCommandLineOption limitSecondsOption(
        "limit-seconds", "Speed-limited installs: length of each (default 40).", "seconds", "40");
    parser.addOptions({setOption, roundsOption, sizeOption, filesOption, chunkOption, smallOption,
                       latencyOption, killsOption, timeoutOption, straceOption, toolsOption, holdOption,
                       limitOption, delayOption, limitSecondsOption});
    parser.process(app);

    Options options;
    options.rounds = parser.value(roundsOption).toInt();
    options.totalBytes = parser.value(sizeOption).toLongLong() * kMiB;
    options.files = parser.value(filesOption).toInt();
    options.chunkBytes = parser.value(chunkOption).toLongLong() * kKiB;
    options.smallFiles = parser.value(smallOption).toInt();
    options.latencyMs = parser.value(latencyOption).toInt();
    options.kills = parser.value(killsOption).toInt();
    options.timeoutSeconds = parser.value(timeoutOption).toInt();
    options.straceSets = parser.value(straceOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    options.tools = parser.value(toolsOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    options.hold = parser.isSet(holdOption);
    const QStringList sets = parser.value(setOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QStringList known{"large", "small", "latency", "kill"};
    bool setsKnown = !sets.isEmpty();
    for (const QString& set : sets)
        setsKnown = setsKnown && known.contains(set);
    if (options.rounds <= 0 || options.totalBytes <= 0 || options.files <= 0 || options.chunkBytes <= 0 ||
        options.smallFiles <= options.smallEmpty + options.smallLarge || options.latencyMs <= 0 ||
        options.kills <= 0 || options.timeoutSeconds <= 0 || !setsKnown) {
        std::fprintf(stderr, "bad options\n");
        return 1;
    }
    if (!LdTestNginx::isAvailable()) {
        std::fprintf(stderr, "nginx not installed\n");
        return 1;
    }

    if (parser.isSet(limitOption)) {
        QList<qint64> limits;
        for (const QString& v : parser.value(limitOption).split(QLatin1Char(','), Qt::SkipEmptyParts))
            limits.append(v.toLongLong());
        QList<int> delays;
        for (const QString& v : parser.value(delayOption).split(QLatin1Char(','), Qt::SkipEmptyParts))
            delays.append(v.toInt());
        const int rc =
            runLimitSet(limits, delays, qMax(15, parser.value(limitSecondsOption).toInt()), options);
        if (LdLog::isCreated())
            LdLog::instance()->stop();
        return rc;
    }

    int worst = 0;
    const auto note = [&worst](int rc) { worst = (rc == 1 || worst == 1) ? 1 : qMax(worst, rc); };
    const QStringList large{"spread", QString::number(options.files), QString::number(options.totalBytes),
                            QString::number(options.seed)};
    const QStringList small{"mixed",
                            QString::number(options.smallFiles),
                            QString::number(options.smallEmpty),
                            QString::number(options.smallLarge),
                            QString::number(options.smallMin),
                            QString::number(options.smallMax),
                            QString::number(options.smallLargeMax),
                            QString::number(options.seed + 1000)};
    for (const QString& set : sets) {
        if (set == QLatin1String("large"))
            note(runCompareSet("large", large, 0, options));
        else if (set == QLatin1String("small"))
            note(runCompareSet("small", small, 0, options));
        else if (set == QLatin1String("latency"))
            note(runCompareSet("latency", large, options.latencyMs, options));
        else
            note(runKillSet(options));
    }
    if (LdLog::isCreated())
        LdLog::instance()->stop();
    return worst;
}
