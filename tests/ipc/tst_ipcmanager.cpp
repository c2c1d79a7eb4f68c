#include "Encrypt/LdXorCodec.h"
#include "IPC/LdIPCManager.h"
#include "IPC/LdIPCProtocol.h"
#include "LdTestEventSink.h"
#include "LdTestTick.h"
#include "Platform/LdMessageQueue.h"
#include "Platform/LdProcess.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {
// Short periods keep the tests fast; production keeps 500/1000/3000 ms.
LdIPCManager::Options fastOptions(const QString& helper)
{
    LdIPCManager::Options options;
    options.helperPath = helper;
    // At 20 ms against the 50 ms of the watchdog, about two heartbeats go out between two looks of
    // the watchdog.
    options.heartbeatMs = 20;
    options.watchdogMs = 50;
    // Far above the heartbeat: a helper that answers is never taken for a dead one, even when a
    // loaded machine starts it slowly. The restart tests set a short one.
    options.ackTimeoutMs = 3000;
    // A helper that never answers is therefore started four times in all: the first start and
    // three restarts.
    options.maxRestarts = 3;
    return options;
}

// Gathers the plain text of every log file below the log folder. The tests do not clear that
// folder, so the text can also hold lines of earlier tests. Callers search it with contains() and
// usually poll, since a line may reach the file later than the event it tells of.
QString unscrambledLog()
{
    const QString root = LdAppInfo::instance()->getCachePathWithGameIdAppId() + "/log";
    QString text;
    QDirIterator it(root, QStringList() << "*.log", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The split comes before the unscrambling, because each line is scrambled on its own and
        // the line breaks stay as they are.
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            QByteArray plain;
            // The scrambling call also undoes itself: given a scrambled line it yields the plain
            // one.
            LdXorCodec::scrambleLogLine(plain, line);
            text += QString::fromUtf8(plain) + "\n";
        }
    }
    return text;
}

// Live helper processes started from exactly this file.
QList<qint64> helpersAt(const QString& path)
{
    QList<LdProcessEntry> found;
    int error = 0;
    // The search by name finds the copies in all folders, also those of other tests; the path
    // comparison below keeps only the ones asked for.
    LdPlatform::findProcessesByName(QString::fromLatin1(LdIPC::kHelperFileName), found, &error);
    QList<qint64> pids;
    // Links are resolved first, as the temporary folder may be reached through one, and the text
    // comparison below would then match nothing.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const LdProcessEntry& e : found) {
        if (e.exePath == canonical)
            pids.append(e.pid);
    }
    return pids;
}

// Voluntary context switches in a status file: each is one sleep ended by a wake-up.
qint64 sleepsOf(const QString& statusPath)
{
    // Returns -1 when the file cannot be read, for example because the process has ended, or when
    // it holds no such line.
    QFile status(statusPath);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // startsWith() keeps out the "nonvoluntary_ctxt_switches:" line, which contains the same
        // words. From "voluntary_ctxt_switches:", a tab and "150", the part after the colon is
        // trimmed to "150" and gives 150.
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return -1;
}

// The scheduler state of a process ('R' running, 'S' asleep, ...); 0 when it is gone.
char stateOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself contain spaces or a ')', so only the
    // last ')' ends it. In "12 (a) b) S 1" the state is the character two places after that one.
    const int close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() ? line.at(close + 2) : char(0);
}

// The times each thread of this process named name (its first 15 bytes) went to sleep and was woken
// since it started, summed.
qint64 sleepsOfThreads(const QByteArray& name)
{
    qint64 total = 0;
    // Each thread of the process has a folder here, named by its thread id.
    const QStringList tids =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tids) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        // The kernel keeps only 15 bytes of a thread name, so the wanted name is cut to the same
        // length; trimmed() drops the line break that ends the file. A thread that ended after the
        // listing is passed over.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.left(15))
            continue;
        total += sleepsOf(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    }
    return total;
}

