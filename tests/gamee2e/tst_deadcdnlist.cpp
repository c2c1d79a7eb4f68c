// A game index whose CDN list starts with 32 loopback ports where nothing listens, then names the
// two CDNs of the generated publisher on nginx (127.0.0.1). The request chain runs as the home page
// runs it (a failed read of the lists is followed by another read of the index after the page's
// wait); the install must then finish from the live CDNs, on either download route.
#include "ChunkDown/LdCDNData.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "GameE2eDriver.h"
#include "LdTestLauncherConfig.h"
#include "LdTestNginx.h"
#include "LdTestPublisherCdn.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdDownRunState.h"
#include "UiState/LdUIManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
// Upper limit in milliseconds for each wait on the event loop below. A wait ends as soon as its
// condition holds, so only a stalled request chain takes the full two minutes.
constexpr int kWaitMs = 120000;

// A file that cannot be opened gives the same empty bytes as an empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below folder with its bytes, leaving out the top-level names in skip.
QMap<QString, QByteArray> files(const QString& folder, const QStringList& skip)
{
    // Keyed by relative path, so the result compares equal to an expected map whatever order the
    // folder is walked in.
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        // Only the first path component decides: with "launcherDownload" in skip,
        // "launcherDownload/a.pak" is left out while "Data/launcherDownload" is kept.
        if (!skip.contains(relative.section('/', 0, 0)))
            out.insert(relative, readAll(path));
    }
    return out;
}

// Loopback ports on which nothing listens: each was free a moment ago.
QList<quint16> closedPorts(int count)
{
    QList<quint16> ports;
    // The probes stay open until the function returns. Closing each one at once could let the
    // system hand out the same port twice; returning closes them all together.
    std::vector<std::unique_ptr<QTcpServer>> probes;
    for (int i = 0; i < count; ++i) {
        probes.emplace_back(new QTcpServer());
        // No port is given, so the system picks a free one. A failure returns an empty list, which
        // setUp notices by its size.
        if (!probes.back()->listen(QHostAddress::LocalHost))
            return {};
        ports << probes.back()->serverPort();
    }
    return ports;
}

// A base of its own, placed before Installer, because Installer's constructor already needs the
// folder's path. Bases are destroyed in reverse, so the folder is also removed last.
struct TemporaryRoot
{
    QTemporaryDir dir;
};

// One launcher's request chain and managers on a private folder. The members are destroyed before
// the Installer base and in reverse order, so requests goes first, while the objects whose raw
// pointers it was given still exist.
struct Rig : TemporaryRoot, GameE2e::Installer
{
    LdTestNginx nginx;
    LdTestPublisherCdn cdn;
    std::unique_ptr<LdSystem> system;
    std::unique_ptr<LdAppInfo> info;
    std::unique_ptr<LdGameRequestManager> requests;

    // nginx and cdn get the same folder, so what cdn writes there is what nginx serves. The folder
    // itself is made in setUp.
    Rig() : Installer(dir.path()), nginx(dir.path() + "/cdn"), cdn(dir.path() + "/cdn") {}

    // The publisher on nginx, its index's CDN list led by deadCount closed ports.
    bool setUp(bool chunk, int deadCount)
    {
        if (!dir.isValid() || !QDir().mkpath(dir.path() + "/cdn") || !QDir().mkpath(dir.path() + "/app"))
            return fail("no temporary folders");
        // Started before the publisher is written, because the generated files need the server's
        // address.
        if (!nginx.start())
            return fail("nginx: " + nginx.errorText());
        LdTestPublisherCdn::Switches switches;
        switches.chunkDownload = chunk;
        QString error;
        if (!cdn.write(nginx.url("/"), switches, &error))
            return fail("publisher CDN: " + error);
        const QList<quint16> ports = closedPorts(deadCount);
        if (ports.size() != deadCount)
            return fail("no closed ports");
        QJsonObject root = QJsonDocument::fromJson(cdn.indexJson).object();
        for (const char* key : {"default", "predownload"}) {
            QJsonObject section = root.value(key).toObject();
            // A section the index lacks reads as an empty object. Skipping it keeps the index from
            // gaining a section that holds nothing but a CDN list.
            if (section.isEmpty())
                continue;
            QJsonArray cdns;
            // Paths of this row's own: which addresses failed is remembered process-wide.
            for (int i = 0; i < ports.size(); ++i)
                cdns.append(QJsonObject{{"url", QString("http://127.0.0.1:%1/%2-%3/")
                                                    .arg(ports.at(i))
                                                    .arg(chunk ? "chunk" : "whole")
                                                    .arg(i)},
                                        {"P", 1},
                                        {"K1", 1},
                                        {"K2", 1}});
            // The live CDNs go behind the dead ones, so the list reaches them last.
            for (const QJsonValue& live : section.value("cdnList").toArray())
                cdns.append(live);
            // value() returned copies, so the new list has to be put back into the section and the
            // section back into root.
            section.insert("cdnList", cdns);
            root.insert(key, section);
        }
        QFile index(cdn.root() + "/" + LdTestPublisherCdn::indexPath());
        if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            index.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) <= 0)
            return fail("cannot write the index");
        // Closing flushes the buffered bytes; nginx could otherwise serve an incomplete index.
        index.close();
        // Named with its class because the two-argument setUp hides the inherited one. It makes
        // the managers that services points to further down.
        if (!Installer::setUp(chunk))
            return false;
        // These caches are shared by the whole process, so results from the row before are dropped
        // first.
        LdGameFileCheckCachedManager::instance()->clearAllCheckItems();
        LdGameFileCheckCachedManager::instance()->removeLocalCachedCheckFileAndRepairCheckFile();

        system = std::make_unique<LdSystem>(dir.path() + "/app");
        // The configuration names the index on nginx and is written before LdAppInfo is made. The
        // isTestEnv check then stops the set-up if it was not taken.
        if (!LdTestLauncherConfig()
                 .game(nginx.url("/" + LdTestPublisherCdn::indexPath()))
                 .write(system->getGameCachePath(), &error))
            return fail(error);
        info = std::make_unique<LdAppInfo>(system.get());
        if (!info->isTestEnv())
            return fail("LdConfig.json was not taken");
        info->initResourceUrls("en");
        // Only raw pointers are handed over; the Rig keeps ownership of every object.
        LdGameRequestManager::Services services;
        services.appInfo = info.get();
        services.store = store.get();
        services.chunk = engine.get();
        services.fileManager = files.get();
        services.preference = preference.get();
        services.checkCache = checkCache.get();
        services.down = down.get();
        requests = std::make_unique<LdGameRequestManager>(services);
        return true;
    }

    // The pattern may match anywhere in a log line, so callers anchor it with ^ themselves.
    int countLines(const QString& pattern) const
    {
        const QRegularExpression re(pattern);
        int count = 0;
        for (const QString& line : nginx.accessLog())
            count += re.match(line).hasMatch() ? 1 : 0;
        return count;
    }
};
} // namespace

