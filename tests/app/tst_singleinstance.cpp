/*
 * Checks how LdSingleInstance objects sharing one key and one folder settle on a single owner, and
 * how the others ask that owner to come forward. In the usual path the first object acquires, a
 * second is refused with Running, and its notifyRunning() has to surface as raiseRequested on the
 * owner. All these objects live in one process, so the owner can answer only while this thread
 * runs its event loop; where an answer is expected, the blocking call moves to a helper thread.
 * Other tests plant or alter the lock and socket files by hand to play a crashed owner or another
 * lock holder.
 */
#include "Platform/LdSingleInstance.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <sys/un.h>
#include <thread>

namespace {
// Becomes the name of the lock file with ".lock" appended, so it may hold only characters that are
// valid in a file name.
const char* const kKey = "McYovfhen-6200032N-8016-0W4U-158K-0WI846T70W71";

// The 200 ms idle limit keeps badRequestsAreDropped quick: a client that never finishes its line
// is cut off well within the 5 s that test waits.
LdSingleInstance::Options optionsIn(const QString& folder)
{
    LdSingleInstance::Options options;
    options.folder = folder;
    options.clientIdleMs = 200;
    return options;
}

// notifyRunning blocks; the owner needs this thread's event loop to answer.
bool notifyFromAnotherThread(LdSingleInstance& second)
{
    // Only done is polled across threads. answered can stay a plain bool because it is written
    // before done and read after join().
    std::atomic_bool done{false};
    bool answered = false;
    std::thread thread([&]() {
        answered = second.notifyRunning();
        done = true;
    });
    QElapsedTimer bound;
    bound.start();
    // The 10 s bound ends the event pumping only; join() still waits until notifyRunning() itself
    // has returned.
    while (!done && bound.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    thread.join();
    return answered;
}

// Reads the first line, where the lock file keeps its owner's process id. An unreadable file gives
// -1 and a line that is not a number gives 0, so neither can be taken for this process.
qint64 pidOfLockFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readLine().trimmed().toLongLong();
}
} // namespace