QStringList startArguments(const QString& helperFolder)
{
    QFile file(helperFolder + "/starts.log");
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

qint64 startDetachedFake(const QString& program)
{
    QJsonObject arg;
    arg.insert("uuid", QUuid::createUuid().toString());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_FAKE_HELPER_MODE", "silent");
    env.insert(LdIPC::kLauncherEnvName, QString::fromLatin1(LdPlatform::processIdentity(qint64(::getpid()))));
    qint64 pid = 0;
    int error = 0;
    const QStringList arguments{QString::fromLatin1(QJsonDocument(arg).toJson().toBase64())};
    return LdPlatform::startDetached(program, arguments, QString(), env.toStringList(), &pid, &error) ? pid
                                                                                                      : 0;
}
} // namespace

class TestIPCManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Counts up for each copy (h1, h2, ...) and never goes back, so a path is not used twice in a
    // run and helpersAt() cannot find a process of an earlier test under it.
    int m_folderIndex = 0;

    // A copy of the given program as the helper, alone in its folder.
    QString helperCopy(const QString& program)
    {
        return LdTestEventSink::copyHelperTo(m_dir.path() + "/h" + QString::number(++m_folderIndex), program);
    }

    // Ends the link and the helper it started, as a test leaves nothing running.
    static bool stopAll(LdIPCManager& manager)
    {
        // The shutdown must come before the kill: while the link still runs, its watchdog could
        // miss the answers of the killed helper and start a new one. Only the result of the
        // shutdown is returned; that the process is gone is checked by the callers with
        // helpersAt().
        const bool stopped = manager.shutdown(2000);
        manager.killExternalProcess();
        return stopped;
    }

