// The launcher's self-update manager against loopback endpoints named by "LdConfig.json": the
// version decision, index and gray retries, crash switch, news with its retries, the background
// trigger, the speed tick, the installer download and the hand-over to the installer.
#include "App/LdAppManager.h"
#include "File/LdFilePreference.h"
#include "LdTestAnimateBg.h"
#include "LdTestEventSink.h"
#include "LdTestHttpServer.h"
#include "LdTestLauncherConfig.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdSystemDevice.h"
#include "System/LdlanguageManager.h"
#include "Thread/LdAnimateBgUpdateThread.h"
#include "Update/LdAnimateBgManager.h"
#include "Update/LdGameModelManager.h"
#include "Update/LdInstallerRunCopy.h"
#include "Update/LdUpdateManager.h"
#include "UpdateTestReports.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <cstdio>

namespace {
// Both paths are relative, as they stand in the index. The servers register them with a leading
// slash, and the endpoint addresses in the index end in one.
const char kInstaller[] = "pkg/setup.sh";
const char kNewsPath[] = "news/en.json";

// The digest is lower-case hex and goes into the index as "installerMD5", where the manager
// compares cached and downloaded files with it.
QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray noise(int size, quint32 seed)
{
    // The array may start uninitialised because the loop writes each of its bytes. The generator
    // is seeded, so the same size and seed give the same bytes on every run and a failure can be
    // repeated.
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (int i = 0; i < size; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A missing file and an empty one both give an empty array, so tests that must tell them apart
// also ask QFile::exists.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Requests of several servers in the order they arrived.
QList<LdTestHttpRequest> merged(const QList<QList<LdTestHttpRequest>>& lists)
{
    QList<LdTestHttpRequest> all;
    for (const auto& list : lists)
        all += list;
    // The order rests on the arrival time alone. std::sort is not stable, so two requests of the
    // same millisecond may come out either way round; tests that check the order have waits
    // between their requests.
    std::sort(all.begin(), all.end(), [](const LdTestHttpRequest& a, const LdTestHttpRequest& b) {
        return a.receivedMs < b.receivedMs;
    });
    return all;
}

// One manager over its own program folder, identity, background folder, feed records and two
// loopback servers: "primary" and "backup" serve the launcher index and act as download endpoints.
struct Scenario
{
    // Members are destroyed from the last to the first, so the temporary folder and both servers
    // go after everything that uses them. Keep dir at the top when adding members.
    QTemporaryDir dir;
    LdTestHttpServer primary;
    LdTestHttpServer backup;
    std::unique_ptr<LdSystem> system;
    std::unique_ptr<LdAppInfo> info;
    std::unique_ptr<LdGameModelManager> models;
    std::unique_ptr<LdAnimateBgManager> backgrounds;
    std::unique_ptr<LdFilePreference> preference;
    std::unique_ptr<LdAppManager> app;
    // Exit codes handed to the application manager's exitLoop. The test process goes on running,
    // so a test can count how often the launcher wanted to quit.
    QList<int> exits;
    // Declared last and so destroyed first: its options hold plain pointers to info, app, models
    // and backgrounds, which must outlive it.
    std::unique_ptr<LdUpdateManager> manager;

    // Installer data, served by both endpoints under installerName.
    QByteArray installer;
    // A path relative to the endpoints. Its last part becomes the name of the cached file, and
    // setInstaller registers the bytes under it, so change it before calling setInstaller.
    QString installerName = kInstaller;
    // Index fields the rows change.
    QString defaultVersion = "1.7.0.0";
    QString optionalVersion = "1.6.0.0";
    int crashInitSwitch = 0;
    int animateBgSwitch = 0;
    int navigationBarSwitch = 0;
    int graySwitch = 0;
    // Record for the animated background. While it is empty, index() leaves the whole
    // "animateBackgroundLanguage" entry out.
    QJsonObject background;

    // tweak runs after the test defaults are filled in and before the manager is built, so it can
    // override any of them. Changing the options later would need a new manager.
    explicit Scenario(std::function<void(LdUpdateManager::Options&)> tweak = {})
    {
        // A constructor cannot report failure, so it returns early and leaves manager null. Each
        // test therefore checks isValid() before it touches anything else.
        if (!primary.start() || !backup.start())
            return;
        QDir().mkpath(dir.filePath("program"));
        system = std::make_unique<LdSystem>(dir.filePath("program"));
        // The configuration is written before LdAppInfo is made, so the loopback addresses are on
        // disk by the time initResourceUrls runs.
        LdTestLauncherConfig()
            .update(primary.url("/index.json"), backup.url("/index.json"))
            .write(system->getGameCachePath());
        info = std::make_unique<LdAppInfo>(system.get());
        system->setAppInfo(info.get());
        info->initResourceUrls("en");
        models = std::make_unique<LdGameModelManager>();
        backgrounds = std::make_unique<LdAnimateBgManager>(dir.filePath("animate_bg"));
        QDir().mkpath(dir.filePath("cache"));
        QDir().mkpath(gameCacheFolder());
        preference = std::make_unique<LdFilePreference>(dir.filePath("cache"));
        LdAppManager::Options appOptions;
        // The autostart entry, the preferences and the single-instance folder all lie under the
        // temporary folder, which keeps scenarios apart from each other and from a launcher
        // installed on the same machine.
        appOptions.autostartFolder = dir.filePath("autostart");
        appOptions.programPath = dir.filePath("program/portal");
        appOptions.appDirPath = dir.filePath("program");
        appOptions.preference = preference.get();
        appOptions.singleInstance.folder = dir.filePath("run");
        // Takes the place of leaving the event loop. The lambda captures this, so a Scenario must
        // stay where it was built.
        appOptions.exitLoop = [this](int code) { exits.append(code); };
        app = std::make_unique<LdAppManager>(appOptions);

        LdUpdateManager::Options options;
        options.appInfo = info.get();
        options.appManager = app.get();
        options.gameModelManager = models.get();
        options.animateBgManager = backgrounds.get();
        options.gameCacheFolder = gameCacheFolder();
        // A tenth of the production value, so each download spends 300 ms on its endpoint test.
        // Tests that must act during that test raise it again through tweak.
        options.endpointTestMs = 300;
        options.animateBgPauseUnitMs = 50;
        if (tweak)
            tweak(options);
        manager = std::make_unique<LdUpdateManager>(options);
        // The default installer is 20000 bytes of seeded noise. Tests that need other bytes call
        // setInstaller again before they build or serve an index.
        setInstaller(noise(20000, 7));
    }

    bool isValid() const
    {
        // The order of the operands matters: when a server did not start, info is still null, and
        // the earlier operands end the expression before it is dereferenced.
        return primary.isListening() && backup.isListening() && manager && info->isTestEnv();
    }
    // The space in the name makes each test run with a path that breaks if it is passed on
    // unquoted or split.
    QString gameCacheFolder() const { return dir.filePath("game cache"); }
    QString installerPath() const
    {
        // section('/', -1) takes the part after the last slash: "pkg/setup.sh" gives "game
        // cache/ld_installer/setup.sh" under the temporary folder.
        return gameCacheFolder() + "/ld_installer/" + installerName.section('/', -1);
    }

    // The index takes its MD5 and size from this member when index() is called. An index served
    // earlier keeps the old values, so call serveIndex afterwards. Bytes registered straight on a
    // server, without this method, make the served file differ from the declared one.
    void setInstaller(const QByteArray& bytes)
    {
        installer = bytes;
        primary.addData("/" + installerName, bytes);
        backup.addData("/" + installerName, bytes);
    }

    QJsonObject package(const QString& version) const
    {
        // The MD5 and the size are computed from the current installer, so a package always
        // describes it correctly. The default and the optional package differ in version and
        // changelog but share that one installer. Both endpoints carry equal values, which leaves
        // no preference between them in the data.
        return QJsonObject{
            {"version", version},
            {"installer", installerName},
            {"installerMD5", md5Of(installer)},
            {"installerSize", installer.size()},
            {"changelog", QJsonObject{{"en", "notes " + version}}},
            {"cdnList", QJsonArray{QJsonObject{{"url", primary.url("/")}, {"P", 1}, {"K1", 1}, {"K2", 1}},
                                   QJsonObject{{"url", backup.url("/")}, {"P", 1}, {"K1", 1}, {"K2", 1}}}}};
    }

    QJsonObject index() const
    {
        // Built from the fields as they stand at the call. The result is a snapshot, which lets
        // grayReply serve one index and then build a different one from the same Scenario.
        QJsonObject root{
            {"default", package(defaultVersion)},
            {"optional", package(optionalVersion)},
            {"crashInitSwitch", crashInitSwitch},
            {"animateBgSwitch", animateBgSwitch},
            {"navigationBarSwitch", navigationBarSwitch},
            {"navigationBarLanguage", QJsonObject{{"en", kNewsPath}}},
            {"resourcesGray", QJsonObject{{"grayUrl", primary.url("/gray")}, {"graySwitch", graySwitch}}}};
        if (!background.isEmpty())
            root.insert("animateBackgroundLanguage", QJsonObject{{"en", background}});
        return root;
    }

    // Both index addresses serve the index as the fields now say.
    void serveIndex()
    {
        // Both servers must be updated together because successive requests alternate between
        // them; if one kept an old index, the result would depend on whose turn it was.
        primary.addData("/index.json", compact(index()));
        backup.addData("/index.json", compact(index()));
    }

    QList<LdTestHttpRequest> indexRequests() const
    {
        return merged({primary.requestsFor("/index.json"), backup.requestsFor("/index.json")});
    }
    QList<LdTestHttpRequest> newsRequests() const
    {
        return merged(
            {primary.requestsFor(QString("/") + kNewsPath), backup.requestsFor(QString("/") + kNewsPath)});
    }
};

// updateSelf as "<optional>:<direct>:<changelog>".
QStringList offers(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << QString("%1:%2:%3")
                   .arg(args.at(0).toBool())
                   .arg(args.at(1).toBool())
                   .arg(args.at(2).toString());
    return out;
}
} // namespace

// Tests that need servers build their own Scenario, so nothing carries over between them but
// process-wide objects such as the language manager. The usual order is to check isValid, set the
// fields, serve the index, attach sink and spies, and then start the chain. Event 10042,
// "crash_switch", marks a chain that got past its version decision.
class TestUpdateManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs once before the other tests. The index holds changelog, news and background under
        // "en" alone, so with another current language those lookups would find no entry.
        LdlanguageManager::instance()->initAndCheckSupportLanguageCode("en");
        QCOMPARE(LdlanguageManager::instance()->currentLanguageCode(), QString("en"));
    }