// Each test declares its temporary folder before the instances in it. C++ destroys locals in
// reverse order, so the instances let go of their files before the folder is removed.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void firstOwnsSecondIsRefused()
    {
        QTemporaryDir dir;
        LdSingleInstance first(kKey, optionsIn(dir.path()));
        QCOMPARE(first.acquire(), LdSingleInstance::Result::Acquired);
        QVERIFY(first.isOwner());
        QCOMPARE(QFileInfo(first.lockFilePath()).fileName(), QString(kKey) + ".lock");
        QCOMPARE(pidOfLockFile(first.lockFilePath()), QCoreApplication::applicationPid());

        // Both objects belong to the same process and so have the same pid; the refusal must not
        // depend on the pids being different.
        LdSingleInstance second(kKey, optionsIn(dir.path()));
        QCOMPARE(second.acquire(), LdSingleInstance::Result::Running);
        QVERIFY(!second.isOwner());
        // A repeated acquire by the owner changes nothing.
        QCOMPARE(first.acquire(), LdSingleInstance::Result::Acquired);
    }

    // A launcher of an earlier version locks with Qt's lock file: it finds the owner alive in the
    // file, and takes the file once the owner has let it go.
    void earlierLauncherSeesTheOwner()
    {
        QTemporaryDir dir;
        LdSingleInstance first(kKey, optionsIn(dir.path()));
        QCOMPARE(first.acquire(), LdSingleInstance::Result::Acquired);
        {
            QLockFile earlier(first.lockFilePath());
            // With a stale time of 0 age is no reason to break the lock, which leaves the process
            // named in the file as the only test.
            earlier.setStaleLockTime(0);
            QVERIFY(!earlier.tryLock(0));
            // LockFailedError means that somebody else holds the lock; a folder that cannot be
            // written would give a different error.
            QCOMPARE(earlier.error(), QLockFile::LockFailedError);
        }
        // The refused QLockFile has been destroyed by now, and it must not have taken the owner's
        // file with it.
        QVERIFY(QFile::exists(first.lockFilePath()));
        first.release();
        QLockFile earlier(first.lockFilePath());
        QVERIFY(earlier.tryLock(0));
        // And while it holds it, this version finds the instance running.
        LdSingleInstance second(kKey, optionsIn(dir.path()));
        QCOMPARE(second.acquire(), LdSingleInstance::Result::Running);
        earlier.unlock();
        // The same object may ask again after a refusal: Running is an answer for that moment, not
        // a lasting state.
        QCOMPARE(second.acquire(), LdSingleInstance::Result::Acquired);
    }

    void secondStartRaisesTheOwner()
    {
        QTemporaryDir dir;
        LdSingleInstance first(kKey, optionsIn(dir.path()));
        QCOMPARE(first.acquire(), LdSingleInstance::Result::Acquired);
        QSignalSpy raised(&first, &LdSingleInstance::raiseRequested);
        LdSingleInstance second(kKey, optionsIn(dir.path()));
        QCOMPARE(second.acquire(), LdSingleInstance::Result::Running);
        QVERIFY(notifyFromAnotherThread(second));
        // Compared without waiting, so the owner must have emitted the signal by the time the
        // helper returns with the answer.
        QCOMPARE(raised.count(), 1);
        QVERIFY(notifyFromAnotherThread(second));
        QCOMPARE(raised.count(), 2);
    }

    void requestWhileOwnerIsBusyArrivesLater()
    {
        // The owner's thread does not answer in time (it is still starting up); the request still
        // reaches it once its event loop runs.
        QTemporaryDir dir;
        LdSingleInstance first(kKey, optionsIn(dir.path()));
        QCOMPARE(first.acquire(), LdSingleInstance::Result::Acquired);
        QSignalSpy raised(&first, &LdSingleInstance::raiseRequested);
        LdSingleInstance::Options options = optionsIn(dir.path());
        options.answerWaitMs = 50;
        LdSingleInstance second(kKey, options);
        // Called directly on the owner's thread, which blocks its event loop for the 50 ms. False
        // therefore means that no answer came in time, not that the request was lost.
        QVERIFY(!second.notifyRunning());
        QVERIFY(raised.wait(5000));
    }

    void releaseFreesLockAndSocket()
    {
        QTemporaryDir dir;
        LdSingleInstance first(kKey, optionsIn(dir.path()));
        QCOMPARE(first.acquire(), LdSingleInstance::Result::Acquired);
        QVERIFY(QFile::exists(first.serverPath()));
        first.release();
        QVERIFY(!first.isOwner());
        // Both paths can still be asked for after release(); they do not depend on owning the
        // lock.
        QVERIFY(!QFile::exists(first.lockFilePath()));
        QVERIFY(!QFile::exists(first.serverPath()));

        LdSingleInstance next(kKey, optionsIn(dir.path()));
        QCOMPARE(next.acquire(), LdSingleInstance::Result::Acquired);
        // The one that let go is now the later start.
        QCOMPARE(first.acquire(), LdSingleInstance::Result::Running);
        QSignalSpy raised(&next, &LdSingleInstance::raiseRequested);
        // The former owner now acts as the sender, so an object's role follows its last acquire()
        // and is not fixed for life.
        QVERIFY(notifyFromAnotherThread(first));
        QCOMPARE(raised.count(), 1);
    }

    void lockOfDeadOwnerIsTakenOver()
    {
        QTemporaryDir dir;
        // A pid that surely ran and surely ended.
        QProcess gone;
        gone.start("true", QStringList());
        QVERIFY(gone.waitForFinished(10000));
        const qint64 deadPid = gone.processId() ? gone.processId() : 0;
        // The paths are known before acquire(), which lets the test put leftovers exactly where
        // this object will look.
        LdSingleInstance probe(kKey, optionsIn(dir.path()));
        QFile lock(probe.lockFilePath());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // Follows the layout of QLockFile: process id, application name, host name. The host must
        // be the local one, since a process id can only be checked on its own machine.
        lock.write(QByteArray::number(deadPid ? deadPid : 999999) + "\nportal\n" +
                   QHostInfo::localHostName().toUtf8() + "\n");
        lock.close();
        // The crashed owner's socket file is still there too.
        QFile socketLeft(probe.serverPath());
        // A plain file is enough to block the path. A Unix socket cannot be bound to a name that
        // exists, so this leftover has to give way before the raise below can arrive.
        QVERIFY(socketLeft.open(QIODevice::WriteOnly));
        socketLeft.close();

        QCOMPARE(probe.acquire(), LdSingleInstance::Result::Acquired);
        QCOMPARE(pidOfLockFile(probe.lockFilePath()), QCoreApplication::applicationPid());
        QSignalSpy raised(&probe, &LdSingleInstance::raiseRequested);
        LdSingleInstance later(kKey, optionsIn(dir.path()));
        QCOMPARE(later.acquire(), LdSingleInstance::Result::Running);
        QVERIFY(notifyFromAnotherThread(later));
        QCOMPARE(raised.count(), 1);
    }

    void oldLockOfLiveOwnerHolds()
    {
        // A launcher runs for days: the age of its lock never makes it stale.
        QTemporaryDir dir;
        LdSingleInstance first(kKey, optionsIn(dir.path()));
        QCOMPARE(first.acquire(), LdSingleInstance::Result::Acquired);
        QFile lock(first.lockFilePath());
        // ReadWrite keeps the content. WriteOnly would truncate the file and wipe the owner's
        // process id, and the test would no longer be about age.
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(
            lock.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        lock.close();
        LdSingleInstance second(kKey, optionsIn(dir.path()));
        QCOMPARE(second.acquire(), LdSingleInstance::Result::Running);
        QVERIFY(first.isOwner());
    }

    void badRequestsAreDropped_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("unknown word") << QByteArray("restart\n");
        // Nothing here marks the request as complete, so the idle limit has to end the connection.
        QTest::newRow("raise without end of line") << QByteArray("raise");
        QTest::newRow("oversized line") << QByteArray(LdSingleInstance::kMaxRequestBytes * 4, 'r');
        // A complete line that begins with a known word: the match must cover the whole line, not
        // its start.
        QTest::newRow("raise with suffix") << QByteArray("raise now\n");
    }

    void badRequestsAreDropped()
    {
        QFETCH(QByteArray, request);
        QTemporaryDir dir;
        LdSingleInstance first(kKey, optionsIn(dir.path()));
        QCOMPARE(first.acquire(), LdSingleInstance::Result::Acquired);
        QSignalSpy raised(&first, &LdSingleInstance::raiseRequested);
        QLocalSocket client;
        client.connectToServer(first.serverPath());
        // The system completes the connection from the listen queue, so this succeeds before the
        // owner's event loop has run.
        QVERIFY(client.waitForConnected(5000));
        client.write(request);
        QVERIFY(client.waitForBytesWritten(5000));
        // The owner hangs up on it, at the latest after the idle limit.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(raised.count(), 0);
        // Bytes received before the hang-up stay readable after it, so an "ok" sent by mistake
        // would show here.
        QVERIFY(!client.readAll().contains("ok"));
    }

    void nobodyListeningGivesUp()
    {
        QTemporaryDir dir;
        LdSingleInstance::Options options = optionsIn(dir.path());
        options.connectWaitMs = 100;
        LdSingleInstance second(kKey, options);
        // Nobody has acquired in this fresh folder, so there is no socket to reach and the call
        // must give up by itself.
        QVERIFY(!second.notifyRunning());
    }

    void noFolderMeansUnguarded()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A folder cannot be created below a plain file, whatever rights the user has, so this
        // fails for root too. The result must be Unavailable, which a caller can tell apart from
        // Running.
        LdSingleInstance instance(kKey, optionsIn(dir.filePath("file/run")));
        QCOMPARE(instance.acquire(), LdSingleInstance::Result::Unavailable);
        QVERIFY(!instance.isOwner());
    }

    void deepFolderUsesShortSocketPath()
    {
        QTemporaryDir dir;
        // The two names and their slashes add 122 characters to the temporary path, more than the
        // 108 bytes sun_path has on Linux.
        const QString deep = dir.path() + "/" + QString(60, 'd') + "/" + QString(60, 'e');
        LdSingleInstance first(kKey, optionsIn(deep));
        // The limit counts bytes in the file system's encoding, not characters, and the strict
        // comparison leaves room for the closing zero.
        QVERIFY(QFile::encodeName(first.serverPath()).size() < int(sizeof(sockaddr_un::sun_path)));
        QCOMPARE(first.acquire(), LdSingleInstance::Result::Acquired);
        QSignalSpy raised(&first, &LdSingleInstance::raiseRequested);
        LdSingleInstance second(kKey, optionsIn(deep));
        // The short path must come out the same for the same key and folder, or a later start
        // would never find the owner.
        QCOMPARE(second.serverPath(), first.serverPath());
        QCOMPARE(second.acquire(), LdSingleInstance::Result::Running);
        QVERIFY(notifyFromAnotherThread(second));
        QCOMPARE(raised.count(), 1);
        // Another folder with the same key gets another socket.
        LdSingleInstance elsewhere(kKey, optionsIn(deep + "x"));
        QVERIFY(elsewhere.serverPath() != first.serverPath());
    }
};

// Creates a QCoreApplication, which supplies the event loop and process id used above without
// needing a display.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
