// The download home page builds a panel only when it is first needed: the first frame holds the one
// panel it shows. What the services report before a panel exists is not lost: once shown, the panel
// says what it would have said had it been there from the start. Inside the real main window,
// against loopback services; each panel is built once per process, so each case takes its own.
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestEventSink.h"
#include "LdTestLoopbackServices.h"
#include "UiState/LdDownRunState.h"
#include "UiState/LdUIManager.h"
#include "Widget/Common/LdDownloadProgressBar.h"
#include "Widget/Home/Game/LdCheckGameFiles.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/Game/LdStartupGame.h"
#include "Widget/Home/LdDownHomeWidget.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

#include <memory>

class TestDownHomePanels : public QObject
{
    Q_OBJECT

private:
    LdTestLoopbackServices m_services;
    std::unique_ptr<LdTestEventSink> m_sink;
    std::unique_ptr<LdHomeWidget> m_window;

    LdDownHomeWidget* page() const { return m_window->getHomeMainWidget()->page<LdDownHomeWidget>(); }
    LdUIManager* ui() const { return LdUIManager::getInstance(); }

    template <typename Panel> Panel* built() const
    {
        return page()->findChild<Panel*>(QString(), Qt::FindDirectChildrenOnly);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        LdGameStartManager::createInstance(nullptr);
        m_sink = std::make_unique<LdTestEventSink>();
        m_window = std::make_unique<LdHomeWidget>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // No game installed: the page shows where to install it, and nothing else is built.
        auto* start = built<LdStartDownloadGame>();
        QVERIFY(start);
        QVERIFY(start->isVisible());
        QVERIFY(!built<LdStartupGame>());
        QVERIFY(!built<LdDownloadGame>());
        QVERIFY(!built<LdCheckGameFiles>());
        // The game index has been read: the latest version shows.
        auto* version = start->findChild<QLabel*>(QStringLiteral("latestVersionLabel"));
        QVERIFY(version);
        QTRY_VERIFY_WITH_TIMEOUT(!version->text().isEmpty(), 20000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!built<LdStartupGame>());
    }

    void cleanupTestCase()
    {
        m_window.reset();
        LdGameRequestManager::instance()->stopRequests();
    }

    // Index reads report the game button, the notes, the pre-download switch and (during a run)
    // the latest version; the panel, built when the user is first shown it, has them all.
    void startupPanelShowsWhatCameBeforeIt()
    {
        // Not what a panel shows by default: a disabled button and notes.
        const bool buttonEnabled = false;
        const QString notes = QStringLiteral("<p>notes of the update</p>");
        LdGameRequestManager* requests = LdGameRequestManager::instance();
        emit requests->gamePalcardAndShowRepairBtn(notes, false);
        emit requests->resumeStartupBtnStatus(buttonEnabled);
        emit requests->signalPreDownloadCheck(false);
        // An index read during a download gives the panels the latest version.
        LdDownRunState run;
        QVERIFY(run.apply(LdDownRunState::Start, 0));
        QVERIFY(run.apply(LdDownRunState::CheckEnded));
        QVERIFY(run.holdsPanels());
        page()->setRunStateForTest(run);
        page()->hanlderGameCheckStyle(LdGameRequestManager::LdSytle(0));
        page()->setRunStateForTest(LdDownRunState());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!built<LdStartupGame>());

        ui()->showHomePanel(LdUIManager::HomeStartupGame);
        auto* panel = built<LdStartupGame>();
        QVERIFY(panel);
        QTRY_VERIFY(panel->isVisible());
        QVERIFY(!built<LdStartDownloadGame>()->isVisible());
        auto* button = panel->findChild<QPushButton*>(QStringLiteral("gameButton"));
        QVERIFY(button);
        QCOMPARE(button->isEnabled(), buttonEnabled);
        QCOMPARE(button->text(), LdStartupGame::tr("进入游戏"));
        QCOMPARE(panel->versionContent(), notes);
        const QString remote = LdGameFileDataManager::instance()->getRemoteVersion();
        QVERIFY(!remote.isEmpty());
        QCOMPARE(panel->latestVersion(), remote);
        QCOMPARE(panel->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_HIDDEN);
        QVERIFY(panel->findChild<QStackedWidget*>(QStringLiteral("m_PreDownloadWidget"))->isHidden());
        QVERIFY(panel->findChild<QLabel*>(QStringLiteral("m_preDownloadTipLabel"))->isHidden());
    }

    // The title and the progress of a file check reported while another panel shows are on the
    // file-check panel when it comes.
    void checkPanelShowsWhatCameBeforeIt()
    {
        QVERIFY(!built<LdCheckGameFiles>());
        emit LdGameFileDataManager::instance()->showCheckingUpdateTipsSignal(true);
        emit LdGameDownManager::instance()->updateCheckFilesProgressSignal(42.0f);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!built<LdCheckGameFiles>());

        ui()->showHomePanel(LdUIManager::HomeCheckFiles);
        auto* panel = built<LdCheckGameFiles>();
        QVERIFY(panel);
        QTRY_VERIFY(panel->isVisible());
        QVERIFY(panel->titleLabel()->isVisible());
        QCOMPARE(panel->progressBar()->value(), 42.0f);
        ui()->showHomePanel(LdUIManager::HomeStartDownload);
        QTRY_VERIFY(built<LdStartDownloadGame>()->isVisible());
        QVERIFY(!panel->isVisible());
    }

    // However late each is built, the panels keep their order in the column, the tip line last.
    void panelsKeepTheirOrder()
    {
        QLayout* column = page()->layout();
        QWidget* const panels[] = {page()->downloadPanel(), page()->startDownloadPanel(),
                                   page()->startupPanel(), page()->checkPanel(), page()->tipLabel()};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(column->indexOf(panels[i]), i);
    }
};

QTEST_MAIN(TestDownHomePanels)
#include "tst_downhomepanels.moc"