    void productionWaits()
    {
        // Plain default options, without the shorter times that Scenario sets. Other tests count
        // on these values, such as the 1000 ms first index wait and the 5000 ms first news wait.
        const LdUpdateManager::Options options;
        QCOMPARE(options.indexRetryMs, 1000);
        QCOMPARE(options.indexRetryMaxMs, 60000);
        QVERIFY(!options.indexRetryScheduler);
        QCOMPARE(options.grayRetryUnitMs, 1000);
        QCOMPARE(options.newsRetryMs, 5000);
        QCOMPARE(options.speedTickMs, 1000);
        QCOMPARE(options.endpointTestMs, 3000);
        QCOMPARE(QString(LdUpdateManager::kCurrentVersion), QString("1.7.1.0"));
        // A manager without any options must also be constructible. Its speed timer exists with
        // the right interval but does not run until a download starts.
        LdUpdateManager manager;
        QCOMPARE(manager.speedTimer()->interval(), 1000);
        QVERIFY(!manager.speedTimer()->isActive());
    }

    void decisions_data()
    {
        QTest::addColumn<QString>("optionalVersion");
        QTest::addColumn<QString>("defaultVersion");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("optional newer") << "1.8.0.0"
                                        << "1.7.1.0" << QStringList{"1:0:notes 1.8.0.0"};
        QTest::newRow("default newer") << "1.7.0.0"
                                       << "1.7.2.0" << QStringList{"0:0:notes 1.7.2.0"};
        QTest::newRow("both newer: optional wins") << "1.9.0.0"
                                                   << "1.8.0.0" << QStringList{"1:0:notes 1.9.0.0"};
        QTest::newRow("neither newer") << "1.7.1.0"
                                       << "1.7.0.0" << QStringList();
        // A version that cannot be read counts as not newer. The chain still goes on to the crash
        // switch, since the test waits for event 10042 in this row too.
        QTest::newRow("versions unreadable") << "x"
                                             << "" << QStringList();
    }

