/*
 * Tests the detached start, the listing and the killing of processes on the running Linux system,
 * with /proc as an independent witness. The started programs are children of the test process, so
 * an ended one stays a zombie, state "Z", until it is reaped; the reaping and listing tests build
 * on that state.
 */
#include "Platform/LdProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

namespace {
// Fields of /proc/<pid>/stat after the name: state, ppid, pgrp, session.
QList<QByteArray> statFields(qint64 pid)
{
    QFile file(QString("/proc/%1/stat").arg(pid));
    // No stat file means that the process is gone and reaped, which callers see as an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    // The name stands in parentheses and may itself hold spaces or a ")", so the last ")" is the
    // one to cut at. From "12 (a) b) S 1 12 12" this leaves S, 1, 12 and 12.
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

// What the started shell reports about itself: pid, session id, folder and one variable.
const char kReport[] =
    "read -r a b c d e f rest < /proc/$$/stat; echo \"$$ $f $PWD ${LD_PROBE_VALUE:-unset}\" > \"$1\"";

QList<QByteArray> waitForReport(const QString& path)
{
    QFile file(path);
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray line = file.readAll().trimmed();
            file.close();
            // A full report has four words and so three spaces. The shell creates the file before
            // it writes, so an empty one may be seen first and is read again. This needs a folder
            // path without spaces.
            if (line.count(' ') == 3)
                return line.split(' ');
        }
        QThread::msleep(10);
    }
    // After the deadline the list is empty, and the caller's check for four fields fails.
    return {};
}
} // namespace

class TestPlatformProcess : public QObject
{
    Q_OBJECT
private slots:
    void startsInItsOwnSessionAndFolder_data()
    {
        QTest::addColumn<bool>("ownEnvironment");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("inherited environment") << false << QByteArray("inherited");
        QTest::newRow("given environment") << true << QByteArray("given");
    }

    void startsInItsOwnSessionAndFolder()
    {
        QFETCH(bool, ownEnvironment);
        QFETCH(QByteArray, value);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath("work");
        QVERIFY(QDir().mkpath(folder));
        const QString report = dir.filePath("report.txt");
        // Set in the test process itself. The first row must see it in the child, and the second
        // must see its own value instead.
        qputenv("LD_PROBE_VALUE", "inherited");
        const QStringList environment =
            ownEnvironment ? QStringList{"PATH=/usr/bin:/bin", "LD_PROBE_VALUE=given"} : QStringList();
        qint64 pid = 0;
        // Starts at -1, so the check for 0 shows that a successful start writes the value.
        int error = -1;
        // With -c, the shell takes the word after the script as $0 and the next one as $1, here
        // the report path.
        QVERIFY(LdPlatform::startDetached("/bin/sh", {"-c", kReport, "sh", report}, folder, environment, &pid,
                                          &error));
        QCOMPARE(error, 0);
        QVERIFY(pid > 0);
        const QList<QByteArray> fields = waitForReport(report);
        QCOMPARE(fields.size(), 4);
        // The pid handed out is that of the program itself, not of a process in between.
        QCOMPARE(fields.at(0).toLongLong(), pid);
        // The script's f is the sixth word of its stat line: pid, name, state, parent, group,
        // session.
        QCOMPARE(fields.at(1).toLongLong(), pid); // session leader
        QCOMPARE(QString::fromLocal8Bit(fields.at(2)), QFileInfo(folder).canonicalFilePath());
        QCOMPARE(fields.at(3), value);
        qunsetenv("LD_PROBE_VALUE");
    }

