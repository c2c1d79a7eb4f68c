// A Download click before the game index is in waits for a read of its own, on the check panel: a
// read begun before the click that fails meanwhile (its failure is reported like any other) leaves
// the wait alone, and the wait's own read, once in, starts the check. The real main window against
// loopback services, in a process of its own whose first read of the index is still out.
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "Thread/LdGameFileCheckThread.h"
#include "UiState/LdDownRunState.h"
#include "UiState/LdUIManager.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/LdDownHomeWidget.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class TestDownHomeWait : public QObject
{
    Q_OBJECT

private:
    LdTestLoopbackServices m_services;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        LdGameStartManager::createInstance(nullptr);
    }

    void cleanupTestCase() { LdGameRequestManager::instance()->stopRequests(); }

    void earlierReadsFailureKeepsTheWait()
    {
        const QString index = LdTestLoopbackServices::gameIndexPath();
        // The window's first read fails, late.
        LdTestHttpFault slowFailure;
        slowFailure.status = 500;
        slowFailure.stallBeforeHeadersMs = 1500;
        m_services.server.setFault(index, slowFailure);
        int outcomes = 0;
        bool failed = false;
        const QMetaObject::Connection watch =
            connect(LdGameRequestManager::instance(), &LdGameRequestManager::requestCDNSytle, this,
                    [&](LdGameRequestManager::LdSytle style) {
                        ++outcomes;
                        failed = failed || style == LdGameRequestManager::ErrorGameList;
                    });
        LdTestModalAnswerer answers;
        LdHomeWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* page = window.getHomeMainWidget()->page<LdDownHomeWidget>();
        LdStartDownloadGame* start = page->startDownloadPanel();
        QTRY_VERIFY(start->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(m_services.server.requestsFor(index).size(), 1, 20000);
        QCOMPARE(outcomes, 0);

        // The reads from now on answer well, later than the first one fails.
        LdTestHttpFault late;
        late.stallBeforeHeadersMs = 4000;
        m_services.server.setFault(index, late);
        QTemporaryDir install;
        start->findChild<QLineEdit*>("installDirEdit")->setText(install.path() + "/Glimmer Reach Game");
        QTest::mouseClick(start->findChild<QPushButton*>("downloadButton"), Qt::LeftButton);
        QCOMPARE(page->runState().state(), LdDownRunState::Checking);
        QVERIFY(page->runState().isWaitingForLists());
        QVERIFY(reinterpret_cast<QWidget*>(page->checkPanel())->isVisible());

        // The first read's failure comes: the wait goes on, nothing is said.
        QTRY_VERIFY_WITH_TIMEOUT(failed, 20000);
        QCOMPARE(page->runState().state(), LdDownRunState::Checking);
        QVERIFY(page->runState().isWaitingForLists());
        QVERIFY(answers.answered().isEmpty());
        // The wait's own read brings the lists: the check starts.
        QTRY_VERIFY_WITH_TIMEOUT(!page->runState().isWaitingForLists(), 30000);
        QVERIFY(page->runState().state() != LdDownRunState::Idle);
        QVERIFY(answers.answered().isEmpty());
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));

        // Ended here: the download cancelled, or the install let end.
        QPushButton* cancel = page->downloadPanel()->findChild<QPushButton*>("cancelButton");
        QTRY_VERIFY_WITH_TIMEOUT(
            page->runState().state() == LdDownRunState::Done ||
                (page->runState().state() == LdDownRunState::Downloading && cancel->isEnabled()),
            60000);
        if (page->runState().state() == LdDownRunState::Downloading)
            emit page->downloadPanel()->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(page->moveThread() == nullptr && !LdGameFileCheckThread::isCheckRunning() &&
                                     !LdGameDownManager::instance()->isWholeFileRouteBusy(),
                                 60000);
        disconnect(watch);
        m_services.server.clearFault(index);
        LdGameFileManager::instance()->setInstallDirectory(QString());
    }
};

QTEST_MAIN(TestDownHomeWait)
#include "tst_downhomewait.moc"