    void decisions()
    {
        QFETCH(QString, optionalVersion);
        QFETCH(QString, defaultVersion);
        QFETCH(QStringList, expected);
        Scenario s;
        QVERIFY(s.isValid());
        s.optionalVersion = optionalVersion;
        s.defaultVersion = defaultVersion;
        s.serveIndex();
        LdTestEventSink sink;
        QSignalSpy spy(s.manager.get(), &LdUpdateManager::updateSelf);

        s.manager->requestInstallerVersion(true);
        // The flag is set inside the call, before any reply can arrive. This is what lets a second
        // call be refused straight away.
        QVERIFY(s.manager->isChecking());
        // The crash switch event follows the decision in the same step.
        QVERIFY(sink.waitForEvent(10042, 20000));
        // Only a row that expects an offer has something to wait for. For the others the
        // comparison after the end of the check proves that nothing was sent.
        if (!expected.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        QTRY_VERIFY(!s.manager->isChecking());
        QCOMPARE(offers(spy), expected);
        QCOMPARE(s.indexRequests().size(), 1);

        // A second call at once starts a new chain on the other address.
        s.manager->requestInstallerVersion(true);
        QTRY_COMPARE_WITH_TIMEOUT(s.indexRequests().size(), 2, 20000);
        // The first chain asked the primary, so one request at the backup shows that the turn
        // passes on between chains and not just between retries.
        QCOMPARE(s.backup.requestsFor("/index.json").size(), 1);
        QVERIFY(sink.waitForCount(10042, 2, 20000));
        QTRY_VERIFY(!s.manager->isChecking());
        // An offer is not remembered: the second chain reads the same versions and sends it again.
        // Rows without an offer stay at 0.
        QCOMPARE(spy.count(), expected.size() * 2);
    }

    void secondCallWhileCheckingIsRefused()
    {
        Scenario s;
        QVERIFY(s.isValid());
        LdTestHttpFault stall;
        // The stall holds the first check open for 1.5 s, so the two further calls meet a manager
        // that is still checking.
        stall.stallBeforeHeadersMs = 1500;
        s.primary.setFault("/index.json", stall);
        s.serveIndex();
        LdTestEventSink sink;
        s.manager->requestInstallerVersion(true);
        s.manager->requestInstallerVersion(true);
        // The last call asks for no retries; it is refused like the one before it, so the argument
        // makes no difference while a check runs.
        s.manager->requestInstallerVersion(false);
        QVERIFY(sink.waitForEvent(10042, 20000));
        QCOMPARE(s.indexRequests().size(), 1);
    }

    void indexRetriesAlternate()
    {
        Scenario s;
        QVERIFY(s.isValid());
        s.serveIndex();
        LdTestHttpFault fail;
        fail.status = 500;
        s.primary.setFault("/index.json", fail);
        s.backup.setFault("/index.json", fail);
        LdTestEventSink sink;

        s.manager->requestInstallerVersion(true);
        // The retries come one second after each reply, on this thread: the fault is lifted
        // between the third reply and the fourth request.
        QTRY_COMPARE_WITH_TIMEOUT(s.indexRequests().size(), 3, 20000);
        // Three failures in a row are followed by a 4000 ms wait, which leaves time to lift both
        // faults before the fourth request.
        s.primary.clearFault("/index.json");
        s.backup.clearFault("/index.json");
        QVERIFY(sink.waitForEvent(10042, 20000));
        QTRY_VERIFY(!s.manager->isChecking());

        const QList<LdTestHttpRequest> requests = s.indexRequests();
        QCOMPARE(requests.size(), 4);
        const QList<LdTestHttpRequest> fromPrimary = s.primary.requestsFor("/index.json");
        const QList<LdTestHttpRequest> fromBackup = s.backup.requestsFor("/index.json");
        QCOMPARE(fromPrimary.size(), 2);
        QCOMPARE(fromBackup.size(), 2);
        // primary, backup, primary, backup
        QCOMPARE(requests.at(0).receivedMs, fromPrimary.at(0).receivedMs);
        QCOMPARE(requests.at(1).receivedMs, fromBackup.at(0).receivedMs);
        QCOMPARE(requests.at(2).receivedMs, fromPrimary.at(1).receivedMs);
        QCOMPARE(requests.at(3).receivedMs, fromBackup.at(1).receivedMs);
        // 1000 ms is a lower bound that holds for each gap. With the default options
        // indexRetryDelayMs gives 1000, 2000 and 4000 ms after the first, second and third
        // failure.
        for (int i = 1; i < requests.size(); ++i)
            QVERIFY2(requests.at(i).receivedMs - requests.at(i - 1).receivedMs >= 1000,
                     qPrintable(QString::number(requests.at(i).receivedMs - requests.at(i - 1).receivedMs)));
    }

    // The wait doubles with each failure until it meets the cap: the sixth is 1000 * 32 = 32000,
    // and the seventh would be 64000 and is cut to 60000.
    void indexRetryDelays_data()
    {
        QTest::addColumn<int>("firstMs");
        QTest::addColumn<int>("maxMs");
        QTest::addColumn<QList<int>>("delays"); // after 1, 2, ... failures in a row
        QTest::newRow("production") << 1000 << 60000
                                    << QList<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
        // A cap below the first wait does not shorten it. The first wait wins, and no later wait
        // grows beyond it.
        QTest::newRow("cap below the first") << 1000 << 500 << QList<int>{1000, 1000, 1000};
        // Doubling zero gives zero, so a first wait of 0 means an immediate retry after every
        // failure, whatever the cap.
        QTest::newRow("no wait") << 0 << 60000 << QList<int>{0, 0, 0};
    }

    void indexRetryDelays()
    {
        QFETCH(int, firstMs);
        QFETCH(int, maxMs);
        QFETCH(QList<int>, delays);
        QList<int> got;
        // The count starts at 1, for the first failure. The method is static and depends on its
        // three arguments alone, so no manager or timer is needed here.
        for (int failures = 1; failures <= delays.size(); ++failures)
            got << LdUpdateManager::indexRetryDelayMs(failures, firstMs, maxMs);
        QCOMPARE(got, delays);
        // Thousands of failures in a row neither overflow nor pass the cap.
        QCOMPARE(LdUpdateManager::indexRetryDelayMs(100000, firstMs, maxMs), delays.last());
    }

    // An index that stays unreachable is asked again less and less often, up to once a minute; an
    // answer starts the count again. The waits are taken by a scheduler that fires at once.
    void indexRetriesBackOff()
    {
        // Declared before the Scenario so that it outlives the manager, whose scheduler writes to
        // it through a reference.
        QList<int> waits;
        Scenario s([&waits](LdUpdateManager::Options& o) {
            o.indexRetryScheduler = [&waits](int delayMs, std::function<void()> fire) {
                waits << delayMs;
                // The zero timer runs fire from the event loop and not from inside the scheduler
                // call, so the manager finishes handling one failure before the next request
                // begins.
                QTimer::singleShot(0, std::move(fire));
            };
        });
        QVERIFY(s.isValid());
        s.serveIndex();
        LdTestHttpFault fail;
        fail.status = 500;
        s.primary.setFault("/index.json", fail);
        s.backup.setFault("/index.json", fail);
        LdTestEventSink sink;

        s.manager->requestInstallerVersion(true);
        // Nine failures reach the cap and stay on it for three waits. With the real waits this
        // would take more than four minutes.
        QTRY_VERIFY_WITH_TIMEOUT(waits.size() >= 9, 30000);
        // Lifted while the next request may be on its way: that one or the one after succeeds.
        s.primary.clearFault("/index.json");
        s.backup.clearFault("/index.json");
        QVERIFY(sink.waitForEvent(10042, 20000));
        QTRY_VERIFY(!s.manager->isChecking());
        QCOMPARE(waits.mid(0, 9), (QList<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
        // More failures may slip in before both faults are lifted; their waits must all sit at the
        // cap.
        for (int i = 9; i < waits.size(); ++i)
            QCOMPARE(waits.at(i), 60000);
        QCOMPARE(s.manager->indexFailuresInRow(), 0);
        // Each wait leads to exactly one more request, and the first request had no wait before
        // it: nine waits make ten requests.
        QCOMPARE(s.indexRequests().size(), waits.size() + 1);

        // A later failure starts again from the first wait.
        waits.clear();
        // Both servers fail again because the next request may go to either of them.
        s.primary.setFault("/index.json", fail);
        s.backup.setFault("/index.json", fail);
        s.manager->requestInstallerVersion(true);
        QTRY_VERIFY_WITH_TIMEOUT(waits.size() >= 2, 20000);
        QCOMPARE(waits.mid(0, 2), (QList<int>{1000, 2000}));
        // Lifting the faults lets the chain finish before the Scenario is torn down, and the
        // second 10042 confirms that it did.
        s.primary.clearFault("/index.json");
        s.backup.clearFault("/index.json");
        QVERIFY(sink.waitForCount(10042, 2, 20000));
        QTRY_VERIFY(!s.manager->isChecking());
    }

    void indexFailureWithoutRetry()
    {
        Scenario s;
        QVERIFY(s.isValid());
        s.serveIndex();
        LdTestHttpFault fail;
        fail.status = 500;
        // Only the primary fails. The first chain asks it and gives up; the later call has its
        // turn at the backup, which answers, so the fault never has to be lifted.
        s.primary.setFault("/index.json", fail);
        LdTestEventSink sink;
        // With false, one failure ends the check and nothing is scheduled, so isChecking drops
        // back without an answer from the index.
        s.manager->requestInstallerVersion(false);
        QTRY_COMPARE_WITH_TIMEOUT(s.indexRequests().size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!s.manager->isChecking(), 20000);
        // Longer than a retry would wait: nothing more is asked and the chain went no further.
        QTest::qWait(1500);
        QCOMPARE(s.indexRequests().size(), 1);
        QCOMPARE(sink.countOf(10042), 0);

        // A later call may start again.
        s.manager->requestInstallerVersion(false);
        QVERIFY(sink.waitForEvent(10042, 20000));
        QCOMPARE(s.indexRequests().size(), 2);
    }

    void unreadableIndexEndsChain()
    {
        Scenario s;
        QVERIFY(s.isValid());
        // The reply itself succeeds and just its body is unusable. Although retries were asked
        // for, such an index is not fetched again: retries cover failed requests, not bad content.
        s.primary.addData("/index.json", "not an index");
        LdTestEventSink sink;
        s.manager->requestInstallerVersion(true);
        QTRY_COMPARE_WITH_TIMEOUT(s.indexRequests().size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!s.manager->isChecking(), 20000);
        // Longer than the 1000 ms of a first retry, so a retry scheduled by mistake would have
        // been counted below.
        QTest::qWait(1500);
        QCOMPARE(s.indexRequests().size(), 1);
        QCOMPARE(sink.countOf(10042), 0);
    }

    void grayAlwaysFailing()
    {
        Scenario s;
        QVERIFY(s.isValid());
        // Gray and news are both switched on, so the absence of news requests later shows that the
        // chain stopped at the gray step and not that news was off.
        s.graySwitch = 1;
        s.navigationBarSwitch = 1;
        s.serveIndex();
        s.primary.addData(QString("/") + kNewsPath, "{}");
        LdTestHttpFault fail;
        fail.status = 500;
        s.primary.setFault("/gray", fail);
        LdTestEventSink sink;

        s.manager->requestInstallerVersion(true);
        // Six requests are the first one and five retries. Their waits add up to 1 + 2 + 3 + 4 + 5
        // = 15 s, which is why the timeout is this long.
        QTRY_COMPARE_WITH_TIMEOUT(s.primary.requestsFor("/gray").size(), 6, 40000);
        QTRY_VERIFY_WITH_TIMEOUT(!s.manager->isChecking(), 20000);
        const QList<LdTestHttpRequest> gray = s.primary.requestsFor("/gray");
        for (int i = 1; i < gray.size(); ++i) {
            const qint64 gap = gray.at(i).receivedMs - gray.at(i - 1).receivedMs;
            // The wait grows by one grayRetryUnitMs each time: retry 1 comes after at least 1000
            // ms and retry 5 after at least 5000 ms. Unlike the index waits, these do not double.
            QVERIFY2(gap >= i * 1000, qPrintable(QString("retry %1 after %2 ms").arg(i).arg(gap)));
        }
        // "%3%4" has no separator on purpose: the suffix follows directly on the application
        // number within the one appId value.
        const QString expectedQuery =
            QString("deviceId=%1&gameId=%2&appId=%3%4&identify=installer")
                .arg(LdSystemDevice::instance()->getDid(), s.info->getGameId(),
                     QString::number(s.info->getAppId()), s.info->getAppKeySuffix());
        QCOMPARE(gray.at(0).query, expectedQuery);
        QCOMPARE(s.manager->tryGrayCount(), 5);
        // The give-up ends the chain: no crash switch, no news.
        QCOMPARE(sink.countOf(10042), 0);
        QCOMPARE(s.newsRequests().size(), 0);

        // The next chain asks once and gives up at once.
        s.manager->requestInstallerVersion(false);
        // The count of retries is still at its limit of 5 and a new chain does not reset it, so a
        // single failure ends this one. The total goes from 6 to 7.
        QTRY_COMPARE_WITH_TIMEOUT(
            s.primary.requestsFor("/gray").size() + s.backup.requestsFor("/gray").size(), 7, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!s.manager->isChecking(), 20000);
        // Asking for retries changes nothing once the gray retries are used up: again one request,
        // which makes 8, and then the end.
        s.manager->requestInstallerVersion(true);
        QTRY_COMPARE_WITH_TIMEOUT(s.primary.requestsFor("/gray").size(), 8, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!s.manager->isChecking(), 20000);
        QTest::qWait(1500);
        QCOMPARE(s.primary.requestsFor("/gray").size(), 8);
        QCOMPARE(sink.countOf(10042), 0);
    }

    void grayReply_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("expected");
        // The index offers nothing; the gray index offers the default 1.7.2.0.
        QTest::newRow("code 0 replaces the index") << 0 << QStringList{"0:0:notes 1.7.2.0"};
        QTest::newRow("code 3 keeps it") << 3 << QStringList();
    }

    void grayReply()
    {
        QFETCH(int, code);
        QFETCH(QStringList, expected);
        Scenario s;
        QVERIFY(s.isValid());
        s.graySwitch = 1;
        s.serveIndex();
        s.defaultVersion = "1.7.2.0";
        s.graySwitch = 0;
        // The reply wraps a complete index under data.default, so a gray index can change versions
        // and switches alike.
        const QJsonObject reply{{"code", code}, {"data", QJsonObject{{"default", s.index()}}}};
        s.primary.addData("/gray", compact(reply));
        LdTestEventSink sink;
        QSignalSpy spy(s.manager.get(), &LdUpdateManager::updateSelf);

        s.manager->requestInstallerVersion(true);
        QVERIFY(sink.waitForEvent(10042, 20000));
        if (!expected.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        QTRY_VERIFY(!s.manager->isChecking());
        QCOMPARE(offers(spy), expected);
        QCOMPARE(s.primary.requestsFor("/gray").size(), 1);
        // With code 0 the model comes from the gray index; with code 3 it is still the one that
        // the ordinary index filled in.
        QCOMPARE(s.manager->defaultModel()->version(), QString(code == 0 ? "1.7.2.0" : "1.7.0.0"));
        // The gray index switched gray off.
        QCOMPARE(s.manager->graySwitch(), code == 0 ? 0 : 1);
    }

    // The result and the supported flag are independent. Code 0 without usable data gives -1 with
    // supported true, while code 3 with good data gives 0 with supported false, so a caller has to
    // look at both.
    void grayReplyParse_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QStringList>("reports");

        const QByteArray entry = R"("data":{"default":{"a":1}})";
        QTest::newRow("code 0") << "{\"code\":0," + entry + "}" << 0 << true << QStringList();
        QTest::newRow("code 3") << "{\"code\":3," + entry + "}" << 0 << false << QStringList();
        // The code must be a JSON number: the text "0" is read as a code that is not 0, which
        // means unsupported and not malformed.
        QTest::newRow("code as text") << "{\"code\":\"0\"," + entry + "}" << 0 << false << QStringList();
        QTest::newRow("no code") << "{" + entry + "}" << -1 << false << QStringList();
        // An empty body and a body without a code fail with -1 but report nothing; broken JSON and
        // missing data are reported.
        QTest::newRow("empty") << QByteArray() << -1 << false << QStringList();
        QTest::newRow("not JSON") << QByteArray("{") << -1 << false
                                  << QStringList{"90001:-1:unterminated object ,GrayModel config error"};
        QTest::newRow("data missing") << QByteArray("{\"code\":0}") << -1 << true
                                      << QStringList{"90001:-1:gray config error, data is null or not obj"};
        QTest::newRow("default not an object")
            << QByteArray("{\"code\":0,\"data\":{\"default\":[]}}") << -1 << true
            << QStringList{"90001:-1:gray config error, default is null or not obj"};
    }

    void grayReplyParse()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, result);
        QFETCH(bool, supported);
        QFETCH(QStringList, reports);
        LdTestEventSink sink;
        QString text;
        bool isSupported = false;
        QCOMPARE(LdUpdateManager::getGrayInstallerJsonData(QString::fromUtf8(body), text, isSupported),
                 result);
        QCOMPARE(isSupported, supported);
        // On success the text is the object under data.default written back as compact JSON. On
        // failure it stays empty.
        QCOMPARE(text, result == 0 ? QString("{\"a\":1}") : QString());
        QCOMPARE(updateReportsUntilMarker(sink), reports);
    }

