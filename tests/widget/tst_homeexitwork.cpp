// A confirmed exit while the game's files are being moved into the install folder: the move is
// interrupted and waited for before the window and its threads go (no thread is destroyed while it
// runs), the launcher ends with code 0, and the next check finds what was cut and the next move
// completes the install.
#include "App/LdAppManager.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestAppHooks.h"
#include "LdTestEventSink.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "LdTestRelease.h"
#include "LdTestRunState.h"
#include "System/LdSystem.h"
#include "Thread/LdGameFileMoveThreadV2.h"
#include "Thread/LdGameWorkerRegistry.h"
#include "UiState/LdUIManager.h"
#include "Widget/AlertDlg/LdAlertDialog.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {
constexpr int kFileCount = 400;
constexpr int kMovedBeforeExit = 40;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below folder (relative path -> bytes), leaving out the top-level names in skip.
QMap<QString, QByteArray> filesBelow(const QString& folder, const QStringList& skip = {})
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (!skip.contains(relative.section('/', 0, 0)))
            files.insert(relative, readAll(path));
    }
    return files;
}

QMap<QString, QByteArray> releaseFiles(const LdTestRelease& release)
{
    QMap<QString, QByteArray> files;
    for (const LdTestReleaseFile& file : release.files)
        files.insert(file.dest.mid(1), release.fileBytes(file));
    return files;
}
} // namespace

class TestHomeExitWork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        LdGameStartManager::createInstance(nullptr);
    }

    void cleanupTestCase() { LdGameRequestManager::instance()->stopRequests(); }

    void exitDuringMove()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LdTestRelease release;
        release.version = "9.0.0";
        release.root = dir.filePath("cdn");
        for (int i = 0; i < kFileCount; ++i)
            release.files.append(
                {QString("/Data/part%1/file%2.bin").arg(i % 8).arg(i), 1500 + 13 * i, quint32(i + 1), {}});
        QString error;
        QVERIFY2(release.write(&error), qPrintable(error));

        // The game data of this release, on objects of the test's own.
        QDir().mkpath(dir.filePath("cache"));
        LdChunkDownloadManager engine;
        QString root = dir.filePath("cache");
        engine.Init(root, false, 5);
        LdGameFileDataManager store(&engine);
        QCOMPARE(store.setConfigJsonData(
                     QString::fromUtf8(LdTestRelease::indexJson(release, {"http://127.0.0.1:9/"}))),
                 0);
        QCOMPARE(store.setFilesJsonData(QString::fromUtf8(release.resourceJson), false), 0);
        const QString install = dir.filePath("install");
        LdGameFileManager::instance()->setInstallDirectory(install);
        const QString staging = LdSystem::instance()->getGameDirectoryPath();
        QVERIFY(staging.startsWith(install + "/"));

        // Everything downloaded and staged; the check puts all of it on the move list.
        for (const LdTestReleaseFile& file : release.files) {
            const QString path = staging + file.dest;
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(QFile::copy(release.filePath(file.dest), path));
        }
        // The install folder has the game's folders already (an update): the files move one by one,
        // not in one rename of their folder.
        for (int i = 0; i < 8; ++i)
            QVERIFY(QDir().mkpath(QString("%1/Data/part%2").arg(install).arg(i)));
        QSignalSpy checked(LdGameFileManager::instance(), &LdGameFileManager::checkGameFilesResult);
        QCOMPARE(store.checkGameFileModes(true, LdGameFileDataManager::LD_GAME_CHECK_FROM_START), 0);
        QVERIFY(checked.wait(60000) || !checked.isEmpty());
        QCOMPARE(checked.first().at(0).toBool(), false);
        QCOMPARE(store.getFileToMoveModelCount(), kFileCount);

        LdTestAppHooks app;
        LdAppManager::instance()->setExitOnClose(true);
        auto* window = new LdHomeWidget;
        window->show();
        // The download home page owns its move thread: a child of the window.
        auto* move = new LdGameFileMoveThreadV2(LdGameFileDataManager::LD_GAME_CHECK_FROM_START, &store);
        move->setParent(window);
        QCOMPARE(move->setBasePath(install), 0);
        std::atomic_int moved{0};
        std::atomic_bool held{false};
        move->setAfterMoveForTest([&](int count) {
            moved = count;
            if (count != kMovedBeforeExit)
                return;
            // The move goes on only when told to stop (bounded so that a missing stop fails the test
            // rather than hanging it).
            held = true;
            const QDeadlineTimer guard(60000);
            while (!QThread::currentThread()->isInterruptionRequested() && !guard.hasExpired())
                QThread::msleep(2);
        });
        move->start();
        QTRY_VERIFY_WITH_TIMEOUT(held.load(), 60000);
        // The page's run is the move (the page's tests bring it there by its own roads).
        LdTestRunState::publish(LdDownRunState::Moving);
        QCOMPARE(LdUIManager::getInstance()->getGameStatus(), int(LdUIManager::GameMoving));

        LdTestEventSink sink;
        LdTestModalAnswerer answers;
        QString prompt;
        answers.answerWith([&](QWidget* modal) {
            auto* alert = qobject_cast<LdAlertDialog*>(modal);
            QVERIFY(alert);
            prompt = alert->message();
            QPushButton* exit = alert->findChild<QPushButton*>("exitButton");
            QTest::mouseClick(exit, Qt::LeftButton, Qt::NoModifier, exit->rect().center());
        });
        QPushButton* close = window->getTopBar()->closeButton();
        QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(prompt, QString("退出启动器会中断游戏安装，是否确认关闭？"));
        QVERIFY(sink.waitForEvent(10049));
        QVERIFY(app.waitForQuit(10000));
        QCOMPARE(app.quitCodes(), QList<int>{0});

        // As at the end of the launcher's event loop: the window goes with its pages' threads.
        const QPointer<QThread> watched(move);
        delete window;
        QVERIFY(watched.isNull());
        QCOMPARE(LdGameWorkerRegistry::runningCount(), 0);
        QCOMPARE(moved.load(), kMovedBeforeExit);
        const QMap<QString, QByteArray> installed =
            filesBelow(install, {"launcherDownload", "launcherPreDownload"});
        QCOMPARE(installed.size(), kMovedBeforeExit);
        // Beside the check's version stamp.
        QCOMPARE(filesBelow(staging, {"download_info.json"}).size(), kFileCount - kMovedBeforeExit);

        // The next start's check finds the moved files installed and the rest staged; the move
        // completes the install.
        checked.clear();
        QCOMPARE(store.checkGameFileModes(true, LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR), 0);
        QVERIFY(checked.wait(60000) || !checked.isEmpty());
        QCOMPARE(checked.first().at(0).toBool(), false);
        QCOMPARE(store.getFileToMoveModelCount(), kFileCount - kMovedBeforeExit);
        LdGameFileMoveThreadV2 again(LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR, &store);
        QCOMPARE(again.setBasePath(install), 0);
        QSignalSpy succeeded(&again, &LdGameFileMoveThreadV2::SignalMoveSucceed);
        again.start();
        QVERIFY(again.wait(60000));
        QTRY_COMPARE(succeeded.count(), 1);
        QCOMPARE(filesBelow(install, {"launcherDownload", "launcherPreDownload"}), releaseFiles(release));
        LdTestRunState::publish(LdDownRunState::Idle);
    }

private:
    LdTestLoopbackServices m_services;
};

QTEST_MAIN(TestHomeExitWork)
#include "tst_homeexitwork.moc"