class TestDeadCdnList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class, not just this function.
        if (!LdTestNginx::isAvailable())
            QSKIP("nginx is not installed (scripts/setup.sh installs it)");
        LdlanguageManager::instance()->initAndCheckSupportLanguageCode(QStringLiteral("en"));
    }

    void installFinishesPastRefusingCdns_data()
    {
        QTest::addColumn<bool>("chunk");
        QTest::newRow("chunk") << true;
        QTest::newRow("whole file") << false;
    }

    void installFinishesPastRefusingCdns()
    {
        QFETCH(bool, chunk);
        // The run state belongs to a process-wide object, so each row starts by resetting it.
        LdUIManager::getInstance()->setRun(LdDownRunState());
        Rig rig;
        // With 32 dead entries the two live CDNs stand at places 33 and 34, beyond
        // kMaxListEntries.
        QVERIFY2(rig.setUp(chunk, LdCDNData::kMaxListEntries), qPrintable(rig.failure));
        QSignalSpy unreachable(rig.requests.get(), &LdGameRequestManager::serversUnreachable);
        QList<int> waits;
        // Declared after rig and waits and so destroyed before them: the connection and any
        // pending timer end while what they capture is still alive.
        QObject context;
        // What the home page does with a failed read: waits, then reads the index again. The
        // wait is recorded, not waited.
        QObject::connect(rig.requests.get(), &LdGameRequestManager::requestCDNSytle, &context,
                         [&](LdGameRequestManager::LdSytle style) {
                             if (style != LdGameRequestManager::ErrorGameList)
                                 return;
                             waits << rig.requests->normalRetryDelaySeconds();
                             // The zero timer starts the next read from the event loop, not from
                             // inside the signal that reported the failure.
                             QTimer::singleShot(0, &context,
                                                [&rig] { rig.requests->requestGameConfigData(0); });
                         });
        QCOMPARE(rig.requests->requestGameConfigData(0), 0);
        QVERIFY(QTest::qWaitFor([&] { return rig.requests->hasDoneFirstRequestGameData(); }, kWaitMs));
        // Exactly one read failed, and the delay offered after it was 1 second. A second failure
        // would add another entry.
        QCOMPARE(waits, QList<int>({1}));
        QCOMPARE(unreachable.count(), 0);
        // Two answers: the read whose lists failed and the one repeat.
        QCOMPARE(rig.countLines("^GET /game/index\\.json 200 "), 2);
        // The list came from a live CDN, at the first try the second read made (and, on the chunk
        // route, once more for the chunk engine's models).
        QCOMPARE(rig.countLines("^GET /cdn2?/1/resource\\.json 200 "), chunk ? 2 : 1);
        QCOMPARE(rig.store->getRemoteVersion(), rig.cdn.v1.version);
        if (chunk) {
            // The chunk engine fills its models separately from the request chain, so the download
            // waits until they hold version 1.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    // Readiness is tested first, so GameModel() is dereferenced only once the data
                    // is there.
                    return rig.engine->IsResourceDataReady() && rig.engine->GameModel()->valid &&
                           rig.engine->GameModel()->version == rig.cdn.v1.version;
                },
                kWaitMs));
        }

        // No loadIndexFrom here: the store was filled by the request chain itself, so the install
        // depends on what that chain took from the list.
        QVERIFY2(rig.download(LdGameFileDataManager::LD_GAME_CHECK_FROM_START), qPrintable(rig.failure));
        QVERIFY2(rig.moveAndCommit(LdGameFileDataManager::LD_GAME_CHECK_FROM_START), qPrintable(rig.failure));
        QCOMPARE(rig.committedVersion(), rig.cdn.v1.version);
        QMap<QString, QByteArray> expected;
        // mid(1) drops the leading slash, so "/Data/level1.pak" becomes "Data/level1.pak", the
        // form files() uses.
        for (const LdTestReleaseFile& file : rig.cdn.v1.files)
            expected.insert(file.dest.mid(1), rig.cdn.v1.fileBytes(file));
        // Comparing whole maps catches a missing file, an extra one and a changed byte alike.
        QCOMPARE(files(rig.install(), {"launcherDownload", "launcherPreDownload"}), expected);
    }
};

QTEST_GUILESS_MAIN(TestDeadCdnList)
#include "tst_deadcdnlist.moc"