    void directInstall_data()
    {
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid cached installer") << true;
        QTest::newRow("wrong cached installer") << false;
    }

    void directInstall()
    {
        QFETCH(bool, valid);
        Scenario s;
        QVERIFY(s.isValid());
        s.defaultVersion = "1.7.2.0";
        s.serveIndex();
        // The wrong file is 101 bytes long, the first 100 of the installer and an "x", so neither
        // its size nor its MD5 fits the declared 20000 bytes.
        QVERIFY(writeBytes(s.installerPath(), valid ? s.installer : s.installer.left(100) + "x"));
        QSignalSpy spy(s.manager.get(), &LdUpdateManager::updateSelf);
        s.manager->requestInstallerVersion(true);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        // The direct flag follows the cached file: 1 when the offered installer already lies on
        // disk with the right MD5, 0 when it has to be downloaded first.
        QCOMPARE(offers(spy), QStringList{QString("0:%1:notes 1.7.2.0").arg(valid)});
        // The chain deletes a cached file that fails here even though it is shorter than declared.
        // checkInstallerAsync differs: it keeps a short file as a download to resume, as
        // wrongInstallerIsRemovedAtOnce shows.
        QCOMPARE(QFile::exists(s.installerPath()), valid);
        QCOMPARE(s.manager->checkInstallerFileMd5(), valid);
    }

    void defaultOfferedAgain_data()
    {
        QTest::addColumn<QString>("defaultVersion");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("default newer") << "1.7.2.0" << QStringList{"0:0:notes 1.7.2.0"};
        QTest::newRow("default equal") << "1.7.1.0" << QStringList();
        QTest::newRow("default older") << "1.7.0.9" << QStringList();
    }

    void defaultOfferedAgain()
    {
        QFETCH(QString, defaultVersion);
        QFETCH(QStringList, expected);
        Scenario s;
        QVERIFY(s.isValid());
        s.defaultVersion = defaultVersion;
        s.optionalVersion = "1.9.0.0";
        // Feeds the index straight into the manager without any request; 0 means that it was
        // taken. Several tests below use this where the chain itself is not under test.
        QCOMPARE(s.manager->addRemoteVersionData(QString::fromUtf8(compact(s.index()))), 0);
        // Puts the manager in the state it has after offering the optional version, from which the
        // default one is to be offered.
        s.manager->setOptional(true);
        QSignalSpy spy(s.manager.get(), &LdUpdateManager::updateSelf);
        s.manager->checkIsNeedUpdateDefaultVersion();
        if (expected.isEmpty()) {
            // Without a newer default the manager keeps pointing at the optional package. With
            // one, the flag is cleared so that later steps use the default package.
            QVERIFY(s.manager->isOptional());
            QTest::qWait(300);
        } else {
            QVERIFY(!s.manager->isOptional());
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        }
        QCOMPARE(offers(spy), expected);
        // The repeated offer works from the data already loaded and never starts a check.
        QVERIFY(!s.manager->isChecking());
    }

    void speedTick()
    {
        Scenario s;
        QVERIFY(s.isValid());
        // 10240 bytes make the sizes below come out even, as 10.00KB in all.
        s.setInstaller(noise(10240, 3));
        QCOMPARE(s.manager->addRemoteVersionData(QString::fromUtf8(compact(s.index()))), 0);
        QCOMPARE(s.manager->getInstallerSize(), qint64(10240));
        QSignalSpy spy(s.manager.get(), &LdUpdateManager::didDownladoSize);

        // The argument is the number of bytes received since the last tick and not a total; the
        // manager adds them up. 3072 and then 1024 make 4096 of 10240 bytes, which is 40 percent.
        s.manager->checkDownloadSpeed(3072);
        s.manager->checkDownloadSpeed(1024);
        QCOMPARE(spy.count(), 2);
        QList<QVariant> args = spy.at(1);
        QCOMPARE(args.at(0).toFloat(), 40.0f);
        QCOMPARE(args.at(1).toString(), QString("4.00KB/10.00KB"));
        // 6144 bytes are left and this tick brought 1024, which divides to 6. The expected text is
        // one second above that quotient.
        QCOMPARE(args.at(2).toString(), QString("00:00:07"));
        QCOMPARE(args.at(3).toString(), QString("1.00KB"));

        // A tick without data keeps the total and still signals, but with no speed there is no
        // time to estimate, so dashes take its place.
        s.manager->checkDownloadSpeed(0);
        args = spy.at(2);
        QCOMPARE(args.at(0).toFloat(), 40.0f);
        QCOMPARE(args.at(1).toString(), QString("4.00KB/10.00KB"));
        QCOMPARE(args.at(2).toString(), QString("--:--:--"));
        QCOMPARE(args.at(3).toString(), QString("0KB"));

        // A negative number is dropped whole: no signal is sent, and the last tick below shows
        // that the total was not lowered either.
        s.manager->checkDownloadSpeed(-5);
        QCOMPARE(spy.count(), 3);

        // No download runs here, so the timer is started by hand to show that the tick which
        // completes the size stops it.
        s.manager->speedTimer()->start();
        // 4096 + 6144 = 10240, exactly the declared size, so the remaining time is zero and not
        // rounded up.
        s.manager->checkDownloadSpeed(6144);
        args = spy.at(3);
        QCOMPARE(args.at(0).toFloat(), 100.0f);
        QCOMPARE(args.at(1).toString(), QString("10.00KB/10.00KB"));
        QCOMPARE(args.at(2).toString(), QString("00:00:00"));
        QCOMPARE(args.at(3).toString(), QString("6.00KB"));
        QVERIFY(!s.manager->speedTimer()->isActive());
    }

    void news_data()
    {
        QTest::addColumn<int>("navigationBarSwitch");
        QTest::addColumn<bool>("feedGood");
        QTest::newRow("good feed") << 1 << true;
        QTest::newRow("switch 0") << 0 << true;
    }

    void news()
    {
        QFETCH(int, navigationBarSwitch);
        Scenario s;
        QVERIFY(s.isValid());
        s.navigationBarSwitch = navigationBarSwitch;
        s.serveIndex();
        // An empty JSON object is enough to count as a feed, so these tests need no news content.
        s.primary.addData(QString("/") + kNewsPath, "{}");
        s.backup.addData(QString("/") + kNewsPath, "{}");
        LdTestEventSink sink;
        QSignalSpy spy(s.manager.get(), &LdUpdateManager::SignalNewsResourceDataUpdate);
        s.manager->requestInstallerVersion(true);
        QVERIFY(sink.waitForEvent(10042, 20000));
        if (navigationBarSwitch == 1) {
            // Event 10007, "starter_init_end", reports a feed that was taken, and 10008,
            // "starter_init_fail", one that was not. Tests use the pair to tell how a fetch ended.
            QVERIFY(sink.waitForEvent(10007, 20000));
            QCOMPARE(spy.count(), 1);
            QCOMPARE(s.primary.requestsFor(QString("/") + kNewsPath).size(), 1);
            QCOMPARE(sink.last(10007).eventName(), QString("starter_init_end"));
        } else {
            // Nothing marks the absence of a fetch, so the test gives a wrong one half a second to
            // show itself.
            QTest::qWait(500);
            QCOMPARE(spy.count(), 0);
            QCOMPARE(s.newsRequests().size(), 0);
            QCOMPARE(sink.countOf(10007), 0);
        }
        QCOMPARE(sink.countOf(10008), 0);
    }

