/*
 * Runs the launcher and a small probe program as real child processes in throwaway folders and
 * judges them from outside, by exit codes, event and log files, the lock file and the process
 * list. Each test works on a fresh Installation: prepare() fills its folders, start() launches
 * processes into them, and the query methods read back what those processes wrote. Processes of
 * one Installation share its home folders, so they meet over one lock and add to one set of
 * records. stopAll() has to run while the Installation still exists, because it finds leftover
 * processes by their path in its program folder.
 */
#include "Encrypt/LdXorCodec.h"
#include "IPC/LdIPCProtocol.h"
#include "LdTestEventSink.h"
#include "LdTestLauncherConfig.h"
#include "Platform/LdProcess.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <csignal>
#include <sys/types.h>

namespace {
// File name of the lock in the private runtime folder. The tests only ask whether it exists and do
// not read it.
const char* const kLockName = "McYovfhen-6200032N-8016-0W4U-158K-0WI846T70W71.lock";
const char* const kProbeName = "ld_instance_probe";

// Reads one JSON object per line. A missing file gives an empty list, and a piece that is no
// object, such as the empty one after the last newline or a record still being written, is
// skipped. Callers can therefore poll while other processes append.
QList<QJsonObject> readJsonLines(const QString& path)
{
    QList<QJsonObject> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            out.append(doc.object());
    }
    return out;
}

// Keeps the order of the input, so the first match is the earliest record in the file. The
// comparison covers type as well as value: the number 10073 does not match the string "10073", and
// an object without the key does not match either.
QList<QJsonObject> withKey(const QList<QJsonObject>& objects, const char* key, const QJsonValue& value)
{
    QList<QJsonObject> out;
    for (const QJsonObject& o : objects) {
        if (o.value(key) == value)
            out.append(o);
    }
    return out;
}

// Pids of the live processes that run exactly this file. The search by file name gives the
// candidates; the full path then drops programs of the same name started from another folder, such
// as a launcher the user has open.
QList<qint64> processesAt(const QString& program)
{
    QList<LdProcessEntry> found;
    int error = 0;
    LdPlatform::findProcessesByName(QFileInfo(program).fileName(), found, &error);
    QList<qint64> pids;
    // Resolves symbolic links, so a temporary folder reached through a link still compares equal
    // to the path of the running executable.
    const QString wanted = QFileInfo(program).canonicalFilePath();
    for (const LdProcessEntry& e : found) {
        // The list is a snapshot and a process may have ended since, so each candidate is asked
        // once more whether it is alive.
        const QByteArray identity = LdPlatform::processIdentity(e.pid);
        if (e.exePath == wanted && LdPlatform::isProcessAlive(identity))
            pids.append(e.pid);
    }
    return pids;
}

