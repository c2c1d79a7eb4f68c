// The whole-file check (LdGameFileCheckThread with its four workers) of a complete installed set,
// against md5sum over the same files with four processes (xargs -0 -P4 -n 500 md5sum).
//
// The set is generated into a temporary folder under /tmp (1 GiB over 400 files by default;
// --small gives a set of 20000 small files instead). Our side runs in three ways:
//   full      full MD5 of every file (what a forced check does)
//   sampled   the sampled MD5 of the resource list (sampleNum 10, sampleBlockMaxSize 4096)
//   cache     full MD5 with a warm check cache: a first check fills the cache files, a new cache
//             object loads them, and the timed check vouches for every file without reading it
// Our clock runs from the resource list's text (parsed into the file list, as a check after the
// list arrives does) to the check's end. Every check must end with nothing to download and every
// byte present. The files were just written, so every run reads them from the page cache; one
// round of every figure warms up first and is not counted. Then --rounds rounds (default 5) run
// md5sum and each of our ways one after the other; each ratio is taken within its round (paired)
// and the median over the rounds is printed with its range.
// Printed, one line per figure:
//   set files=<n> MiB=<size>
//   load_1min start=<x>                                the machine's load (and end= at the end)
//   check <mode> round=<i>/<n> wall_s=<s> parse_s=<list parse, part of wall_s> MiB/s=<rate>
//   md5sum -P<n> -n<batch> round=<i>/<n> wall_s=<s> MiB/s=<rate>
//   check <mode>: incomplete (<why>)
//   median <check mode|md5sum> wall_s=<median>
//   ratio ours(<mode>)/md5sum time=<median> time_min=<x> time_max=<x> rate=<1/time> pairs=<n>
//         (time above 1: ours takes longer)
// Exit code 0 when every figure was measured, 1 otherwise.

#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameListDiffManager.h"
#include "LdBenchSupport.h"
#include "LdTestRelease.h"
#include "System/LdAppInfo.h"
#include "Thread/LdGameFileCheckThread.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace LdBench;

