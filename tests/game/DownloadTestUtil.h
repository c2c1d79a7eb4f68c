/*
 * Supplies download tests with repeatable file contents, a game index in JSON, short timings and a
 * complete set of managers over a temporary folder. A test builds a Fixture, names its CDNs with
 * setCdns(), adds files with queue(), and then lets the download manager or a single worker take
 * them from the store that all of them share. File paths (dest) begin with "/" and CDN roots end
 * with one, so URLs and staged paths are made by plain joining. The managers hold raw pointers to
 * each other, so the order in which Fixture makes and ends them matters.
 */
#pragma once

#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "File/LdGameDownloadParams.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileHelper.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameFileMode.h"
#include "System/LdSystem.h"
#include "Utils/LdMd5.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace DownloadTestUtil {

// No slash at either end: the CDN root brings the one before it and dest the one after it.
constexpr const char* kBasePath = "1.0/files";

// The same size and seed give the same bytes on every run, so a test can rebuild the expected
// content instead of keeping it. The size must fit an int.
inline QByteArray content(qint64 size, int seed = 1)
{
    // Left uninitialized because the loop below writes every byte.
    QByteArray bytes(int(size), Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 12345u;
    for (int i = 0; i < bytes.size(); ++i) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte: the low bits of such a generator repeat after short periods, the
        // lowest byte after 256 steps.
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

inline QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(LdMd5::hashHex(bytes));
}

// Makes missing parent folders first. The file is closed on return, so a caller can read it back
// straight away.
inline bool writeAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A file that cannot be opened gives the same empty result as an empty one; check for existence
// separately where that matters.
inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QJsonObject cdnObject(const QString& url, int p = 1)
{
    return QJsonObject{{"url", url}, {"P", p}, {"K1", 1}, {"K2", 1}};
}

// Goes through the same JSON object as the index, so a measured CDN and its index entry agree in
// url, P, K1 and K2.
inline LdCDNData cdnData(const QString& url, int p = 1)
{
    const QJsonObject object = cdnObject(url, p);
    return LdCDNData(&object);
}

// A game index naming these CDNs (each a root URL ending in "/") with the base path "1.0/files/".
inline QString indexJson(const QStringList& cdnUrls)
{
    QJsonArray cdns;
    for (const QString& url : cdnUrls)
        cdns.append(cdnObject(url));
    const QJsonObject section{{"resourcesBasePath", QString::fromLatin1(kBasePath)},
                              {"version", "1.0.0.1"},
                              {"changelogVisible", 1},
                              {"changelog", QJsonObject{{"en", "x"}}},
                              {"resources", "1.0/resource.json"},
                              {"cdnList", cdns},
                              {"sampleHashSwitch", 0},
                              {"resourcesExcludePath", QJsonArray()},
                              {"resourcesExcludePathNeedUpdate", QJsonArray()}};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"default", section}}).toJson(QJsonDocument::Compact));
}

// Short waits and limits, so that faults are met quickly; still generous for a loaded machine.
inline LdGameDownManager::Timing fastTiming()
{
    LdGameDownManager::Timing timing;
    timing.infoTickMs = 100;
    timing.cdnReportMs = 300000;
    timing.speedWindowMs = 15000;
    timing.worker.emptyQueueWaitMs = 20;
    timing.worker.noRecordWaitMs = 20;
    timing.worker.startFailWaitMs = 50;
    timing.worker.sizeInvalidWaitMs = 10;
    timing.worker.checkIntervalMs = 100;
    timing.worker.firstDataLimitMs = 5000;
    timing.worker.noDataLimitMs = 3000;
    timing.worker.roundDelayMs = 10;
    timing.worker.roundDelayMaxMs = 40;
    timing.cdnTest.testMs = 1500;
    timing.cdnTest.checkIntervalMs = 100;
    timing.cdnTest.firstDataLimitMs = 5000;
    timing.cdnTest.noDataLimitMs = 1500;
    return timing;
}

// Every manager a whole-file download works with, private to one test, over a temporary install
// folder. The staging folder is <install>/launcherDownload.
struct Fixture
{
    // Declared first and so destroyed last: the folder outlasts every manager that works in it.
    // The other members follow the same rule, with system before helper and chunk before store, as
    // the later ones are given pointers to the earlier.
    QTemporaryDir dir;
    QString install;
    LdSystem system;
    LdGameFileHelper helper;
    LdChunkDownloadManager chunk;
    std::unique_ptr<LdFilePreference> preference;
    std::unique_ptr<LdGameFileDataManager> store;
    std::unique_ptr<LdGameFileManager> files;
    std::unique_ptr<LdGameDownloadParams> params;
    std::unique_ptr<LdGameDownManager> down;