    void newsFailureRetriesOnOtherEndpoint()
    {
        Scenario s;
        QVERIFY(s.isValid());
        s.navigationBarSwitch = 1;
        s.serveIndex();
        s.primary.addData(QString("/") + kNewsPath, "{}");
        LdTestHttpFault fail;
        fail.status = 500;
        s.primary.setFault(QString("/") + kNewsPath, fail);
        s.backup.addData(QString("/") + kNewsPath, "{}");
        LdTestEventSink sink;
        QSignalSpy spy(s.manager.get(), &LdUpdateManager::SignalNewsResourceDataUpdate);

        s.manager->requestInstallerVersion(true);
        QVERIFY(sink.waitForEvent(10008, 20000));
        // The code carries the HTTP status when the server answered with an error. A body that is
        // no feed gives 0, and one over the cap gives -1.
        QCOMPARE(sink.last(10008).code(), 500);
        QCOMPARE(sink.last(10008).eventName(), QString("starter_init_fail"));
        // One failed fetch makes two reports: the 10008 event with the status, and a server error
        // with code -1 and a readable message.
        const QList<LdTestMessage> serverErrors = sink.eventsWithId(LdEventReport::kServerErrorId);
        QCOMPARE(serverErrors.size(), 1);
        QVERIFY(serverErrors.at(0).msg().startsWith("home request data invalid error, "));
        QCOMPARE(serverErrors.at(0).code(), -1);
        QCOMPARE(spy.count(), 0);

        QVERIFY(sink.waitForEvent(10007, 20000));
        QCOMPARE(spy.count(), 1);
        const QList<LdTestHttpRequest> primaryNews = s.primary.requestsFor(QString("/") + kNewsPath);
        const QList<LdTestHttpRequest> backupNews = s.backup.requestsFor(QString("/") + kNewsPath);
        QCOMPARE(primaryNews.size(), 1);
        QCOMPARE(backupNews.size(), 1);
        const qint64 gap = backupNews.at(0).receivedMs - primaryNews.at(0).receivedMs;
        // newsRetryMs keeps its default of 5000 here, so this test really waits. The retry goes to
        // the backup, which has no fault, and ends the sequence.
        QVERIFY2(gap >= 5000, qPrintable(QString::number(gap)));
        QCOMPARE(sink.countOf(10008), 1);
    }

    void newsBodyQuotedUpToOneKiB()
    {
        // An hour between retries means that the first failure is the last one within the test, so
        // sink.last can only return that event.
        Scenario s([](LdUpdateManager::Options& o) { o.newsRetryMs = 3600 * 1000; });
        QVERIFY(s.isValid());
        s.navigationBarSwitch = 1;
        s.serveIndex();
        // Not a feed: 1023 ASCII bytes, then three-byte characters across the 1 KiB mark.
        const QByteArray body = QByteArray(1023, 'a') + QString(QChar(0x4e2d)).repeated(10).toUtf8();
        s.primary.addData(QString("/") + kNewsPath, body);
        LdTestEventSink sink;
        s.manager->requestInstallerVersion(true);
        QVERIFY(sink.waitForEvent(10008, 20000));
        QCOMPARE(sink.last(10008).code(), 0);
        // The body is 1023 + 30 = 1053 bytes. A cut at 1024 would fall after the first byte of a
        // three-byte character, so the quoted text leaves that character out whole and ends with
        // the 1023 letters.
        QCOMPARE(sink.last(10008).msg(), QString(1023, 'a'));
    }

