// The list of game worker threads a quitting launcher stops: which threads it asks, the bounded
// wait, and the move thread's answer to an interruption (the rest of its list stays for the next
// check, no signal).
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "System/LdSystem.h"
#include "Thread/LdGameFileMoveThreadV2.h"
#include "Thread/LdGameWorkerRegistry.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {
// Runs until stopped through its registration's stop, or until released when it ignores stops.
class Worker : public QThread
{
public:
    explicit Worker(bool obeys) : m_bObeys(obeys) {}
    ~Worker() override
    {
        release();
        wait();
    }

    void release() { m_bReleased = true; }
    int stops() const { return m_nStops.load(); }
    // The run saw its interruption requested as it ended.
    bool endedInterrupted() const { return m_bEndedInterrupted.load(); }

protected:
    void run() override
    {
        while (!m_bReleased.load() && !(m_bObeys && m_bStopped.load()))
            QThread::msleep(1);
        m_bEndedInterrupted = isInterruptionRequested();
    }

private:
    const bool m_bObeys;
    std::atomic_bool m_bStopped{false};
    std::atomic_bool m_bReleased{false};
    std::atomic_int m_nStops{0};
    std::atomic_bool m_bEndedInterrupted{false};
    LdGameWorkerRegistry::Registration m_registration{this, [this] {
                                                          ++m_nStops;
                                                          m_bStopped = true;
                                                      }};
};

bool writeAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}
} // namespace

class TestGameWorkerRegistry : public QObject
{
    Q_OBJECT

private slots:
    void stopsOnlyRunningThreads()
    {
        Worker running(true);
        Worker idle(true);
        running.start();
        QTRY_COMPARE(LdGameWorkerRegistry::runningCount(), 1);
        QVERIFY(LdGameWorkerRegistry::stopAll(10000));
        QVERIFY(running.isFinished());
        QVERIFY(running.endedInterrupted());
        QCOMPARE(running.stops(), 1);
        QCOMPARE(idle.stops(), 0);
        QCOMPARE(LdGameWorkerRegistry::runningCount(), 0);
        // Nothing left to stop.
        QVERIFY(LdGameWorkerRegistry::stopAll(0));
        QCOMPARE(running.stops(), 1);
    }

    void waitIsBounded()
    {
        Worker stubborn(false);
        Worker obedient(true);
        stubborn.start();
        obedient.start();
        QTRY_COMPARE(LdGameWorkerRegistry::runningCount(), 2);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!LdGameWorkerRegistry::stopAll(300));
        QVERIFY(clock.elapsed() >= 290);
        QCOMPARE(stubborn.stops(), 1);
        QVERIFY(stubborn.isRunning());
        QVERIFY(obedient.wait(10000));
        stubborn.release();
        QVERIFY(stubborn.wait(10000));
        QCOMPARE(LdGameWorkerRegistry::runningCount(), 0);
    }

    void aDestroyedThreadLeavesTheList()
    {
        {
            Worker gone(true);
            gone.start();
            QTRY_COMPARE(LdGameWorkerRegistry::runningCount(), 1);
        }
        QCOMPARE(LdGameWorkerRegistry::runningCount(), 0);
        QVERIFY(LdGameWorkerRegistry::stopAll(0));
    }

    // An interrupted move ends after the current file without a signal; what it did not take
    // stays on the list for the next pass.
    void moveEndsOnInterruption()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString install = dir.filePath("install");
        LdGameFileManager::instance()->setInstallDirectory(install);
        const QString staging = LdSystem::instance()->getGameDirectoryPath();
        // A folder the install folder has already: its files are moved one by one.
        QVERIFY(QDir().mkpath(install + "/Data"));
        LdChunkDownloadManager engine;
        LdGameFileDataManager store(&engine);
        for (int i = 0; i < 30; ++i) {
            const QString dest = QString("/Data/f%1.bin").arg(i);
            QVERIFY(writeAll(staging + dest, QByteArray::number(i)));
            store.addFileToMoveModel(staging, dest, 1, false);
        }
        LdGameFileMoveThreadV2 thread(0, &store);
        QCOMPARE(thread.setBasePath(install), 0);
        std::atomic_int moved{0};
        thread.setAfterMoveForTest([&](int count) {
            moved = count;
            if (count != 5)
                return;
            const QDeadlineTimer guard(60000);
            while (!QThread::currentThread()->isInterruptionRequested() && !guard.hasExpired())
                QThread::msleep(1);
        });
        QSignalSpy succeeded(&thread, &LdGameFileMoveThreadV2::SignalMoveSucceed);
        QSignalSpy failed(&thread, &LdGameFileMoveThreadV2::SignalMoveErrorOccurred);
        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(moved.load(), 5, 20000);
        QVERIFY(LdGameWorkerRegistry::stopAll(10000));
        QVERIFY(thread.isFinished());
        QCoreApplication::processEvents();
        QCOMPARE(moved.load(), 5);
        QCOMPARE(succeeded.count() + failed.count(), 0);
        QCOMPARE(store.getFileToMoveModelCount(), 25);
        QCOMPARE(QDir(install + "/Data").entryList(QDir::Files).size(), 5);
        // The staging folder stays with the rest.
        QCOMPARE(QDir(staging + "/Data").entryList(QDir::Files).size(), 25);
    }
};

QTEST_GUILESS_MAIN(TestGameWorkerRegistry)
#include "tst_gameworkerregistry.moc"