namespace {
const QString kVersion = QStringLiteral("1.0.0");

QString indexJson(bool sampleSwitch, bool hashCacheSwitch)
{
    const QJsonObject section{
        {"resourcesBasePath", kVersion + "/files"},
        {"version", kVersion},
        {"resources", kVersion + "/resource.json"},
        {"cdnList", QJsonArray{QJsonObject{{"url", "http://127.0.0.1:1/"}, {"P", 1}, {"K1", 1}, {"K2", 1}}}},
        {"sampleHashSwitch", sampleSwitch ? 1 : 0},
        {"resourcesExcludePath", QJsonArray()},
        {"resourcesExcludePathNeedUpdate", QJsonArray()}};
    const QJsonObject root{
        {"default", section}, {"hashCacheCheckAccSwitch", hashCacheSwitch ? 1 : 0}, {"predownloadSwitch", 0}};
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

struct CheckRun
{
    bool ok = false;
    double seconds = 0;
    double parseSeconds = 0;
    QString failure;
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

// The managers of one check, private to the benchmark, over the generated install folder.
class Checker
{
public:
    Checker(const QString& work, const QString& installFolder, const QByteArray& resourceJson,
            bool sampleSwitch, bool hashCacheSwitch)
        : m_strWork(work)
    {
        QDir().mkpath(work + "/prefs");
        QDir().mkpath(work + "/diff");
        m_preference = std::make_unique<LdFilePreference>(work + "/prefs");
        m_store = std::make_unique<LdGameFileDataManager>(&m_chunk);
        m_store->setFreeSpaceProbe([](const QString&) { return qint64(1) << 50; });
        m_store->setConfigJsonData(indexJson(sampleSwitch, hashCacheSwitch));
        m_store->setFilesJsonData(QString::fromUtf8(resourceJson), false);
        reloadCache();
        LdGameFileManager::Services services;
        services.preference = m_preference.get();
        services.chunk = &m_chunk;
        services.store = m_store.get();
        services.checkCache = m_cache.get();
        m_files = std::make_unique<LdGameFileManager>(services);
        m_files->setInstallDirectory(installFolder);
        m_down = std::make_unique<LdGameDownManager>(&m_chunk);
        m_diff = std::make_unique<LdGameListDiffManager>(work + "/diff");
    }

    // A new cache object that loads what the files hold now (as at a program start).
    void reloadCache()
    {
        auto next =
            std::make_unique<LdGameFileCheckCachedManager>(m_strWork + "/ld_check_list", m_store.get());
        // The old object drops the files when it goes; the new one has loaded them already.
        m_old = std::move(m_cache);
        m_cache = std::move(next);
    }

    // The list parse is part of the run: a check of a list that just arrived reads it first.
    CheckRun run(bool force, qint64 total, const QByteArray& resourceJson)
    {
        CheckRun result;
        QElapsedTimer clock;
        clock.start();
        if (m_store->setFilesJsonData(QString::fromUtf8(resourceJson), false) != 0) {
            result.failure = QStringLiteral("the resource list was refused");
            return result;
        }
        result.parseSeconds = clock.nsecsElapsed() / 1e9;
        LdGameFileCheckThread::Services services;
        services.store = m_store.get();
        services.files = m_files.get();
        services.cache = m_cache.get();
        services.down = m_down.get();
        services.diff = m_diff.get();
        LdGameFileCheckThread check(m_store->getGameFilesJsonList(), force, 0, false, services);
        QEventLoop loop;
        QObject::connect(&check, &QThread::finished, &loop, &QEventLoop::quit);
        check.start();
        if (!check.isFinished())
            loop.exec();
        check.wait();
        result.seconds = clock.nsecsElapsed() / 1e9;
        const qint64 need = m_store->getCachedCheckSize();
        const qint64 local = m_store->getLocalFileSize();
        if (need != 0 || local != total) {
            result.failure =
                QStringLiteral("need %1 bytes, present %2 of %3").arg(need).arg(local).arg(total);
            return result;
        }
        result.ok = true;
        return result;
    }

private:
    QString m_strWork;
    LdChunkDownloadManager m_chunk;
    std::unique_ptr<LdFilePreference> m_preference;
    std::unique_ptr<LdGameFileDataManager> m_store;
    std::unique_ptr<LdGameFileCheckCachedManager> m_old;
    std::unique_ptr<LdGameFileCheckCachedManager> m_cache;
    std::unique_ptr<LdGameFileManager> m_files;
    std::unique_ptr<LdGameDownManager> m_down;
    std::unique_ptr<LdGameListDiffManager> m_diff;
};

} // namespace

int main(int argc, char** argv)
{
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
    // The log and any state go to a throw-away home, never the user's.
    QTemporaryDir home(QDir::tempPath() + "/ld_bench_file_check_home-XXXXXX");
    if (!home.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription("The whole-file check of a complete install against md5sum.");
    parser.addHelpOption();
    const QCommandLineOption sizeOption("size-mib", "Total size of the set (default 1024).", "MiB", "1024");
    const QCommandLineOption filesOption("files", "Files of the set (default 400; 20000 with --small).",
                                         "count");
    const QCommandLineOption smallOption("small", "Many small files (4 KiB to 100 KiB) instead of a spread.");
    const QCommandLineOption modeOption("mode", "full, sampled, cache or all (default all).", "mode", "all");
    const QCommandLineOption procsOption("md5sum-procs", "md5sum processes (default 4).", "count", "4");
    const QCommandLineOption batchOption("md5sum-batch", "Files per md5sum process (default 500).", "count",
                                         "500");
    const QCommandLineOption roundsOption("rounds", "Counted rounds after the warm-up (default 5).", "count",
                                          "5");
    parser.addOptions(
        {sizeOption, filesOption, smallOption, modeOption, procsOption, batchOption, roundsOption});
    parser.process(app);

    const bool small = parser.isSet(smallOption);
    const qint64 totalBytes = parser.value(sizeOption).toLongLong() * kMiB;
    const int fileCount =
        parser.isSet(filesOption) ? parser.value(filesOption).toInt() : (small ? 20000 : 400);
    const QString mode = parser.value(modeOption);
    const int procs = parser.value(procsOption).toInt();
    const int rounds = parser.value(roundsOption).toInt();
    const int batch = parser.value(batchOption).toInt();
    const bool all = mode == QLatin1String("all");
    if (totalBytes <= 0 || fileCount <= 0 || procs <= 0 || batch <= 0 || rounds <= 0 ||
        !(all || mode == QLatin1String("full") || mode == QLatin1String("sampled") ||
          mode == QLatin1String("cache"))) {
        std::fprintf(stderr, "bad options\n");
        return 1;
    }

    QTemporaryDir work(QDir::tempPath() + "/ld_bench_file_check-XXXXXX");
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    LdTestRelease release;
    release.root = work.filePath("cdn");
    release.version = kVersion;
    release.files =
        small ? smallLayout(fileCount, 4 * kKiB, 100 * kKiB, 7) : spreadLayout(fileCount, totalBytes, 11);
    QElapsedTimer clock;
    clock.start();
    QString error;
    if (!release.write(&error)) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error));
        return 1;
    }
    std::fprintf(stderr, "set generated in %.1f s\n", clock.nsecsElapsed() / 1e9);
    const QString installFolder = QDir::cleanPath(release.root + "/" + release.resourcesBasePath());
    const qint64 total = release.totalSize;
    QStringList paths;
    QHash<QString, QString> expected;
    for (const LdTestReleaseFile& file : qAsConst(release.files)) {
        const QString path = release.filePath(file.dest);
        paths.append(path);
        expected.insert(path, release.md5ByDest.value(file.dest));
    }
    std::printf("set files=%d MiB=%.1f%s\n", int(release.files.size()), mib(total), small ? " small" : "");
    std::fflush(stdout);

