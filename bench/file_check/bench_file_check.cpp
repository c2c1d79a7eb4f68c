// The whole-file check (LdGameFileCheckThread with its four workers) of a complete installed set,
// against md5sum over the same files with four processes (xargs -0 -P4 -n<batch> md5sum).
//
// The set is generated into a temporary folder under /tmp (1 GiB over 400 files by default;
// --small gives a set of many small files instead). Our side runs in three ways:
//   full      full MD5 of every file (what a forced check does)
//   sampled   the sampled MD5 of the resource list (sampleNum 10, sampleBlockMaxSize 4096)
//   cache     full MD5 with a warm check cache: a first check fills the cache files, a new cache
//             object loads them, and the timed check vouches for every file without reading it
// Every check must end with nothing to download and every byte present. Each figure is the
// second of two runs: the files were just written, so both runs read from the page cache and the
// first one only warms up. md5sum reads the same files the same way.
// Printed, one line per figure:
//   set files=<n> MiB=<size>
//   check <mode> run=2/2(warm) wall_s=<s> MiB/s=<rate>
//   check <mode>: incomplete (<why>)
//   md5sum -P<n> -n<batch> run=2/2(warm) wall_s=<s> MiB/s=<rate>
//   ratio ours(<mode>)/md5sum rate=<x>   (above 1: ours is faster)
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

#include <cstdio>
#include <memory>

using namespace LdBench;

namespace {
const QString kVersion = QStringLiteral("1.0.0");
constexpr int kRuns = 2;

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
    QString failure;
};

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

    CheckRun run(bool force, qint64 total)
    {
        CheckRun result;
        LdGameFileCheckThread::Services services;
        services.store = m_store.get();
        services.files = m_files.get();
        services.cache = m_cache.get();
        services.down = m_down.get();
        services.diff = m_diff.get();
        LdGameFileCheckThread check(m_store->getGameFilesJsonList(), force, 0, false, services);
        QEventLoop loop;
        QObject::connect(&check, &QThread::finished, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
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
    parser.addOptions({sizeOption, filesOption, smallOption, modeOption, procsOption});
    parser.process(app);

    const bool small = parser.isSet(smallOption);
    const qint64 totalBytes = parser.value(sizeOption).toLongLong() * kMiB;
    const int fileCount =
        parser.isSet(filesOption) ? parser.value(filesOption).toInt() : (small ? 20000 : 400);
    const QString mode = parser.value(modeOption);
    const int procs = parser.value(procsOption).toInt();
    const int batch = qMax(1, (fileCount + 2 * procs - 1) / qMax(1, 2 * procs));
    const bool all = mode == QLatin1String("all");
    if (totalBytes <= 0 || fileCount <= 0 || procs <= 0 ||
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
    const QByteArray warm = QStringLiteral("run=%1/%1(warm)").arg(kRuns).toUtf8();
    QList<QPair<QString, double>> ours;
    auto report = [&](const QString& name, const CheckRun& last) {
        if (last.ok) {
            std::printf("check %s %s wall_s=%.3f MiB/s=%.1f\n", qUtf8Printable(name), warm.constData(),
                        last.seconds, mib(total) / last.seconds);
            ours.append({name, last.seconds});
        } else {
            std::printf("check %s: incomplete (%s)\n", qUtf8Printable(name), qUtf8Printable(last.failure));
            rc = 1;
        }
        std::fflush(stdout);
    };

    if (all || mode == QLatin1String("full")) {
        Checker checker(work.filePath("full"), installFolder, release.resourceJson, false, false);
        CheckRun last;
        for (int i = 0; i < kRuns && (i == 0 || last.ok); ++i)
            last = checker.run(true, total);
        report(QStringLiteral("full"), last);
    }
    if (all || mode == QLatin1String("sampled")) {
        Checker checker(work.filePath("sampled"), installFolder, release.resourceJson, true, false);
        CheckRun last;
        for (int i = 0; i < kRuns && (i == 0 || last.ok); ++i)
            last = checker.run(false, total);
        report(QStringLiteral("sampled"), last);
    }
    if (all || mode == QLatin1String("cache")) {
        Checker checker(work.filePath("cache"), installFolder, release.resourceJson, false, true);
        CheckRun last = checker.run(true, total); // fills the cache files
        for (int i = 0; i < kRuns && last.ok; ++i) {
            checker.reloadCache();
            last = checker.run(true, total);
        }
        report(QStringLiteral("cache"), last);
    }

    Md5sumRun md5sum;
    for (int i = 0; i < kRuns && (i == 0 || md5sum.ok); ++i)
        md5sum = runMd5sum(paths, expected, procs, batch, work.path());
    if (md5sum.ok) {
        std::printf("md5sum -P%d -n%d %s wall_s=%.3f MiB/s=%.1f\n", procs, batch, warm.constData(),
                    md5sum.seconds, mib(total) / md5sum.seconds);
        for (const auto& side : qAsConst(ours))
            std::printf("ratio ours(%s)/md5sum rate=%.2f\n", qUtf8Printable(side.first),
                        md5sum.seconds / side.second);
    } else {
        std::printf("md5sum: incomplete (%s)\n", qUtf8Printable(md5sum.failure));
        rc = 1;
    }
    return rc;
}