    // Builds from the bottom up, since each Services struct copies raw pointers with get():
    // preference and store must exist before files, and all of them before down.
    explicit Fixture(const LdGameDownManager::Timing& timing = fastTiming())
        : install(dir.path() + "/game"), system(dir.path() + "/app"), helper(&system)
    {
        QDir().mkpath(install);
        QDir().mkpath(dir.path() + "/prefs");
        QDir().mkpath(dir.path() + "/params");
        // The provider captures its own copy of the path, so it does not depend on the fixture's
        // member.
        const QString folder = install;
        system.setInstallDirectoryProvider([folder] { return folder; });
        preference = std::make_unique<LdFilePreference>(dir.path() + "/prefs");
        store = std::make_unique<LdGameFileDataManager>(&chunk);
        LdGameFileManager::Services fs;
        fs.preference = preference.get();
        fs.chunk = &chunk;
        fs.store = store.get();
        files = std::make_unique<LdGameFileManager>(fs);
        // Reports 1 TiB free (2 to the power 40 bytes), so the real disk of the test machine does
        // not decide a result.
        files->setFreeSpaceProbe([](const QString&) { return qint64(1) << 40; });
        params = std::make_unique<LdGameDownloadParams>(dir.path() + "/params");
        LdGameDownManager::Services ds;
        ds.chunk = &chunk;
        ds.store = store.get();
        ds.files = files.get();
        ds.helper = &helper;
        ds.preference = preference.get();
        ds.params = params.get();
        down = std::make_unique<LdGameDownManager>(ds, timing);
    }

    ~Fixture()
    {
        // The workers end before the stores they use.
        down.reset();
        // The store is still alive here, because members are destroyed only after this body has
        // run.
        store->freeModeData();
    }

    QString staging() const { return install + "/launcherDownload"; }
    QString stagedPath(const QString& dest) const { return staging() + dest; }

    // The pointers belong to the fixture, so a worker given them must end before it does.
    LdGameFileWorkerServices workerServices()
    {
        LdGameFileWorkerServices s;
        s.store = store.get();
        s.files = files.get();
        s.helper = &helper;
        return s;
    }

    LdGameFileWorkerServices cdnServices() { return workerServices(); }

    // The index names these CDNs; with measured, the valid list is already current (no CDN test).
    void setCdns(const QStringList& urls, bool measured)
    {
        store->setConfigJsonData(indexJson(urls));
        if (!measured)
            return;
        // Keeps the order of the URLs, so the first one is the CDN for retry index 0.
        QList<LdCDNData> list;
        for (const QString& url : urls)
            list.append(cdnData(url));
        // The base path must equal the one in the index, or the list would not count as current.
        store->updateCDNCheckResult(list, QString::fromLatin1(kBasePath));
    }

    // Takes md5 and size from the bytes the test expects, so a server that sends anything else
    // causes a mismatch. The mode is handed to the store as a raw pointer and is not deleted here.
    void queue(const QString& dest, const QByteArray& bytes, int retryIndex = 0)
    {
        auto* mode = new LdGameFileMode();
        mode->dest = dest;
        mode->md5 = md5Of(bytes);
        mode->size = bytes.size();
        mode->cdnRetryIndex = retryIndex;
        store->pushMode(mode);
    }

    // Lists the waiting files by emptying the queue and filling it again. A worker running
    // meanwhile could find it empty, so call this while none is taking modes.
    QStringList queued()
    {
        QStringList dests;
        QList<LdGameFileMode*> modes;
        // All modes are taken out before any goes back; pushing inside this loop would keep it
        // from ending.
        while (LdGameFileMode* mode = store->getMode())
            modes.append(mode);
        for (LdGameFileMode* mode : modes) {
            dests << mode->dest;
            store->pushMode(mode);
        }
        // Sorted, so that a comparison does not depend on the queue's order.
        dests.sort();
        return dests;
    }
};

// The server path of a file below the base path.
inline QString servedPath(const QString& dest)
{
    // "/Data/a.pak" becomes "/1.0/files/Data/a.pak".
    return QStringLiteral("/") + QString::fromLatin1(kBasePath) + dest;
}

} // namespace DownloadTestUtil