private slots:
    // A failed check here makes Qt Test skip all the tests, so a missing helper program is
    // reported once instead of as a time-out in each test.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::exists(QString::fromLatin1(LD_FAKE_HELPER)));
        QVERIFY(QFile::exists(LdTestEventSink::builtHelperPath()));
    }

    void cleanup() { qunsetenv("LD_FAKE_HELPER_MODE"); }

    void startArgumentCarriesExactlySixKeys()
    {
        const QString helper = helperCopy(QString::fromLatin1(LD_FAKE_HELPER));
        LdIPCManager manager(fastOptions(helper));
        // Starts the process directly, without start(), as only the argument matters here.
        QVERIFY(manager.startupExternalProcess());
        QTRY_COMPARE(startArguments(QFileInfo(helper).absolutePath()).size(), 1);

        // What the helper received: Base64 of indented JSON.
        const QByteArray encoded = startArguments(QFileInfo(helper).absolutePath()).first().toLatin1();
        const QByteArray json = QByteArray::fromBase64(encoded);
        // Decoding skips characters that are not Base64, so encoding the result again and
        // comparing shows that there were none.
        QCOMPARE(encoded, json.toBase64());
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Writing the parsed document again must give the same bytes, which pins the indented form
        // and not just the content.
        QCOMPARE(json, doc.toJson(QJsonDocument::Indented));
        const QJsonObject object = doc.object();
        QStringList keys = object.keys();
        // QJsonObject returns its keys sorted, so the expected list is in alphabetical order.
        // Comparing whole lists catches an extra key as well as a missing one.
        QCOMPARE(keys, QStringList({"db_path", "did", "report_id", "report_key", "report_url", "uuid"}));
        QCOMPARE(object.value("uuid").toString(), manager.uuid());
        // 36 characters of a UUID with its hyphens, plus the two braces.
        QCOMPARE(manager.uuid().size(), 38);
        QVERIFY(manager.uuid().startsWith('{') && manager.uuid().endsWith('}'));
        QCOMPARE(manager.sendChannel(), "LdIPCExternal" + manager.uuid());
        QCOMPARE(manager.receiveChannel(), "LdIPCStarter" + manager.uuid());
        const QString dbPath = object.value("db_path").toString();
        QVERIFY(dbPath.endsWith('/'));
        // absolutePath() drops the trailing slash that the line above demands, so both sides are
        // compared in the same form.
        QCOMPARE(QDir(dbPath).absolutePath(),
                 QDir(LdAppInfo::instance()->getCachePathWithGameIdAppId()).absolutePath());
        QVERIFY(!object.value("report_id").toString().isEmpty());
        QVERIFY(!object.value("report_url").toString().isEmpty());
        QVERIFY(!object.value("report_key").toString().isEmpty());
    }

    // Here the wanted result of wait() is false: no restart signal within a second, which holds
    // about 20 watchdog periods of 50 ms. The process list must then still show a single copy.
    void promptHelperIsNeverRestarted()
    {
        const QString helper = helperCopy(LdTestEventSink::builtHelperPath());
        LdIPCManager manager(fastOptions(helper));
        QSignalSpy restarted(&manager, &LdIPCManager::helperRestarted);
        const quint32 before = manager.lastAckTick();
        manager.start();
        QTRY_VERIFY(manager.lastAckTick() != before);
        // Many watchdog periods pass without a restart.
        QVERIFY(!restarted.wait(1000));
        QCOMPARE(manager.restartCount(), 0);
        QVERIFY(!manager.isGivenUp());
        QCOMPARE(helpersAt(helper).size(), 1);
        QVERIFY(stopAll(manager));
        QTRY_VERIFY(helpersAt(helper).isEmpty());
    }

    void slowFirstAnswerIsNotTakenForADeadHelper()
    {
        // The first answer comes several watchdog periods after the start, yet within the time-out.
        const QString helper = helperCopy(QString::fromLatin1(LD_FAKE_HELPER));
        qputenv("LD_FAKE_HELPER_MODE", "slow:400");
        LdIPCManager::Options options = fastOptions(helper);
        options.ackTimeoutMs = 5000;
        LdIPCManager manager(options);
        QSignalSpy restarted(&manager, &LdIPCManager::helperRestarted);
        const QString folder = QFileInfo(helper).absolutePath();
        manager.start();
        // Read after start(), which itself sets the tick, so that a later change can only come
        // from an answer.
        const quint32 startAck = manager.lastAckTick();
        QTRY_VERIFY_WITH_TIMEOUT(manager.lastAckTick() != startAck, 5000);
        QVERIFY(!restarted.wait(500));
        QCOMPARE(manager.restartCount(), 0);
        // One recorded start confirms from the helper's side that nothing was restarted.
        QCOMPARE(startArguments(folder).size(), 1);
        QVERIFY(stopAll(manager));
        QTRY_VERIFY(helpersAt(helper).isEmpty());
    }

    void silentHelperIsRestartedThreeTimesThenGivenUp()
    {
        const QString helper = helperCopy(QString::fromLatin1(LD_FAKE_HELPER));
        const QString folder = QFileInfo(helper).absolutePath();
        qputenv("LD_FAKE_HELPER_MODE", "silent");
        LdIPCManager::Options options = fastOptions(helper);
        // Ten heartbeats of 20 ms may go unanswered before the helper counts as dead. Three
        // restarts and the give-up then fit easily into the 10 s waited for below.
        options.ackTimeoutMs = 200;
        LdIPCManager manager(options);
        QSignalSpy restarted(&manager, &LdIPCManager::helperRestarted);
        QSignalSpy givenUp(&manager, &LdIPCManager::helperGivenUp);
        manager.start();
        QVERIFY(givenUp.wait(10000));
        QCOMPARE(restarted.size(), 3);
        // The signal carries the number of the restart, counted from 1.
        QCOMPARE(restarted.at(0).at(0).toInt(), 1);
        QCOMPARE(restarted.at(2).at(0).toInt(), 3);
        QCOMPARE(manager.restartCount(), 3);
        QVERIFY(manager.isGivenUp());
        // Starts are counted on the launcher's side: a stand-in killed before it gets to record its
        // own start is still a start. Each restart replaced the copy before it.
        QTRY_COMPARE(helpersAt(helper).size(), 1);
        // At most one start and three restarts can have been recorded.
        QVERIFY(startArguments(folder).size() <= 4);

        const QString log = "restart ExternalProcess count= %1";
        // Polled, as the line may reach the file only after the signal has been seen.
        QTRY_VERIFY_WITH_TIMEOUT(unscrambledLog().contains("restart ExternalProcess reach max count 3"),
                                 5000);
        const QString text = unscrambledLog();
        for (int i = 1; i <= 3; ++i)
            QVERIFY2(text.contains(log.arg(i)), qPrintable(log.arg(i)));
        // The kill is logged with the resolved path, so the canonical form is looked for here too.
        QVERIFY(text.contains("need to kill process :" + QFileInfo(helper).canonicalFilePath()));

        // Given up for good: no more heartbeats, no more restarts.
        QVERIFY(!restarted.wait(500));
        const int pending = ldShmqPendingCount(manager.sendChannel());
        QVERIFY(!restarted.wait(300));
        QCOMPARE(ldShmqPendingCount(manager.sendChannel()), pending);
        QCOMPARE(manager.restartCount(), 3);
        QCOMPARE(restarted.size(), 3);
        QVERIFY(stopAll(manager));
        QTRY_VERIFY(helpersAt(helper).isEmpty());
    }

    void noCacheFolderStartsNoHelper()
    {
        const QString helper = helperCopy(QString::fromLatin1(LD_FAKE_HELPER));
        const QString folder = QFileInfo(helper).absolutePath();
        LdIPCManager::Options options = fastOptions(helper);
        // Stands for a cache folder that could not be had: the manager gets an empty path and must
        // not build a helper's folder from it.
        options.cacheFolder = [] { return QString(); };
        LdIPCManager manager(options);
        // Never "/": the helper would keep its events at the root of the file system.
        QCOMPARE(manager.buildStartArgument().value("db_path").toString(), QString());
        // Listens on the channel in the helper's place, so a message that was sent after all would
        // be seen here.
        LdTestEventSink sink(manager.sendChannel());
        manager.start();
        QVERIFY(manager.isLinkDown());
        // With the link down the caller is told by -1 that the message was dropped, and the log
        // names its type.
        QCOMPARE(manager.sendMessage(1017, 0, "{\"event_id\": 10006}"), -1);
        QTRY_VERIFY_WITH_TIMEOUT(unscrambledLog().contains("no helper running, message 1017 dropped"), 5000);
        QVERIFY(unscrambledLog().contains("per-game cache folder is missing, external process not started"));
        QVERIFY(!sink.waitForEvents(1, 300));
        QVERIFY(!QFile::exists(folder + "/starts.log"));
        QVERIFY(helpersAt(helper).isEmpty());
        QVERIFY(stopAll(manager));
    }

    void staleHelperOfSamePathIsKilledOthersSurvive()
    {
        // Both copies have the same file name and differ only in their folder, so a kill that went
        // by name alone would end the second one too.
        const QString mine = helperCopy(QString::fromLatin1(LD_FAKE_HELPER));
        const QString other = helperCopy(QString::fromLatin1(LD_FAKE_HELPER));
        const qint64 stalePid = startDetachedFake(mine);
        const qint64 otherPid = startDetachedFake(other);
        QVERIFY(stalePid > 0 && otherPid > 0);
        QTRY_COMPARE(helpersAt(mine).size(), 1);
        QTRY_COMPARE(helpersAt(other).size(), 1);
        // Taken while the process is alive, to ask later about this very process.
        const QByteArray otherIdentity = LdPlatform::processIdentity(otherPid);

        // This manager is never started. It finds the stale helper by its path, not because it
        // started it.
        LdIPCManager manager(fastOptions(mine));
        manager.killExternalProcess();
        QTRY_VERIFY(helpersAt(mine).isEmpty());
        QVERIFY(LdPlatform::isProcessAlive(otherIdentity));
        QCOMPARE(helpersAt(other), QList<qint64>() << otherPid);

        // The manager rightly leaves this copy alone, so the test has to end it.
        int error = 0;
        QVERIFY(LdPlatform::killProcess(otherPid, &error));
        QTRY_VERIFY(!LdPlatform::isProcessAlive(otherIdentity));
    }

    void startKillsTheStaleCopyFirst()
    {
        const QString helper = helperCopy(QString::fromLatin1(LD_FAKE_HELPER));
        const qint64 stalePid = startDetachedFake(helper);
        QVERIFY(stalePid > 0);
        QTRY_COMPARE(helpersAt(helper), QList<qint64>() << stalePid);
        LdIPCManager manager(fastOptions(helper));
        manager.start();
        // One copy alone proves little, as it could be the stale one; the check of the process id
        // below tells the two apart.
        QTRY_COMPARE(helpersAt(helper).size(), 1);
        QVERIFY(!helpersAt(helper).contains(stalePid));
        QVERIFY(stopAll(manager));
        QTRY_VERIFY(helpersAt(helper).isEmpty());
    }

    void eventsReachTheHelperFile()
    {
        const QString helper = helperCopy(LdTestEventSink::builtHelperPath());
        LdIPCManager manager(fastOptions(helper));
        // The reporter hands its events to this manager, which is declared first and so outlives
        // it.
        LdTrackReportThread reporter(nullptr, nullptr, &manager);
        // Taken from the same argument the helper is given, so the test looks for the events where
        // the helper writes them.
        const QString dbPath = manager.buildStartArgument().value("db_path").toString();
        const QString file = LdTestEventSink::eventFilePath(dbPath);
        // The file lies in the application's cache folder, not in the test's own, and may hold
        // events of an earlier run. It goes before the helper starts, so the count of 2 below
        // covers this test's events only.
        QFile::remove(file);
        manager.start();
        const quint32 startAck = manager.lastAckTick();
        // A first answer shows that the helper is up and reading its channel before the events are
        // sent.
        QTRY_VERIFY(manager.lastAckTick() != startAck);

        auto* first = new LdTrackEventData(10006, "starter_init_begin");
        reporter.pushReportTrackData(first);
        auto* second = new LdTrackEventData(90001, "exe_error");
        // Quotes need escaping in JSON and the umlaut takes two bytes in UTF-8; both must come
        // back unchanged from the file.
        second->setResult(-1, QString::fromUtf8("bad \"thing\" ü"));
        reporter.pushReportTrackData(second);

        QTRY_COMPARE(LdTestEventSink::readEventFile(file).size(), 2);
        // Starts at -1, so the 0 expected below must have been written by the reading call.
        int bad = -1;
        const QList<QJsonObject> lines = LdTestEventSink::readEventFile(file, &bad);
        QCOMPARE(bad, 0);
        QCOMPARE(lines.at(0).value("event_id").toInt(), 10006);
        QCOMPARE(lines.at(0).value("event_name").toString(), "starter_init_begin");
        QCOMPARE(lines.at(1).value("event_id").toInt(), 90001);
        QCOMPARE(lines.at(1).value("code").toInt(), -1);
        QCOMPARE(lines.at(1).value("msg").toString(), QString::fromUtf8("bad \"thing\" ü"));
        QCOMPARE(lines.at(1).value("game_id").toString(), "G153");
        QVERIFY(stopAll(manager));
        QTRY_VERIFY(helpersAt(helper).isEmpty());
    }

    void oversizeMessageIsRefusedWithoutHarm()
    {
        // No helper is named and the link is not started; the sink alone reads what is sent.
        LdIPCManager manager(fastOptions(QString()));
        LdTestEventSink sink(manager.sendChannel());
        // One byte over the limit. The call still returns 0: the refusal shows only in the log, as
        // the code -2 looked for at the end.
        QCOMPARE(manager.sendMessage(1017, 0, QByteArray(kLdShmqMaxDataSize + 1, 'x')), 0);
        QCOMPARE(manager.sendMessage(1017, 0, "{\"after\": 1}"), 0);
        QVERIFY(sink.waitForEvents(1));
        // Only the second message arrives, so the refused one left neither a part of itself nor a
        // blocked channel behind.
        QCOMPARE(sink.events().size(), 1);
        QCOMPARE(sink.events().first().object.value("after").toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(unscrambledLog().contains("LD_SHMQ_Send error : -2"), 5000);
    }

    void answerWakesTheWaitingReceiver()
    {
        // Neither heartbeat nor watchdog within the test: the only answer is the one put on the
        // channel here, and the receive thread, asleep without a time limit, must wake for it.
        const QString helper = helperCopy(LdTestEventSink::builtHelperPath());
        LdIPCManager::Options options = fastOptions(helper);
        // Ten minutes, far longer than the test runs.
        options.heartbeatMs = 600000;
        options.watchdogMs = 600000;
        // Replaces the clock by a tick the test sets. It is made before the manager, so that
        // start() already takes its first value from it.
        LdTestTick tick(100000);
        LdIPCManager manager(options);
        manager.start();
        QCOMPARE(manager.lastAckTick(), quint32(100000));
        tick.advance(5000);
        const QByteArray answer = "{}";
        QCOMPARE(
            ldShmqSend(manager.receiveChannel(), LdIPC::kMsgHeartbeat, 0, answer.constData(), answer.size()),
            int(LD_SHMQ_OK));
        // The receive thread notes the tick at which an answer came: 100000 + 5000 = 105000.
        QTRY_COMPARE(manager.lastAckTick(), quint32(105000));
        // Other types are read and ignored.
        tick.advance(5000);
        QCOMPARE(
            ldShmqSend(manager.receiveChannel(), LdIPC::kMsgTrackEvent, 0, answer.constData(), answer.size()),
            int(LD_SHMQ_OK));
        // Once the count is 0 the message has been taken off the channel. The tick stood at 110000
        // by then, so the unchanged 105000 below shows that this type does not count as an answer.
        QTRY_COMPARE(ldShmqPendingCount(manager.receiveChannel()), 0);
        QCOMPARE(manager.lastAckTick(), quint32(105000));
        QVERIFY(stopAll(manager));
        QTRY_VERIFY(helpersAt(helper).isEmpty());
    }

    // At rest the link wakes for the heartbeat only: the IPC thread once per heartbeat (the
    // watchdog runs on the same wake-up), the receive thread only for answers, of which a silent
    // helper sends none, and the thread that made the link (the launcher's main thread) not at
    // all. Counted in wake-ups against heartbeats sent, so a slow machine, which sends fewer, is
    // held to fewer.
    void linkWakesOnlyForTheHeartbeat()
    {
        const QString helper = helperCopy(QString::fromLatin1(LD_FAKE_HELPER));
        qputenv("LD_FAKE_HELPER_MODE", "silent");
        LdIPCManager::Options options = fastOptions(helper);
        options.heartbeatMs = 100;
        options.watchdogMs = 200;
        // Ten minutes, so the silent helper is not restarted during the measurement, which would
        // add wake-ups of its own.
        options.ackTimeoutMs = 600000;
        // The link is made, started and ended on a thread of its own, standing for the main thread.
        QThread owner;
        owner.setObjectName("LdIPCOwner");
        owner.start();
        // Lives on the owner thread, so that calls invoked through it run there.
        QObject onOwner;
        onOwner.moveToThread(&owner);
        std::unique_ptr<LdIPCManager> manager;
        bool stopped = false;
        // Also on a failed check: the link ends on its own thread, then that thread.
        struct End
        {
            QThread& owner;
            QObject& onOwner;
            std::unique_ptr<LdIPCManager>& manager;
            bool& stopped;
            // Declared after the objects it refers to, it is destroyed before them. A failed
            // QVERIFY returns from the test, and this destructor runs then too.
            ~End()
            {
                // The call blocks until the link has ended, since the lambda uses the test's local
                // variables.
                QMetaObject::invokeMethod(
                    &onOwner,
                    [this]() {
                        // There is no manager if the test ended before one was made.
                        if (manager)
                            stopped = stopAll(*manager);
                        manager.reset();
                    },
                    Qt::BlockingQueuedConnection);
                owner.quit();
                // A QThread must have finished before its object is destroyed, so quit() alone is
                // not enough.
                owner.wait();
            }
        } end{owner, onOwner, manager, stopped};
        // Blocking again: once it returns, the manager exists and the test thread may ask it for
        // its channel.
        QMetaObject::invokeMethod(
            &onOwner,
            [&]() {
                manager = std::make_unique<LdIPCManager>(options);
                manager->start();
            },
            Qt::BlockingQueuedConnection);
        // The first heartbeat has gone: the threads are past their start.
        QTRY_VERIFY(ldShmqPendingCount(manager->sendChannel()) >= 1);
        // The figures from here on are a baseline; only their growth over the next heartbeats is
        // judged, so the wake-ups of starting up do not count.
        const qint64 owner0 = sleepsOfThreads("LdIPCOwner");
        const qint64 ipc0 = sleepsOfThreads("LdIPCManager");
        const qint64 receive0 = sleepsOfThreads("LdIPCReceive");
        const int sent0 = ldShmqPendingCount(manager->sendChannel());
        QVERIFY(owner0 >= 0 && ipc0 >= 0 && receive0 >= 0);
        // Ten heartbeats of 100 ms take about a second; the 20 s leave room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(ldShmqPendingCount(manager->sendChannel()) >= sent0 + 10, 20000);
        const qint64 owner1 = sleepsOfThreads("LdIPCOwner");
        const qint64 ipc1 = sleepsOfThreads("LdIPCManager");
        const qint64 receive1 = sleepsOfThreads("LdIPCReceive");
        // Nobody reads the channel, so its growth is the number of heartbeats sent. It is read
        // after the thread figures: a heartbeat sent in between can only raise the allowance. With
        // 1 pending before and 11 now, 10 were sent and 12 wake-ups are allowed.
        const int heartbeats = ldShmqPendingCount(manager->sendChannel()) - sent0;
        // Two more: a heartbeat on its way while the figures are read, a lock met on the way.
        QVERIFY2(
            ipc1 - ipc0 <= heartbeats + 2,
            qPrintable(QStringLiteral("%1 wake-ups for %2 heartbeats").arg(ipc1 - ipc0).arg(heartbeats)));
        QCOMPARE(receive1 - receive0, qint64(0));
        QCOMPARE(owner1 - owner0, qint64(0));
    }

    // The helper sleeps between messages until its launcher ends: a live launcher that says nothing
    // does not wake it, and the launcher's end does, at once.
    void helperSleepsUntilAMessageOrItsLauncherEnds()
    {
        QProcess launcherStandIn;
        // The shell blocks on its input until the test writes a line, so the test decides when
        // this launcher ends.
        launcherStandIn.start("/bin/sh", QStringList() << "-c"
                                                       << "read line");
        QVERIFY(launcherStandIn.waitForStarted());
        const QByteArray launcher = LdPlatform::processIdentity(launcherStandIn.processId());
        QVERIFY(!launcher.isEmpty());

        QTemporaryDir db;
        const QString helper = helperCopy(LdTestEventSink::builtHelperPath());
        const QString uuid = QUuid::createUuid().toString();
        QJsonObject arg;
        arg.insert("uuid", uuid);
        arg.insert("db_path", db.path() + "/");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Tells the helper to follow the shell, not this test process.
        env.insert(LdIPC::kLauncherEnvName, QString::fromLatin1(launcher));
        qint64 pid = 0;
        int error = 0;
        QVERIFY(LdPlatform::startDetached(helper,
                                          {QString::fromLatin1(QJsonDocument(arg).toJson().toBase64())},
                                          QString(), env.toStringList(), &pid, &error));
        const QByteArray identity = LdPlatform::processIdentity(pid);
        const QString status = QStringLiteral("/proc/%1/status").arg(pid);

        // A heartbeat answered: the helper is in its receive loop.
        const QString in = QString::fromLatin1(LdIPC::kExternalChannelPrefix) + uuid;
        const QString out = QString::fromLatin1(LdIPC::kStarterChannelPrefix) + uuid;
        // May be sent before the helper has begun to read: a message waits in its channel for a
        // late reader.
        QCOMPARE(ldShmqSend(in, LdIPC::kMsgHeartbeat, 0, "{}", 2), int(LD_SHMQ_OK));
        std::vector<char> buffer(kLdShmqBufferSize);
        QCOMPARE(ldShmqReceive(out, buffer.data(), kLdShmqMaxWaitMs), int(LD_SHMQ_OK));
        // Its next wait has begun once it sleeps.
        QTRY_COMPARE(stateOf(pid), 'S');
        const qint64 before = sleepsOf(status);
        // Longer than the helper's former look at its launcher (1 s).
        QTest::qWait(1500);
        // An unchanged count means that the helper slept through the whole time without waking
        // once.
        QCOMPARE(sleepsOf(status), before);
        QVERIFY(LdPlatform::isProcessAlive(identity));

        // The line lets the shell's read return, and with nothing left to do the shell exits.
        launcherStandIn.write("end\n");
        launcherStandIn.closeWriteChannel();
        QVERIFY(launcherStandIn.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!LdPlatform::isProcessAlive(identity), 5000);
    }

    void shutdownEndsBothThreadsAndDropsLaterSends()
    {
        const QString helper = helperCopy(LdTestEventSink::builtHelperPath());
        LdIPCManager manager(fastOptions(helper));
        manager.start();
        QVERIFY(manager.isRunning());
        QVERIFY(manager.shutdown(2000));
        // The shutdown ends the threads only; the helper process is ended by a call of its own.
        manager.killExternalProcess();
        QVERIFY(!manager.isRunning());
        QCOMPARE(manager.sendMessage(1017, 0, "{}"), -1);
        // A second stop is harmless.
        QVERIFY(stopAll(manager));
        QTRY_VERIFY(helpersAt(helper).isEmpty());
    }

    void helperEndsWhenItsLauncherIsGone()
    {
        // A launcher stand-in that exits at once: the helper it names must follow it.
        QProcess shortLived;
        // The short sleep keeps the process alive long enough for its identity to be read below.
        shortLived.start("/bin/sh", QStringList() << "-c"
                                                  << "sleep 0.3");
        QVERIFY(shortLived.waitForStarted());
        const QByteArray launcher = LdPlatform::processIdentity(shortLived.processId());
        QVERIFY(!launcher.isEmpty());

        QTemporaryDir db;
        const QString helper = helperCopy(LdTestEventSink::builtHelperPath());
        QJsonObject arg;
        arg.insert("uuid", QUuid::createUuid().toString());
        arg.insert("db_path", db.path() + "/");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(LdIPC::kLauncherEnvName, QString::fromLatin1(launcher));
        qint64 pid = 0;
        int error = 0;
        QVERIFY(LdPlatform::startDetached(helper,
                                          {QString::fromLatin1(QJsonDocument(arg).toJson().toBase64())},
                                          QString(), env.toStringList(), &pid, &error));
        const QByteArray identity = LdPlatform::processIdentity(pid);
        // Also collects the ended child. Until then its process entry would remain in the system
        // although the shell has finished.
        QVERIFY(shortLived.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!LdPlatform::isProcessAlive(identity), 5000);
    }

    // Each row breaks one thing: the encoding, the JSON, the missing uuid, and a folder that is
    // relative or the root of the file system.
    void helperRefusesABadArgument_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::newRow("not base64") << "%%%";
        QTest::newRow("not json") << QString::fromLatin1(QByteArray("hello").toBase64());
        QTest::newRow("no uuid") << QString::fromLatin1(QByteArray("{\"db_path\":\"/tmp/\"}").toBase64());
        QTest::newRow("relative db") << QString::fromLatin1(
            QByteArray("{\"uuid\":\"{u}\",\"db_path\":\"x/\"}").toBase64());
        QTest::newRow("root db") << QString::fromLatin1(
            QByteArray("{\"uuid\":\"{u}\",\"db_path\":\"/\"}").toBase64());
    }
    void helperRefusesABadArgument()
    {
        QFETCH(QString, argument);
        QProcess process;
        // Started as a plain child process, as the exit code is what counts. A helper that took
        // the argument and kept running would fail the wait below.
        process.start(LdTestEventSink::builtHelperPath(), QStringList() << argument);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestIPCManager)
#include "tst_ipcmanager.moc"