    // A feed body is stopped at its cap while it arrives and is never parsed; one under the cap is
    // taken.
    void newsFeedBodyIsCapped_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("taken");
        QTest::newRow("just under the cap") << int(LdUpdateManager::kMaxNewsFeedBytes) - 1000 << true;
        QTest::newRow("60 MB") << 60 * 1024 * 1024 << false;
    }

    void newsFeedBodyIsCapped()
    {
        QFETCH(int, bytes);
        QFETCH(bool, taken);
        // The long retry wait keeps a second fetch from adding to the bytes and events counted
        // below.
        Scenario s([](LdUpdateManager::Options& o) { o.newsRetryMs = 3600 * 1000; });
        QVERIFY(s.isValid());
        s.navigationBarSwitch = 1;
        s.serveIndex();
        const QByteArray head = "{\"slideshow\":[],\"guidance\":{\"desc\":\"";
        const QByteArray tail = "\"}}";
        // The filler makes up the difference, so the feed is exactly as long as the row asks and
        // is valid JSON at either size. Its size is then the one thing that can get it refused.
        const QByteArray feed = head + QByteArray(bytes - head.size() - tail.size(), 'n') + tail;
        s.primary.addData(QString("/") + kNewsPath, feed);
        LdTestEventSink sink;
        QSignalSpy spy(s.manager.get(), &LdUpdateManager::SignalNewsResourceDataUpdate);
        s.manager->requestInstallerVersion(true);
        if (taken) {
            QVERIFY(sink.waitForEvent(10007, 30000));
            QCOMPARE(spy.count(), 1);
            QCOMPARE(sink.countOf(10008), 0);
            // The description is as long as the filler, which shows that the large feed was read
            // to its end and parsed, not cut.
            QCOMPARE(s.models->getDescription().size(), bytes - head.size() - tail.size());
            return;
        }
        QVERIFY(sink.waitForEvent(10008, 30000));
        QCOMPARE(sink.last(10008).code(), -1);
        QCOMPARE(spy.count(), 0);
        QVERIFY(sink.sync());
        const QList<LdTestMessage> serverErrors = sink.eventsWithId(LdEventReport::kServerErrorId);
        QCOMPARE(serverErrors.size(), 1);
        QVERIFY2(serverErrors.at(0).msg().contains("too large"), qPrintable(serverErrors.at(0).msg()));
        // Stopped while it arrived, not read to the end.
        QTRY_COMPARE_WITH_TIMEOUT(s.primary.openConnections(), 0, 30000);
        // Half of the 60 MB leaves room for data that the server had already pushed into socket
        // buffers when the client stopped.
        QVERIFY2(s.primary.bytesServed(QString("/") + kNewsPath) < bytes / 2,
                 qPrintable(QString::number(s.primary.bytesServed(QString("/") + kNewsPath))));
    }

    // A feed over its cap would come back just as large: it is fetched once per read of the
    // launcher index, reported once each time, and no timer asks again in between.
    void newsFeedOverItsCapWaitsForTheNextIndexRead()
    {
        // Declared before the Scenario because the scheduler below holds a reference to it.
        QList<int> waits;
        Scenario s([&waits](LdUpdateManager::Options& o) {
            o.newsRetryScheduler = [&waits](int delayMs, std::function<void()> fire) {
                waits << delayMs;
                QTimer::singleShot(0, std::move(fire));
            };
        });
        QVERIFY(s.isValid());
        s.navigationBarSwitch = 1;
        s.serveIndex();
        const QByteArray head = "{\"slideshow\":[],\"guidance\":{\"desc\":\"";
        const QByteArray tail = "\"}}";
        const QByteArray feed =
            head + QByteArray(int(LdUpdateManager::kMaxNewsFeedBytes) + 1 - head.size() - tail.size(), 'n') +
            tail;
        // One byte over the cap is the smallest feed that must be refused, which pins the limit
        // itself down.
        QCOMPARE(feed.size(), int(LdUpdateManager::kMaxNewsFeedBytes) + 1);
        s.primary.addData(QString("/") + kNewsPath, feed);
        // The large feed is on both servers, so whichever one is asked in the second round gives
        // the same answer.
        s.backup.addData(QString("/") + kNewsPath, feed);
        LdTestEventSink sink;
        // Each round is one index read, so the number of failures, fetches and reports must equal
        // the round number. A retry would push the fetch count ahead of it.
        for (int read = 1; read <= 2; ++read) {
            s.manager->requestInstallerVersion(true);
            QTRY_COMPARE_WITH_TIMEOUT(sink.countOf(10008), read, 30000);
            QTRY_VERIFY(!s.manager->isChecking());
            // Time enough for any retry the scheduler was given.
            QTest::qWait(300);
            QCOMPARE(s.newsRequests().size(), read);
            QVERIFY(waits.isEmpty());
            QVERIFY(sink.sync());
            const QList<LdTestMessage> reports = sink.eventsWithId(LdEventReport::kServerErrorId);
            QCOMPARE(reports.size(), read);
            QVERIFY2(reports.last().msg().contains("response body too large"),
                     qPrintable(reports.last().msg()));
        }
        // A feed over the cap does not count as a failure in a row, so it cannot lengthen the wait
        // of a later, ordinary failure.
        QCOMPARE(s.manager->newsFailuresInRow(), 0);
    }

    // A feed that fails for another reason is asked again less and less often, up to the
    // index's bound: four fetches in the first minute where a fixed 5 s gave twelve.
    void newsRetriesBackOff()
    {
        QList<int> waits;
        Scenario s([&waits](LdUpdateManager::Options& o) {
            o.newsRetryScheduler = [&waits](int delayMs, std::function<void()> fire) {
                waits << delayMs;
                QTimer::singleShot(0, std::move(fire));
            };
        });
        QVERIFY(s.isValid());
        s.navigationBarSwitch = 1;
        s.serveIndex();
        LdTestHttpFault fail;
        fail.status = 500;
        // Both endpoints hold a usable feed behind the fault, so clearing the faults later is
        // enough for the next fetch to succeed.
        for (LdTestHttpServer* server : {&s.primary, &s.backup}) {
            server->addData(QString("/") + kNewsPath, "{}");
            server->setFault(QString("/") + kNewsPath, fail);
        }
        LdTestEventSink sink;
        QSignalSpy updated(s.manager.get(), &LdUpdateManager::SignalNewsResourceDataUpdate);
        s.manager->requestInstallerVersion(true);
        QTRY_VERIFY_WITH_TIMEOUT(waits.size() >= 7, 30000);
        // The news wait starts at 5000 and doubles; 80000 would be next after 40000 and is cut to
        // 60000, the same cap as for the index.
        QCOMPARE(waits.mid(0, 7), (QList<int>{5000, 10000, 20000, 40000, 60000, 60000, 60000}));
        // The fetches a minute of these waits holds: at 0, 5, 15 and 35 s.
        int fetches = 1;
        qint64 at = 0;
        // Adds up the waits until a minute is full: 5, 15 and 35 s each allow one more fetch, and
        // the next sum is 75 s and ends the loop. With the first fetch at 0 s that makes 4.
        for (int wait : qAsConst(waits)) {
            at += wait;
            if (at >= 60000)
                break;
            ++fetches;
        }
        QCOMPARE(fetches, 4);
        // An answer starts the count again.
        for (LdTestHttpServer* server : {&s.primary, &s.backup})
            server->clearFault(QString("/") + kNewsPath);
        QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 30000);
        QCOMPARE(s.manager->newsFailuresInRow(), 0);
    }

    void crashSwitch_data()
    {
        QTest::addColumn<int>("crashInitSwitch");
        QTest::addColumn<QString>("code");
        QTest::newRow("off") << 0 << "0";
        QTest::newRow("on") << 1 << "1";
        // Only the value 1 switches it on. Any other number is reported as "0", the same as off.
        QTest::newRow("other value") << 2 << "0";
    }

    void crashSwitch()
    {
        QFETCH(int, crashInitSwitch);
        QFETCH(QString, code);
        Scenario s;
        QVERIFY(s.isValid());
        s.crashInitSwitch = crashInitSwitch;
        s.serveIndex();
        LdTestEventSink sink;
        s.manager->requestInstallerVersion(true);
        QVERIFY(sink.waitForEvent(10042, 20000));
        const LdTestMessage event = sink.last(10042);
        QCOMPARE(event.eventName(), QString("crash_switch"));
        // The code arrives as text, and the event is sent whether the switch is on or off, which
        // is why other tests can use it as a marker.
        QCOMPARE(event.property("crash_switch_code"), code);
        QCOMPARE(event.property("crash_switch_msg"), QString("selfUpdate success"));
    }

    void backgroundSwitchOff()
    {
        Scenario s;
        QVERIFY(s.isValid());
        // A background saved earlier, with values that differ from the index. It is there to be
        // removed, and to show which of the two sets the signal carries.
        QVERIFY(s.backgrounds->saveAnimateConfigFile(2, 3, QString(32, 'a')) == 0);
        s.animateBgSwitch = 0;
        s.background = QJsonObject{
            {"url", "bg/en.zip"}, {"md5", QString(32, 'b')}, {"frameRate", 4}, {"durationInSecond", 5}};
        s.serveIndex();
        QSignalSpy spy(s.manager.get(), &LdUpdateManager::didDownloadAnimationRes);
        s.manager->requestInstallerVersion(true);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        // The first value is false and the folder is empty, but frame rate and duration come from
        // the index, 4 and 5, not from the saved 2 and 3.
        QCOMPARE(spy.at(0), (QList<QVariant>{false, QString(), 4, 5}));
        // Switching the background off also deletes the saved record, so the next start finds none
        // to play.
        QVERIFY(!QFile::exists(s.backgrounds->backgroundFolder() + "/animate_bg.json"));
    }

    void backgroundDownloadedAndSaved()
    {
        Scenario s;
        QVERIFY(s.isValid());
        LdTestAnimateBg recipe;
        const QByteArray zip = recipe.build();
        QVERIFY(!zip.isEmpty());
        const QString md5 = LdTestAnimateBg::md5Hex(zip);
        // The archive is on the primary alone and is registered before the index is served, since
        // the download begins as soon as the chain reads the record.
        s.primary.addData("/bg/en.zip", zip);
        s.animateBgSwitch = 1;
        s.background = QJsonObject{{"url", "bg/en.zip"},
                                   {"md5", md5},
                                   {"frameRate", recipe.frameRate},
                                   {"durationInSecond", recipe.durationInSecond}};
        s.serveIndex();
        QSignalSpy spy(s.manager.get(), &LdUpdateManager::didDownloadAnimationRes);
        s.manager->requestInstallerVersion(true);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
        // The folder is named after the archive's MD5, so a changed background unpacks beside the
        // old one and not over it.
        const QString folder = s.backgrounds->backgroundFolder() + "/" + md5;
        QCOMPARE(spy.at(0), (QList<QVariant>{true, folder, recipe.frameRate, recipe.durationInSecond}));
        QString savedFolder, savedMd5;
        int frameRate = 0, duration = 0;
        // Reads the record back from disk: the signal alone would not show that the next start can
        // find the background again.
        QCOMPARE(s.backgrounds->getLastAnimateBgInfo(savedFolder, savedMd5, frameRate, duration), 0);
        QCOMPARE(savedMd5, md5);
        QCOMPARE(frameRate, recipe.frameRate);
        QCOMPARE(duration, recipe.durationInSecond);
        // The signal comes before the thread is gone. The manager clears its pointer a little
        // later, so this has to be waited for.
        QTRY_VERIFY(s.manager->animateBgThread() == nullptr);

        // The saved background is valid: the next chain neither fetches nor signals.
        s.primary.clearRequests();
        LdTestEventSink sink;
        s.manager->requestInstallerVersion(true);
        QVERIFY(sink.waitForEvent(10042, 20000));
        // The folder check runs on the background manager's worker and finds the folder valid.
        QTRY_COMPARE_WITH_TIMEOUT(s.backgrounds->asyncFolderChecks(), 1, 20000);
        // The check is done at this point; the pause gives a needless download time to show up
        // before the counts are read.
        QTest::qWait(300);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(s.primary.requestsFor("/bg/en.zip").size(), 0);
        QVERIFY(!s.manager->animateBgThread());

        // A third chain with nothing changed on disk reuses that check.
        s.manager->requestInstallerVersion(true);
        QVERIFY(sink.waitForCount(10042, 2, 20000));
        QTest::qWait(300);
        // Still 1 after three chains: the first downloaded, the second checked the folder and the
        // third used that result.
        QCOMPARE(s.backgrounds->asyncFolderChecks(), 1);
        QCOMPARE(spy.count(), 1);
        QVERIFY(!s.manager->animateBgThread());
    }

    // A background of more frames than the cap is neither fetched nor unpacked nor checked.
    void backgroundOverTheFrameCapIsRefused()
    {
        Scenario s;
        QVERIFY(s.isValid());
        // The archive is available, so a request count of zero means that the manager chose not to
        // ask.
        s.primary.addData("/bg/en.zip", "never asked");
        s.animateBgSwitch = 1;
        // 25 frames a second for 2600 seconds are 65000 frames. The number is known from the
        // record, so the refusal needs no download.
        s.background = QJsonObject{
            {"url", "bg/en.zip"}, {"md5", QString(32, 'e')}, {"frameRate", 25}, {"durationInSecond", 2600}};
        s.serveIndex();
        LdTestEventSink sink;
        QSignalSpy spy(s.manager.get(), &LdUpdateManager::didDownloadAnimationRes);
        s.manager->requestInstallerVersion(true);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        // The refusal still signals once, with false, so a listener is not left waiting for a
        // background.
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QCOMPARE(s.primary.requestsFor("/bg/en.zip").size() + s.backup.requestsFor("/bg/en.zip").size(), 0);
        QVERIFY(sink.sync());
        const QList<LdTestMessage> serverErrors = sink.eventsWithId(LdEventReport::kServerErrorId);
        QCOMPARE(serverErrors.size(), 1);
        QVERIFY2(serverErrors.at(0).msg().contains("25 x 2600"), qPrintable(serverErrors.at(0).msg()));
        QCOMPARE(s.backgrounds->asyncFolderChecks(), 0);
    }

    void backgroundThreadKeptOrReplaced()
    {
        Scenario s;
        QVERIFY(s.isValid());
        LdTestHttpFault stall;
        // The reply is held back, so the download thread is still at work whenever the test looks
        // at it.
        stall.stallBeforeHeadersMs = -1;
        s.primary.setFault("/bg/one.zip", stall);
        s.primary.addData("/bg/one.zip", "x");
        s.backup.setFault("/bg/one.zip", stall);
        s.backup.addData("/bg/one.zip", "x");
        s.animateBgSwitch = 1;
        s.background = QJsonObject{
            {"url", "bg/one.zip"}, {"md5", QString(32, 'c')}, {"frameRate", 2}, {"durationInSecond", 3}};
        s.serveIndex();
        LdTestEventSink sink;
        QSignalSpy spy(s.manager.get(), &LdUpdateManager::didDownloadAnimationRes);

        s.manager->requestInstallerVersion(true);
        QVERIFY(sink.waitForEvent(10042, 20000));
        // The QPointer turns null when the thread object is deleted, so the test can see it freed
        // without reading a dangling pointer.
        QPointer<LdAnimateBgUpdateThread> first = s.manager->animateBgThread();
        QVERIFY(first);
        QTRY_COMPARE_WITH_TIMEOUT(s.primary.requestsFor("/bg/one.zip").size(), 1, 20000);

        // The same record again: the running thread goes on, no second writer.
        s.manager->requestInstallerVersion(true);
        QVERIFY(sink.waitForCount(10042, 2, 20000));
        // The thread is compared by address: a second thread for the same record would write to
        // the same folder.
        QCOMPARE(s.manager->animateBgThread(), first.data());
        QVERIFY(!first->isAborted());

        // Another record: the old thread is aborted, freed once it ends, and signals nothing.
        s.background.insert("url", "bg/two.zip");
        // insert replaces url and md5 in the existing object. The frame rate and duration stay as
        // they were, so those two alone make it another record.
        s.background.insert("md5", QString(32, 'd'));
        s.primary.setFault("/bg/two.zip", stall);
        s.primary.addData("/bg/two.zip", "x");
        s.serveIndex();
        s.manager->requestInstallerVersion(true);
        QVERIFY(sink.waitForCount(10042, 3, 20000));
        QVERIFY(s.manager->animateBgThread());
        QVERIFY(s.manager->animateBgThread() != first.data());
        // Deletion comes after the aborted thread has left its stalled request, so it is waited
        // for and not expected at once.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(s.primary.requestsFor("/bg/two.zip").size(), 1, 20000);
        QCOMPARE(spy.count(), 0);
    }

    void downloadEndToEnd()
    {
        Scenario s;
        QVERIFY(s.isValid());
        QTemporaryDir out;
        const QString record = out.filePath("args.txt");
        // The script writes its arguments to a ".part" file and renames it when done, so the
        // record never exists half-written. printf repeats its format for each argument, one line
        // each. The rest of the file is shell comment that brings the download to just over 200000
        // bytes.
        const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + ".part'\nmv '" +
                                  record.toUtf8() + ".part' '" + record.toUtf8() + "'\n#" +
                                  noise(64, 9).toHex() + "\n" + QByteArray(200000, '#') + "\n";
        s.setInstaller(script);
        // The primary endpoint is slow; the backup serves at full speed but throttled enough that
        // the download is still running when the game exits.
        LdTestHttpFault slow;
        slow.rateBytesPerSecond = 20000;
        s.primary.setFault(QString("/") + kInstaller, slow);
        LdTestHttpFault steady;
        // At 60000 bytes a second the file takes over three seconds, and at the primary's 20000
        // about ten. Both are long enough for the checks made during the download.
        steady.rateBytesPerSecond = 60000;
        s.backup.setFault(QString("/") + kInstaller, steady);
        s.defaultVersion = "1.7.2.0";
        s.serveIndex();

        QSignalSpy offersSpy(s.manager.get(), &LdUpdateManager::updateSelf);
        QSignalSpy finished(s.manager.get(), &LdUpdateManager::didFinished);
        QSignalSpy sizes(s.manager.get(), &LdUpdateManager::didDownladoSize);
        s.manager->requestInstallerVersion(true);
        QTRY_COMPARE_WITH_TIMEOUT(offersSpy.count(), 1, 20000);
        QCOMPARE(offers(offersSpy), QStringList{"0:0:notes 1.7.2.0"});

        s.manager->startDownload();
        QVERIFY(s.manager->isDownloadBusy());
        QVERIFY(s.manager->speedTimer()->isActive());
        // Mid-download the game exits and the chain runs again.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(s.installerPath()).size() > 0, 20000);
        QVERIFY(s.manager->isDownloadBusy());
        LdTestEventSink sink;
        s.manager->requestInstallerVersion(false);
        QVERIFY(sink.waitForEvent(10042, 20000));
        QVERIFY(!s.manager->isChecking());
        // During a download the chain makes no second offer, and it leaves the partial file alone
        // although its MD5 cannot match yet.
        QCOMPARE(offersSpy.count(), 1);
        QVERIFY(QFile::exists(s.installerPath()));

        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(md5Of(readBytes(s.installerPath())), md5Of(script));
        QVERIFY(s.manager->checkInstallerFileMd5());
        QVERIFY(sizes.count() >= 1);
        QTRY_VERIFY(!s.manager->isDownloadBusy());
        QTest::qWait(300);
        // The pause would catch a second finish signal sent late, for instance by a worker that
        // ended after the first.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(offersSpy.count(), 1);

        // The hand-over starts the downloaded installer with the program folder.
        QVERIFY(s.manager->restartIntoInstaller());
        // The launcher asks to exit once, with code 0, and does so without waiting for the
        // installer to end.
        QCOMPARE(s.exits, QList<int>{0});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 30000);
        // Exactly one line means exactly one argument, so the program folder reached the installer
        // undivided.
        QCOMPARE(readBytes(record),
                 "-update=" + QDir::toNativeSeparators(s.dir.filePath("program")).toUtf8() + "\n");
    }

    // An index may name its installer after a file the launcher keeps in the game cache; neither
    // the check of a cached installer nor the download touches that file.
    void installerNamedAfterStateFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("preferences") << "ld_game_temp.bin";
        QTest::newRow("version") << "version.txt";
        QTest::newRow("download parameters") << "game_download_params.json";
        QTest::newRow("configuration") << "LdConfig.json";
    }

    void installerNamedAfterStateFile()
    {
        QFETCH(QString, name);
        Scenario s;
        QVERIFY(s.isValid());
        // All four files are written in each row, although a row names just one, so damage to any
        // of the others would show too.
        const QStringList stateFiles{"ld_game_temp.bin", "version.txt", "game_download_params.json",
                                     "LdConfig.json"};
        for (const QString& file : stateFiles)
            QVERIFY(writeBytes(s.gameCacheFolder() + "/" + file, "state of " + file.toUtf8()));
        s.installerName = "pkg/" + name;
        // Comes after the new installerName, because the bytes are registered under the name that
        // holds at this moment.
        s.setInstaller(noise(30000, 11));
        s.defaultVersion = "1.7.2.0";
        s.serveIndex();

        // The check of a cached installer finds none and deletes nothing.
        QSignalSpy offersSpy(s.manager.get(), &LdUpdateManager::updateSelf);
        s.manager->requestInstallerVersion(true);
        QTRY_COMPARE_WITH_TIMEOUT(offersSpy.count(), 1, 20000);
        // The direct flag is 0 although a file of that name lies in the game cache: the cached
        // installer is looked for in ld_installer alone.
        QCOMPARE(offers(offersSpy), QStringList{"0:0:notes 1.7.2.0"});
        for (const QString& file : stateFiles)
            QCOMPARE(readBytes(s.gameCacheFolder() + "/" + file), "state of " + file.toUtf8());

        // The download lands in the installers' folder.
        QSignalSpy finished(s.manager.get(), &LdUpdateManager::didFinished);
        s.manager->startDownload();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(readBytes(s.installerPath()), s.installer);
        QVERIFY(s.manager->checkInstallerFileMd5());
        for (const QString& file : stateFiles)
            QCOMPARE(readBytes(s.gameCacheFolder() + "/" + file), "state of " + file.toUtf8());

        // A wrong cached installer is deleted from there, and only from there.
        QVERIFY(writeBytes(s.installerPath(), "not the installer"));
        s.defaultVersion = "1.7.3.0";
        s.serveIndex();
        s.manager->requestInstallerVersion(true);
        QTRY_COMPARE_WITH_TIMEOUT(offersSpy.count(), 2, 20000);
        QVERIFY(!QFile::exists(s.installerPath()));
        for (const QString& file : stateFiles)
            QCOMPARE(readBytes(s.gameCacheFolder() + "/" + file), "state of " + file.toUtf8());
    }

    // While the launcher restarts into its installer again and again, another thread keeps
    // swapping the cached file for other executable bytes: every start runs the bytes that were
    // checked, never the others.
    void restartRunsOnlyCheckedBytes()
    {
        Scenario s;
        QVERIFY(s.isValid());
        QTemporaryDir out;
        const QString log = out.filePath("ran.log");
        // Each script adds its word to the log when it runs, so the log shows which bytes were
        // executed and how often.
        const auto script = [&log](const QByteArray& word) {
            return "#!/bin/sh\necho " + word + " >> '" + log.toUtf8() + "'\n#" + QByteArray(4000, '#') + "\n";
        };
        const QByteArray good = script("good");
        const QByteArray bad = script("bad");
        s.setInstaller(good);
        QCOMPARE(s.manager->addRemoteVersionData(QString::fromUtf8(compact(s.index()))), 0);
        const QString path = s.installerPath();
        QVERIFY(writeBytes(path, good));

        std::atomic_bool stop{false};
        // The bytes go to a spare file first, and rename then puts it in place in one step. A
        // reader opens either the whole good script or the whole bad one, never a mixture.
        std::thread swapper([&] {
            const QString spare = path + ".swap";
            // Both scripts are made executable, so a bad one really could run if it were started.
            const QFile::Permissions runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
            for (bool flip = false; !stop; flip = !flip) {
                writeBytes(spare, flip ? good : bad);
                QFile::setPermissions(spare, runnable);
                ::rename(QFile::encodeName(spare).constData(), QFile::encodeName(path).constData());
            }
        });
        int accepted = 0;
        // No check that returns early may stand between the start of the thread and its join: a
        // std::thread destroyed while joinable ends the whole process.
        for (int i = 0; i < 200; ++i)
            accepted += s.manager->restartIntoInstaller() ? 1 : 0;
        stop = true;
        swapper.join();

        qInfo("%d of 200 restarts accepted", accepted);
        // How many restarts meet the good file depends on timing. At least one must, or the checks
        // below would prove nothing.
        QVERIFY(accepted > 0);
        QCOMPARE(s.exits.size(), accepted);
        const auto ran = [&log] { return QString::fromUtf8(readBytes(log)).split('\n', Qt::SkipEmptyParts); };
        // The installers run as separate processes and may write after the last restart has
        // returned, so the log is polled until it has a line for each accepted start.
        QTRY_COMPARE_WITH_TIMEOUT(ran().size(), accepted, 60000);
        QCOMPARE(ran().count("bad"), 0);
    }

    // A cached installer that cannot be the offered one (another MD5, or more bytes than
    // declared) is removed as soon as its check finds it; a shorter one is a download to resume
    // and stays. Nothing is started either way.
    void wrongInstallerIsRemovedAtOnce_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("kept");
        QTest::newRow("wrong md5, declared size") << 0 << false;
        QTest::newRow("more bytes than declared") << 1 << false;
        QTest::newRow("part of the download") << 2 << true;
    }

    void wrongInstallerIsRemovedAtOnce()
    {
        QFETCH(int, kind);
        QFETCH(bool, kept);
        // Each kind of file goes through the plain check and through the restart, with a new
        // Scenario each time because either may delete the file.
        for (const bool restart : {false, true}) {
            Scenario s;
            QVERIFY(s.isValid());
            s.defaultVersion = "1.7.2.0";
            QCOMPARE(s.manager->addRemoteVersionData(QString::fromUtf8(compact(s.index()))), 0);
            QByteArray cached = s.installer;
            // The three kinds come out at 20000, 20001 and 10000 bytes. XOR with a value other
            // than zero always changes the byte, so the first has the declared size and another
            // MD5.
            if (kind == 0)
                cached[cached.size() / 2] = char(cached.at(cached.size() / 2) ^ 0x5a);
            else if (kind == 1)
                cached += "x";
            else
                cached.chop(cached.size() / 2);
            QVERIFY(QDir().mkpath(QFileInfo(s.installerPath()).path()));
            QVERIFY(writeBytes(s.installerPath(), cached));
            QSignalSpy checked(s.manager.get(), &LdUpdateManager::installerChecked);
            QSignalSpy handedOver(s.manager.get(), &LdUpdateManager::installerHandedOver);
            if (restart) {
                // The return value says only that the work was started; the outcome comes later
                // through the signal.
                QVERIFY(s.manager->restartIntoInstallerAsync());
                QTRY_COMPARE_WITH_TIMEOUT(handedOver.count(), 1, 30000);
                QCOMPARE(handedOver.at(0).at(0).toBool(), false);
            } else {
                QVERIFY(s.manager->checkInstallerAsync());
                QTRY_COMPARE_WITH_TIMEOUT(checked.count(), 1, 30000);
                QCOMPARE(checked.at(0).at(0).toBool(), false);
                // An install failure, not a download that stopped short.
                QCOMPARE(s.manager->installerFailedItsCheck(), !kept);
            }
            // A partial file goes to the copy only when a restart is asked for, and fails there.
            QCOMPARE(QFile::exists(s.installerPath()), kept && !restart);
            QVERIFY(s.exits.isEmpty());
            // No copy is left to run either.
            const QString runFolder = LdInstallerRunCopy::runFolderFor(s.installerPath());
            // A folder that does not exist also lists as empty, so this holds whether or not a
            // copy was begun.
            QVERIFY(QDir(runFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        }
    }

    void restartRefusesWrongInstaller_data()
    {
        QTest::addColumn<QByteArray>("cached");
        // "%1" is filled in with the marker path. If this script were ever run, the marker file
        // would exist.
        QTest::newRow("wrong bytes") << QByteArray("#!/bin/sh\ntouch '%1'\n");
        QTest::newRow("missing") << QByteArray();
    }

    void restartRefusesWrongInstaller()
    {
        QFETCH(QByteArray, cached);
        Scenario s;
        QVERIFY(s.isValid());
        QTemporaryDir out;
        const QString marker = out.filePath("ran");
        QCOMPARE(s.manager->addRemoteVersionData(QString::fromUtf8(compact(s.index()))), 0);
        if (!cached.isEmpty()) {
            QVERIFY(writeBytes(s.installerPath(), QString::fromUtf8(cached).arg(marker).toUtf8()));
            // The execute bit is set, so the refusal has to come from the check of the bytes and
            // not from a lack of permission.
            QFile::setPermissions(s.installerPath(), QFile::permissions(s.installerPath()) | QFile::ExeOwner);
        }
        LdTestEventSink sink;
        QVERIFY(!s.manager->restartIntoInstaller());
        // A wrong file and a missing one give the same report, which names the path that was
        // tried.
        QCOMPARE(updateReportsUntilMarker(sink),
                 QStringList{"90001:-1:installer invalid, no restart: " + s.installerPath()});
        QVERIFY(s.exits.isEmpty());
        QCOMPARE(sink.countOf(10016), 0);
        // A script started by mistake would need a moment to create its marker, so the test waits
        // before looking for it.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(marker));
        // What failed its check is not kept for a later try.
        QVERIFY(!QFile::exists(s.installerPath()));
    }

    void stopAndRestartEndsWithOneFinish()
    {
        // A test of 2 s leaves time to stop and start again while the endpoints are still being
        // measured.
        Scenario s([](LdUpdateManager::Options& o) { o.endpointTestMs = 2000; });
        QVERIFY(s.isValid());
        LdTestHttpFault slow;
        slow.rateBytesPerSecond = 30000;
        s.primary.setFault(QString("/") + kInstaller, slow);
        s.backup.setFault(QString("/") + kInstaller, slow);
        QCOMPARE(s.manager->addRemoteVersionData(QString::fromUtf8(compact(s.index()))), 0);
        QSignalSpy finished(s.manager.get(), &LdUpdateManager::didFinished);

        // Pause and continue at once during the endpoint test, and a second start meanwhile.
        s.manager->startDownload();
        // The first request at the primary shows that the endpoint test is under way, so the stop
        // does not come before there is anything to stop.
        QTRY_VERIFY_WITH_TIMEOUT(s.primary.requestsFor(QString("/") + kInstaller).size() >= 1, 20000);
        s.manager->stopDownload();
        QVERIFY(!s.manager->speedTimer()->isActive());
        s.manager->startDownload();
        // Starting twice must not lead to two writers on one file. The MD5 and the single finish
        // below would both show it.
        s.manager->startDownload();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(s.installerPath()).size() > 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(md5Of(readBytes(s.installerPath())), md5Of(s.installer));
        QTest::qWait(300);
        // The stopped run must stay silent: three starts and one stop end in one didFinished.
        QCOMPARE(finished.count(), 1);
    }

    // An installer served larger than its index says stops at that size on every endpoint,
    // leaves no file and fails the download; the user's next start tries again the same way.
    void oversizeInstallerFailsEachTime()
    {
        Scenario s;
        QVERIFY(s.isValid());
        s.defaultVersion = "1.7.2.0";
        QCOMPARE(s.manager->addRemoteVersionData(QString::fromUtf8(compact(s.index()))), 0);
        const QByteArray big = s.installer + QByteArray(16 * 1024 * 1024, 'o');
        // Registered directly and not through setInstaller, which would raise the declared size as
        // well. The index above keeps saying 20000 bytes while 16 MiB more are served.
        s.primary.addData("/" + s.installerName, big);
        s.backup.addData("/" + s.installerName, big);
        LdTestEventSink sink;
        QSignalSpy finished(s.manager.get(), &LdUpdateManager::didFinished);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            s.manager->startDownload();
            // The finish signal comes on failure too, once per attempt. It says that the download
            // ended, not that it succeeded.
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), attempt, 60000);
            QTRY_COMPARE_WITH_TIMEOUT(sink.countOf(10014), attempt, 20000);
            QCOMPARE(sink.last(10014).msg(),
                     QString("download error, installer larger than %1 bytes").arg(s.installer.size()));
            QVERIFY(!QFile::exists(s.installerPath()));
            // The manager must be idle again before the next round, so that its startDownload
            // begins a new attempt.
            QTRY_VERIFY(!s.manager->isDownloadBusy());
        }
        // Two attempts over two endpoints would serve four whole bodies if each were read to its
        // end. A smaller total shows that they were cut short.
        QVERIFY(s.primary.bytesServed() + s.backup.bytesServed() < 4 * big.size());
    }

    void downloadErrorEndsWithOneFinish()
    {
        Scenario s;
        QVERIFY(s.isValid());
        LdTestHttpFault fail;
        fail.status = 404;
        s.primary.setFault(QString("/") + kInstaller, fail);
        // With the same 404 on both servers no endpoint is left to switch to, so the download has
        // to give up.
        s.backup.setFault(QString("/") + kInstaller, fail);
        s.defaultVersion = "1.7.2.0";
        QCOMPARE(s.manager->addRemoteVersionData(QString::fromUtf8(compact(s.index()))), 0);
        LdTestEventSink sink;
        QSignalSpy finished(s.manager.get(), &LdUpdateManager::didFinished);
        s.manager->startDownload();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY(sink.waitForEvent(10014, 20000));
        const LdTestMessage event = sink.last(10014);
        QCOMPARE(event.eventName(), QString("starter_update_fail"));
        QCOMPARE(event.property("starter_targetVersion"), QString("1.7.2.0"));
        // The event carries -1 and not the HTTP status, unlike the news failure; the cause is in
        // the message.
        QCOMPARE(event.code(), -1);
        QVERIFY(event.msg().startsWith("download error, "));
        QVERIFY(!s.manager->checkInstallerFileMd5());
        QTest::qWait(300);
        QCOMPARE(finished.count(), 1);
    }

    void destroyWhileWorking()
    {
        Scenario s;
        QVERIFY(s.isValid());
        LdTestHttpFault stall;
        // Neither the download nor the background gets a reply, so both are still waiting when the
        // manager goes.
        stall.stallBeforeHeadersMs = -1;
        s.primary.setFault(QString("/") + kInstaller, stall);
        s.backup.setFault(QString("/") + kInstaller, stall);
        s.primary.setFault("/bg/one.zip", stall);
        s.primary.addData("/bg/one.zip", "x");
        s.animateBgSwitch = 1;
        s.background = QJsonObject{
            {"url", "bg/one.zip"}, {"md5", QString(32, 'c')}, {"frameRate", 2}, {"durationInSecond", 3}};
        s.serveIndex();
        LdTestEventSink sink;
        s.manager->requestInstallerVersion(true);
        QVERIFY(sink.waitForEvent(10042, 20000));
        s.manager->startDownload();
        QTRY_VERIFY_WITH_TIMEOUT(s.primary.requestsFor(QString("/") + kInstaller).size() >= 1, 20000);
        // The destructor has to end both workers while their requests hang. The servers and the
        // objects behind the options are still alive here, and the test passes when this returns
        // without a hang or a crash.
        s.manager.reset();
    }
};

// Signals, timers and sockets need an event loop but no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestUpdateManager)
#include "tst_updatemanager.moc"