    int rc = 0;
    std::printf("load_1min start=%.2f\n", loadAverage());
    std::fflush(stdout);
    // Our ways, each with its own managers over the same install folder.
    struct Way
    {
        QString name;
        bool force = true;
        std::unique_ptr<Checker> checker;
        QVector<double> seconds;
        QVector<double> ratios; // ours / md5sum, per round
        bool ok = true;
    };
    std::vector<Way> ways;
    if (all || mode == QLatin1String("full"))
        ways.push_back({QStringLiteral("full"),
                        true,
                        std::make_unique<Checker>(work.filePath("full"), installFolder, release.resourceJson,
                                                  false, false),
                        {},
                        {},
                        true});
    if (all || mode == QLatin1String("sampled"))
        ways.push_back({QStringLiteral("sampled"),
                        false,
                        std::make_unique<Checker>(work.filePath("sampled"), installFolder,
                                                  release.resourceJson, true, false),
                        {},
                        {},
                        true});
    if (all || mode == QLatin1String("cache"))
        ways.push_back({QStringLiteral("cache"),
                        true,
                        std::make_unique<Checker>(work.filePath("cache"), installFolder, release.resourceJson,
                                                  false, true),
                        {},
                        {},
                        true});
    QVector<double> md5sumSeconds;
    bool md5sumOk = true;
    // Round 0 warms up (and fills the check cache of the cache way); it is not counted.
    for (int round = 0; round <= rounds; ++round) {
        const QString tag =
            round == 0 ? QStringLiteral("warm-up") : QStringLiteral("round=%1/%2").arg(round).arg(rounds);
        const Md5sumRun md5 = runMd5sum(paths, expected, procs, batch, work.path());
        if (!md5.ok) {
            std::printf("md5sum: incomplete (%s)\n", qUtf8Printable(md5.failure));
            md5sumOk = false;
            rc = 1;
            break;
        }
        if (round > 0) {
            std::printf("md5sum -P%d -n%d %s wall_s=%.3f MiB/s=%.1f\n", procs, batch, qUtf8Printable(tag),
                        md5.seconds, mib(total) / md5.seconds);
            md5sumSeconds.append(md5.seconds);
        }
        for (Way& way : ways) {
            if (!way.ok)
                continue;
            if (way.name == QLatin1String("cache"))
                way.checker->reloadCache();
            const CheckRun run = way.checker->run(way.force, total, release.resourceJson);
            if (!run.ok) {
                std::printf("check %s: incomplete (%s)\n", qUtf8Printable(way.name),
                            qUtf8Printable(run.failure));
                way.ok = false;
                rc = 1;
                continue;
            }
            if (round == 0)
                continue;
            std::printf("check %s %s wall_s=%.3f parse_s=%.3f MiB/s=%.1f\n", qUtf8Printable(way.name),
                        qUtf8Printable(tag), run.seconds, run.parseSeconds, mib(total) / run.seconds);
            way.seconds.append(run.seconds);
            way.ratios.append(run.seconds / md5.seconds);
        }
        std::fflush(stdout);
    }
    if (md5sumOk)
        std::printf("median md5sum wall_s=%.3f\n", median(md5sumSeconds));
    for (const Way& way : ways) {
        if (!way.ok || way.ratios.isEmpty())
            continue;
        const auto range = std::minmax_element(way.ratios.begin(), way.ratios.end());
        const double time = median(way.ratios);
        std::printf("median check %s wall_s=%.3f\n", qUtf8Printable(way.name), median(way.seconds));
        std::printf("ratio ours(%s)/md5sum time=%.2f time_min=%.2f time_max=%.2f rate=%.2f pairs=%d\n",
                    qUtf8Printable(way.name), time, *range.first, *range.second, 1.0 / time,
                    way.ratios.size());
    }
    std::printf("load_1min end=%.2f\n", loadAverage());
    return rc;
}