    void failuresGiveTheReason_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("expected");
        QTest::newRow("missing program") << "/nonexistent/program" << QString() << ENOENT;
        QTest::newRow("empty program") << QString() << QString() << ENOENT;
        QTest::newRow("not executable") << "plain" << QString() << EACCES;
        // The program exists here, so the reason can come only from the folder.
        QTest::newRow("missing folder") << "/bin/true"
                                        << "/nonexistent/folder" << ENOENT;
    }

    void failuresGiveTheReason()
    {
        QFETCH(QString, program);
        QFETCH(QString, folder);
        QFETCH(int, expected);
        QTemporaryDir dir;
        // The row holds just a marker; the file is made in the temporary folder. It is created
        // without execute permission, which gives EACCES.
        if (program == "plain") {
            program = dir.filePath("plain");
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
        }
        qint64 pid = 0;
        int error = 0;
        QVERIFY(!LdPlatform::startDetached(program, {}, folder, {}, &pid, &error));
        QCOMPARE(error, expected);
        QCOMPARE(pid, qint64(0));
    }

    void endedChildrenAreReapedAtTheNextStart()
    {
        qint64 first = 0;
        int error = 0;
        QVERIFY(LdPlatform::startDetached("/bin/true", {}, QString(), {}, &first, &error));
        // The program has ended but nobody has collected it yet, so its /proc entry remains.
        QTRY_COMPARE_WITH_TIMEOUT(statFields(first).value(0), QByteArray("Z"), 10000);
        qint64 second = 0;
        QVERIFY(LdPlatform::startDetached("/bin/true", {}, QString(), {}, &second, &error));
        // Asked right after the second start returns and without polling, so the first child must
        // have been reaped by that call.
        QVERIFY(statFields(first).isEmpty());
    }

    // Every process is listed with its executable and parent; an ended one (even unreaped) is not.
    void listsProcessesWithTheirExecutable()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Longer than the 15 characters the kernel keeps as a process's short name, and with
        // spaces in it. A lookup by a shortened or split name would miss it.
        const QString program = dir.filePath("some folder/Long Program Name.bin");
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QVERIFY(QFile::copy("/bin/sleep", program));
        qint64 pid = 0;
        int error = 0;
        QVERIFY(LdPlatform::startDetached(program, {"600"}, QString(), {}, &pid, &error));

        // False when the listing fails as well as when the pid is not in it; the entry is written
        // only on a match.
        auto entryOf = [](qint64 wanted, LdProcessEntry* found) {
            QList<LdProcessEntry> all;
            int listError = -1;
            if (!LdPlatform::listProcesses(all, &listError))
                return false;
            for (const LdProcessEntry& e : all) {
                if (e.pid == wanted) {
                    *found = e;
                    return true;
                }
            }
            return false;
        };
        LdProcessEntry entry;
        QTRY_VERIFY_WITH_TIMEOUT(entryOf(pid, &entry) && entry.exePath == program, 10000);
        QCOMPARE(entry.error, 0);
        QCOMPARE(entry.ppid, qint64(QCoreApplication::applicationPid()));
        // This process is listed too, with its own executable.
        LdProcessEntry self;
        QVERIFY(entryOf(QCoreApplication::applicationPid(), &self));
        QCOMPARE(self.exePath, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());

        QVERIFY(LdPlatform::killProcess(pid, &error));
        // The kill takes effect some time after the call. Waiting for the zombie state makes sure
        // that the checks below meet a process that still has a /proc entry and yet must not be
        // listed.
        QTRY_COMPARE_WITH_TIMEOUT(statFields(pid).value(0), QByteArray("Z"), 10000);
        QVERIFY(!entryOf(pid, &entry));
        QList<LdProcessEntry> byName;
        // Finding nobody counts as success with an empty list, not as an error.
        QVERIFY(LdPlatform::findProcessesByName("Long Program Name.bin", byName, &error));
        QVERIFY(byName.isEmpty());
    }

    // A start from a process whose other threads allocate all the time must not hang.
    void startsWhileOtherThreadsAllocate()
    {
        std::atomic_bool stop{false};
        std::vector<std::unique_ptr<QThread>> threads;
        // A child forked while another thread holds the allocator's lock gets a copy of that lock
        // with no one to release it. If it allocated before running the new program, it would wait
        // forever.
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back(QThread::create([&stop]() {
                while (!stop.load()) {
                    std::vector<std::unique_ptr<char[]>> blocks;
                    // Block sizes run from 64 to 64 + 63 * 97 = 6175 bytes, so the threads ask the
                    // allocator for many different sizes.
                    for (int n = 0; n < 64; ++n)
                        blocks.emplace_back(new char[size_t(64 + n * 97)]);
                }
            }));
            threads.back()->start();
        }
        int started = 0;
        for (int i = 0; i < 100; ++i) {
            qint64 pid = 0;
            int error = 0;
            started += LdPlatform::startDetached("/bin/true", {}, QString(), {}, &pid, &error) ? 1 : 0;
        }
        // The threads refer to this local flag, so they are told to stop and waited for before the
        // function returns.
        stop.store(true);
        for (auto& t : threads)
            QVERIFY(t->wait(10000));
        QCOMPARE(started, 100);
    }
};

QTEST_GUILESS_MAIN(TestPlatformProcess)
#include "tst_platformprocess.moc"