// One installed launcher (or stand-in) in a private program folder, with private homes.
class Installation
{
public:
    // Has to return true before start() is called, since start() runs the copy made here. Copying
    // the program gives each installation an executable path of its own, which is how
    // processesAt() tells its processes from others.
    bool prepare(const QString& built, const QString& name, bool withHelper)
    {
        if (!m_app.isValid() || !m_home.isValid())
            return false;
        m_strProgram = m_app.filePath(name);
        if (!QFile::copy(built, m_strProgram) ||
            !QFile::setPermissions(m_strProgram, QFile::permissions(built) | QFile::ExeOwner))
            return false;
        if (withHelper && LdTestEventSink::copyHelperTo(m_app.path()).isEmpty())
            return false;
        // Every remote document goes to a closed local port.
        if (!LdTestLauncherConfig::allAt("http://127.0.0.1:9/").write(m_app.filePath("ld_game_cache")))
            return false;
        for (const char* folder : {"/data", "/config", "/run", "/cwd"})
            QDir().mkpath(m_home.path() + folder);
        // The runtime folder must be accessible to its owner only, as the XDG base directory rules
        // demand.
        QFile::setPermissions(m_home.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return true;
    }

    // A launcher that is killed from outside gets no leak report; one that ends by itself does.
    QProcess* start(const QStringList& arguments, bool checkLeaks, const QProcessEnvironment& extra = {})
    {
        auto* process = new QProcess();
        // The list owns the process; the returned pointer is valid until the Installation is
        // destroyed.
        m_processes.emplace_back(process);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With data, settings and runtime folder redirected, the starts of one installation find
        // each other's lock and files instead of those in the user's home.
        env.insert("XDG_DATA_HOME", m_home.path() + "/data");
        env.insert("XDG_CONFIG_HOME", m_home.path() + "/config");
        env.insert("XDG_RUNTIME_DIR", m_home.path() + "/run");
        // Lets the launcher create its windows without a display server.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ASAN_OPTIONS", checkLeaks ? "detect_leaks=1" : "detect_leaks=0");
        // Inserted last, so a caller's value replaces one set above under the same key.
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(m_home.path() + "/cwd");
        // The child writes straight to the test's own output, so a sanitizer report shows up in
        // the test log. Nothing can be read back through the QProcess.
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        // Returns before the program runs; a caller that needs it running waits with
        // waitForStarted().
        process->start(m_strProgram, arguments);
        return process;
    }

    // Ends everything this installation started, the helper programs included.
    void stopAll()
    {
        // Direct children are killed and reaped here. The search further down covers processes
        // without a QProcess in this list, such as the helper or a launcher that came from a
        // restart.
        for (const auto& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
        // Each look ends what it finds: a launcher or helper may still be on its way out (or, under
        // the leak checker, briefly have a tracer of the same program), so one look is not enough.
        const QString helper = m_app.filePath(QString::fromLatin1(LdIPC::kHelperFileName));
        // Returns what was found before the kills. An empty list thus means that a look found
        // nobody, while a filled one calls for another look.
        const auto endRemaining = [&]() {
            const QList<qint64> found = processesAt(m_strProgram) + processesAt(helper);
            for (qint64 pid : found) {
                int error = 0;
                LdPlatform::killProcess(pid, &error);
            }
            return found;
        };
        // A bound for a hang, not for speed: sanitizer builds end slowly on a loaded machine.
        QDeadlineTimer deadline(30000);
        QList<qint64> left = endRemaining();
        while (!left.isEmpty() && !deadline.hasExpired()) {
            QTest::qWait(50);
            left = endRemaining();
        }
        // Filled only when the deadline has passed. The stat line shows the name, state and parent
        // of the process that would not end.
        for (qint64 pid : left) {
            QFile stat(QString("/proc/%1/stat").arg(pid));
            if (stat.open(QIODevice::ReadOnly))
                qWarning("still running: %s", stat.readAll().trimmed().constData());
        }
        // A failed comparison marks the test as failed and returns from stopAll() only; cleanup()
        // still goes on to drop the installation.
        QCOMPARE(left, QList<qint64>());
    }

    QString program() const { return m_strProgram; }
    QString helper() const { return m_app.filePath(QString::fromLatin1(LdIPC::kHelperFileName)); }
    QString lockPath() const { return m_home.path() + "/run/" + kLockName; }
    QString cwd() const { return m_home.path() + "/cwd"; }
    QString recordPath() const { return m_home.path() + "/record.jsonl"; }

    // Searches below the data folder at any depth and reads the first event file found. Before a
    // launcher has written one the list is empty, so the tests can poll from the moment of the
    // start.
    QList<QJsonObject> events() const
    {
        QDirIterator it(m_home.path() + "/data", QStringList() << QString::fromLatin1(LdIPC::kEventFileName),
                        QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? LdTestEventSink::readEventFile(it.next()) : QList<QJsonObject>();
    }

    // Reads the file anew at each call and counts over the starts made so far in this
    // installation, not per process.
    int countOf(int eventId) const { return withKey(events(), "event_id", eventId).size(); }

    // Every log line written so far, unscrambled.
    QStringList logLines() const
    {
        QStringList lines;
        QDirIterator it(m_home.path() + "/data", QStringList() << "*.log", QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // Line breaks stand unscrambled in the file, so it is split first and the pieces are
            // decoded afterwards.
            for (QByteArray line : file.readAll().split('\n')) {
                // XOR with the same key byte undoes itself, so the key that scrambled a byte also
                // restores it.
                for (int i = 0; i < line.size(); ++i)
                    line[i] = char(static_cast<unsigned char>(line[i]) ^ LdXorCodec::kLogKey);
                lines << QString::fromUtf8(line);
            }
        }
        return lines;
    }

    // The text has to stand within a single log line; a match across a line break is not found.
    bool logHas(const QString& text) const
    {
        for (const QString& line : logLines()) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    QTemporaryDir m_app;
    QTemporaryDir m_home;
    QString m_strProgram;
    // Declared last and so destroyed first: a QProcess kills a program that is still running, and
    // that has to happen before the folders above are deleted.
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// The folder comes from the environment of the test run. With the variable unset the name is taken
// relative to the current folder.
QString builtProgram(const char* name)
{
    return QDir(QString::fromLocal8Bit(qgetenv("LD_TEST_BIN_DIR"))).filePath(name);
}
} // namespace

// The launcher program and a stand-in that runs the same application manager, as real processes.
class TestAppProcess : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function and each data row, so no lock,
    // event or log carries over from one row to the next.
    void init() { m_installation.reset(new Installation()); }

    // Also runs after a failed check has left the test early, so the processes of that test are
    // ended too.
    void cleanup()
    {
        m_installation->stopAll();
        m_installation.reset();
    }

    void secondStartRaisesTheFirstAndEnds()
    {
        Installation& inst = *m_installation;
        QVERIFY(inst.prepare(builtProgram("portal"), "portal", true));
        QProcess* first = inst.start({}, false);
        QVERIFY(first->waitForStarted(10000));
        // The second start is held back until the first launcher has written this event. Without
        // the wait the two would race, which is the case of racingLaunchersLeaveExactlyOne().
        QTRY_VERIFY_WITH_TIMEOUT(inst.countOf(10073) == 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(processesAt(inst.helper()).size(), 1, 10000);
        // The pid is kept, not just the count: a helper that was ended and replaced would still
        // count as one.
        const qint64 helperPid = processesAt(inst.helper()).first();
        QVERIFY(QFile::exists(inst.lockPath()));

        QProcess* second = inst.start({}, true);
        QVERIFY(second->waitForStarted(10000));
        // It ends on its own, without an event loop; the bound only keeps a hang from stalling the run
        // (a sanitizer build on a loaded machine needs seconds just to start).
        QVERIFY2(second->waitForFinished(30000), "the second start did not end");
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        // In a leak-checked build a reported leak changes the exit code, so 0 covers that as well.
        QCOMPARE(second->exitCode(), 0);
        // Its log writer ended before it did, with the reason written.
        QVERIFY(inst.logHas("exit -> isRunning"));

        // Polled, because this line may reach the log only after the second start has ended.
        QTRY_VERIFY_WITH_TIMEOUT(inst.logHas("window restored, visible:1, minimized:0"), 10000);
        QCOMPARE(first->state(), QProcess::Running);
        // The second start touched neither the helper nor the events.
        QCOMPARE(processesAt(inst.helper()), QList<qint64>{helperPid});
        // A launcher that takes over the instance adds one more of these, as the count of 2 in
        // killedLauncherDoesNotBlockTheNextStart() shows.
        QCOMPARE(inst.countOf(10006), 1);
    }

    void killedLauncherDoesNotBlockTheNextStart()
    {
        Installation& inst = *m_installation;
        QVERIFY(inst.prepare(builtProgram("portal"), "portal", true));
        QProcess* first = inst.start({}, false);
        QVERIFY(first->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(inst.countOf(10073) == 1, 60000);
        // Sends SIGKILL, which cannot be caught, so the launcher gets no chance to remove its
        // lock.
        first->kill();
        // Waiting also reaps the process. Until then its pid would still exist as a zombie, and
        // the lock would not yet name a dead one.
        QVERIFY(first->waitForFinished(10000));
        // Its lock is left behind, holding a dead pid.
        QVERIFY(QFile::exists(inst.lockPath()));

        QProcess* next = inst.start({}, false);
        QVERIFY(next->waitForStarted(10000));
        // Both launchers write below the same data folder: one event is from the killed launcher,
        // the other from its successor.
        QTRY_VERIFY_WITH_TIMEOUT(inst.countOf(10006) == 2, 60000);
        QCOMPARE(next->state(), QProcess::Running);
    }

    void endSignalTakesTheQuitPath_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void endSignalTakesTheQuitPath()
    {
        QFETCH(int, signalNumber);
        Installation& inst = *m_installation;
        QVERIFY(inst.prepare(builtProgram("portal"), "portal", true));
        // It ends by itself, so its leak report counts.
        QProcess* launcher = inst.start({}, true);
        QVERIFY(launcher->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(inst.countOf(10039) == 1, 60000);
        // The signal is sent only once a helper is running, so the check at the end of the test
        // has something to prove.
        QTRY_COMPARE_WITH_TIMEOUT(processesAt(inst.helper()).size(), 1, 10000);

        // Sent directly, because QProcess::terminate() can deliver only SIGTERM.
        QCOMPARE(::kill(pid_t(launcher->processId()), signalNumber), 0);
        QVERIFY2(launcher->waitForFinished(30000), "the launcher did not end");
        // The default action of these signals would end the process as a CrashExit. NormalExit
        // shows that the launcher caught the signal and left by its own way.
        QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher->exitCode(), 0);
        // The shut-down handler ran and the log was drained before the end.
        QVERIFY(inst.logHas(QString("quit on signal %1").arg(signalNumber)));
        QVERIFY(inst.logHas("aboutToQuit"));
        QTRY_VERIFY_WITH_TIMEOUT(processesAt(inst.helper()).isEmpty(), 10000);
    }

    void racingLaunchersLeaveExactlyOne()
    {
        Installation& inst = *m_installation;
        QVERIFY(inst.prepare(builtProgram("portal"), "portal", true));
        QProcess* a = inst.start({}, false);
        QProcess* b = inst.start({}, false);
        QVERIFY(a->waitForStarted(10000) && b->waitForStarted(10000));
        // True only when exactly one of the two has ended. With both running it keeps polling, and
        // with both ended it stays false until the timeout fails the test.
        QTRY_VERIFY_WITH_TIMEOUT((a->state() == QProcess::NotRunning) != (b->state() == QProcess::NotRunning),
                                 30000);
        // Either may win the race, so the roles are assigned from the outcome.
        QProcess* ended = a->state() == QProcess::NotRunning ? a : b;
        QProcess* running = ended == a ? b : a;
        QCOMPARE(ended->exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(inst.countOf(10073) == 1, 60000);
        QCOMPARE(running->state(), QProcess::Running);
        QCOMPARE(inst.countOf(10006), 1);
    }

    void racingStartsLeaveExactlyOne_data()
    {
        QTest::addColumn<int>("starts");
        // Four rows with the same six starts: the outcome of a race depends on timing, so it is
        // tried several times.
        for (int round = 1; round <= 4; ++round)
            QTest::addRow("round %d", round) << 6;
    }

    void racingStartsLeaveExactlyOne()
    {
        QFETCH(int, starts);
        Installation& inst = *m_installation;
        QVERIFY(inst.prepare(QStringLiteral(LD_INSTANCE_PROBE), kProbeName, false));
        QProcessEnvironment extra;
        // The probes report here: a "run" record from one that got the instance, a "second" record
        // from one that was refused.
        extra.insert("LD_PROBE_RECORD", inst.recordPath());
        QList<QProcess*> processes;
        for (int i = 0; i < starts; ++i)
            processes << inst.start({}, true, extra);
        // Waited for only after the last start was issued, so that the starts overlap.
        for (QProcess* p : processes)
            QVERIFY(p->waitForStarted(10000));
        const auto ended = [&]() {
            int n = 0;
            for (QProcess* p : processes)
                n += p->state() == QProcess::NotRunning ? 1 : 0;
            return n;
        };
        // With six starts, five have to end and one has to stay.
        QTRY_COMPARE_WITH_TIMEOUT(ended(), starts - 1, 30000);
        // Number of starts that have recorded their outcome. The survivor may write its record
        // after the others have ended, so this is polled apart from ended().
        const auto decided = [&]() {
            const QList<QJsonObject> records = readJsonLines(inst.recordPath());
            return withKey(records, "kind", "run").size() + withKey(records, "kind", "second").size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(decided(), starts, 10000);
        const QList<QJsonObject> records = readJsonLines(inst.recordPath());
        const QList<QJsonObject> runs = withKey(records, "kind", "run");
        QCOMPARE(runs.size(), 1);
        QCOMPARE(withKey(records, "kind", "second").size(), starts - 1);
        for (QProcess* p : processes) {
            if (p->state() == QProcess::NotRunning) {
                QCOMPARE(p->exitStatus(), QProcess::NormalExit);
                QCOMPARE(p->exitCode(), 0);
            } else {
                // The process still running must be the one that recorded the run. Going through
                // QVariant reads the pid whether it was stored as a number or as text.
                QCOMPARE(p->processId(), runs.first().value("pid").toVariant().toLongLong());
            }
        }
    }

    void restartLeavesOneNewLauncherWithTheSameArguments()
    {
        Installation& inst = *m_installation;
        QVERIFY(inst.prepare(QStringLiteral(LD_INSTANCE_PROBE), kProbeName, false));
        QProcessEnvironment extra;
        extra.insert("LD_PROBE_RECORD", inst.recordPath());
        // Lies in the private home beside the record, so no file from an earlier test is there.
        extra.insert("LD_PROBE_RESTART_ONCE", inst.recordPath() + ".restarted");
        // Arguments that are easily lost on the way: one with a space, an empty one and one with a
        // backslash. A restart that joined them into one string and split it at spaces would not
        // give back the same list.
        const QStringList arguments{"--alpha", "two words", "", "-update=C:\\x"};
        QProcess* first = inst.start(arguments, true, extra);
        QVERIFY(first->waitForStarted(10000));
        // Taken while the process runs, because processId() is 0 once it has finished.
        const qint64 firstPid = first->processId();
        QVERIFY(first->waitForFinished(30000));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);

        // The restarted process is no child of this test's QProcess objects, so the record is the
        // way to see it.
        QTRY_COMPARE_WITH_TIMEOUT(withKey(readJsonLines(inst.recordPath()), "kind", "run").size(), 2, 30000);
        const QList<QJsonObject> records = readJsonLines(inst.recordPath());
        // The restarted launcher did not meet its predecessor.
        QCOMPARE(withKey(records, "kind", "second").size(), 0);
        const QList<QJsonObject> runs = withKey(records, "kind", "run");
        // Records stand in the order they were written: the original start first, the restarted
        // one second.
        QCOMPARE(runs.at(0).value("pid").toVariant().toLongLong(), firstPid);
        const qint64 restartedPid = runs.at(1).value("pid").toVariant().toLongLong();
        QVERIFY(restartedPid != firstPid);
        for (const QJsonObject& run : runs) {
            QCOMPARE(run.value("args").toArray(), QJsonArray::fromStringList(arguments));
            // The working folder has to survive the restart too, just like the arguments.
            QCOMPARE(run.value("cwd").toString(), QFileInfo(inst.cwd()).canonicalFilePath());
        }
        QCOMPARE(processesAt(inst.program()), QList<qint64>{restartedPid});
        // It owns the instance: a further start is refused.
        QProcess* later = inst.start({}, true, extra);
        QVERIFY(later->waitForFinished(10000));
        QCOMPARE(later->exitCode(), 0);
        QCOMPARE(withKey(readJsonLines(inst.recordPath()), "kind", "second").size(), 1);
        QCOMPARE(processesAt(inst.program()), QList<qint64>{restartedPid});
    }

private:
    std::unique_ptr<Installation> m_installation;
};

// The test itself needs an event loop but no display. The moc output is included below because a
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestAppProcess)
#include "tst_appprocess.moc"
