#include "App/LdAppManager.h"
#include "File/LdFilePreference.h"
#include "LdTestAppHooks.h"
#include "LdTestEventSink.h"
#include "LdTestTick.h"
#include "System/LdAppInfo.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdUIManager.h"
#include "Utils/LdCommonUtil.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Setting/LdSettingDialog.h"

#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestLogCursor.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "Update/LdUpdateManager.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/Game/LdStartupGame.h"
#include "Widget/Home/LdDownHomeWidget.h"
#include "Widget/Home/LdExtentdWidget.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeTopBar.h"
#include <QJsonArray>
#include <QPushButton>

#include <QtTest>
#include <QtWidgets>

namespace {
QString changeOf(const LdTestMessage& event, const QString& config)
{
    for (const QJsonValue& entry : event.object.value("changes").toArray()) {
        const QJsonObject object = entry.toObject();
        if (object.value("config").toString() == config)
            return object.value(config + "_after").toString();
    }
    return "<missing>";
}

void clickClose(LdHomeWidget& window)
{
    // Through the getters: on a screen smaller than the design the bar lives in the shrinking view.
    QVERIFY(window.getTopBar());
    QPushButton* button = window.getTopBar()->closeButton();
    QCOMPARE(button->objectName(), QString("closeButton"));
    button->click();
}
} // namespace

class TestHomeWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        // Every window asks for the launcher's version index; an answer ends each request chain.
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        LdGameStartManager::createInstance(nullptr);
    }
    // Windows start requests; none may outlive the test.
    void cleanupTestCase() { LdGameRequestManager::instance()->stopRequests(); }

    void settingStatusReportsTheCurrentChoices_data()
    {
        QTest::addColumn<bool>("exitOnClose");
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<QString>("speedLimit");
        QTest::addColumn<QString>("closeText");
        QTest::addColumn<QString>("speedText");

        QTest::newRow("quit, no autostart, no limit") << true << false << QString() << "quitapp"
                                                      << "0";
        QTest::newRow("tray, autostart, limit") << false << true << "300"
                                                << "minimize"
                                                << "300";
    }

    void settingStatusReportsTheCurrentChoices()
    {
        QFETCH(bool, exitOnClose);
        QFETCH(bool, autoStart);
        QFETCH(QString, speedLimit);
        QFETCH(QString, closeText);
        QFETCH(QString, speedText);
        LdAppManager::instance()->setExitOnClose(exitOnClose);
        LdAppManager::instance()->setAutoStart(autoStart);
        if (speedLimit.isEmpty())
            LdFilePreference::instance()->remove("speedLimit");
        else
            QCOMPARE(LdFilePreference::instance()->update("speedLimit", speedLimit), 0);

        LdTestEventSink sink;
        LdSettingDialog::reportSettingStatus();
        QVERIFY(sink.waitForEvent(10073));
        const LdTestMessage event = sink.last(10073);
        QCOMPARE(event.eventName(), QString("setting_status"));
        QCOMPARE(event.property("is_first_open"), QString("1"));
        QStringList configs;
        for (const QJsonValue& entry : event.object.value("changes").toArray())
            configs << entry.toObject().value("config").toString();
        QCOMPARE(configs,
                 QStringList({"close_maininterface", "autostart", "starter_language", "speedLimit"}));
        QCOMPARE(changeOf(event, "close_maininterface"), closeText);
        QCOMPARE(changeOf(event, "autostart"), QString(autoStart ? "true" : "false"));
        QCOMPARE(changeOf(event, "starter_language"), LdlanguageManager::instance()->currentLanguageCode());
        QCOMPARE(changeOf(event, "speedLimit"), speedText);
        LdAppManager::instance()->setAutoStart(false);
    }

    void constructionIsFramedByItsTwoEvents()
    {
        LdTestEventSink sink;
        // What earlier cases posted may still be on its way: none of it may pass for the first.
        sink.clear();
        {
            LdHomeWidget window(nullptr);
            QVERIFY(sink.waitForEvents(2, 30000));
        }
        // The construction is synchronous, so nothing can come between its two events; what the
        // window's pages report later (a feed's first answer, say) may follow them.
        const QList<LdTestMessage> events = sink.events();
        QVERIFY(events.size() >= 2);
        QCOMPARE(events.at(0).eventId(), 10038);
        QCOMPARE(events.at(0).eventName(), "starter_showUI_begin");
        QCOMPARE(events.at(1).eventId(), 10039);
        QCOMPARE(events.at(1).eventName(), "starter_showUI_end");
        for (int i = 2; i < events.size(); ++i)
            QVERIFY2(events.at(i).eventId() != 10038 && events.at(i).eventId() != 10039,
                     qPrintable(events.at(i).eventName()));
    }

    // The window asks for the game index at once, and the chain goes on to the resource list, both
    // on the loopback server named by "LdConfig.json".
    void firstRequestAsksTheGameIndex()
    {
        const QString index = "/" + LdTestPublisherCdn::indexPath();
        const int before = m_services.server.requestsFor(index).size();
        LdHomeWidget window;
        QTRY_VERIFY_WITH_TIMEOUT(m_services.server.requestsFor(index).size() > before, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_services.server.requestsFor("/cdn/1/resource.json").size() +
                                         m_services.server.requestsFor("/cdn2/1/resource.json").size() >
                                     0,
                                 20000);
        for (const LdTestHttpRequest& request : m_services.server.requests())
            QVERIFY(!request.path.isEmpty());
    }

    // What the first frame does not show comes once it has been painted, exactly once; a window
    // never shown paints nothing and keeps it back.
    void workAfterTheFirstFrame()
    {
        LdHomeWidget window;
        QSignalSpy shown(&window, &LdHomeWidget::firstFrameShown);
        QCoreApplication::processEvents();
        QCOMPARE(shown.count(), 0);
        QVERIFY(!window.hasShownFirstFrame());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(shown.count(), 1);
        QVERIFY(window.hasShownFirstFrame());
        // The first frame itself is the one it always was: the background picture under the bar.
        QVERIFY(window.backgroundLabel()->isVisible());
        QVERIFY(window.getTopBar()->isVisible());
        window.update();
        window.repaint();
        QCoreApplication::processEvents();
        QCOMPARE(shown.count(), 1);
    }

    void restoreBringsBackAMinimisedOrHiddenWindow()
    {
        LdHomeWidget window;
        window.show();
        window.showMinimized();
        QVERIFY(window.isMinimized());
        window.restoreAndRaise();
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());

        window.hide();
        window.restoreAndRaise();
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }

    void closeWithoutExitChoiceKeepsRunning()
    {
        LdAppManager::instance()->setExitOnClose(false);
        LdHomeWidget window;
        window.show();
        LdTestEventSink sink;
        QEventLoop loop;
        QTimer::singleShot(0, &window, [&window]() { clickClose(window); });
        // The loop would end early if the close quit the launcher.
        QTimer::singleShot(1500, &loop, [&loop]() { loop.exit(7); });
        QCOMPARE(loop.exec(), 7);
        QVERIFY(!window.isVisible() || window.isMinimized());
        QCOMPARE(sink.countOf(10043), 0);
        window.restoreAndRaise();
        QVERIFY(window.isVisible() && !window.isMinimized());
    }

    void closeWithExitChoiceReportsAndQuits()
    {
        LdTestTick tick(100000);
        LdTestAppHooks app;
        LdAppManager::instance()->setExitOnClose(true);
        LdAppInfo::instance()->setStartTick(tick.now() - 5000);
        LdHomeWidget window;
        window.show();
        LdTestEventSink sink;
        clickClose(window);
        QVERIFY(!window.isVisible());
        QVERIFY(sink.waitForEvent(10043));
        QCOMPARE(sink.last(10043).eventName(), QString("starter_exit"));
        QCOMPARE(sink.last(10043).property("duration"), QString("5000"));
        // The loop ends a second later, through the application manager.
        QVERIFY(app.quitCodes().isEmpty());
        QVERIFY(app.waitForQuit(10000));
        QCOMPARE(app.quitCodes(), QList<int>{0});
    }

    void versionLabel()
    {
        LdHomeWidget window;
        QLabel* label = window.versionLabel();
        QVERIFY(label);
        QCOMPARE(label->text(), QString("1.7.1.0"));
        QCOMPARE(label->parentWidget(), window.backgroundLabel());
        QCOMPARE(label->font().pixelSize(), 14);
        QCOMPARE(label->size(), QSize(80, 40));
        // Bottom left of the background, text at the bottom left 10 in from the edge.
        QCOMPARE(label->geometry(), QRect(0, window.backgroundLabel()->height() - 40, 80, 40));
        QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignBottom);
        QCOMPARE(label->contentsMargins(), QMargins(10, 0, 0, 10));
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(label->palette().color(group, QPalette::WindowText), QColor(Qt::white));
    }

    void logoTable_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("logo");
        QTest::newRow("zh-Hans") << "zh-Hans"
                                 << ":/ld/home/logo_zh-hans.png";
        QTest::newRow("zh-Hant") << "zh-Hant"
                                 << ":/ld/home/logo_zh-hant_ja.png";
        QTest::newRow("ja") << "ja"
                            << ":/ld/home/logo_zh-hant_ja.png";
        QTest::newRow("ko") << "ko"
                            << ":/ld/home/logo_ko.png";
        for (const char* code : {"en", "fr", "de", "es"})
            QTest::newRow(code) << code << ":/ld/home/logo_en.png";
        QTest::newRow("other") << "ru" << QString();
        QTest::newRow("case matters") << "zh-hans" << QString();
        QTest::newRow("empty") << "" << QString();
    }

    void logoTable()
    {
        QFETCH(QString, language);
        QFETCH(QString, logo);
        QCOMPARE(LdHomeWidget::logoPathForLanguage(language), logo);
        if (!logo.isEmpty())
            QCOMPARE(QPixmap(logo).size(), QSize(260, 132));
    }

    // The logo column shows the logo of the language the launcher runs in.
    void windowShowsTheLogoOfItsLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("logo");
        QTest::newRow("ko") << "ko"
                            << ":/ld/home/logo_ko.png";
        QTest::newRow("ja") << "ja"
                            << ":/ld/home/logo_zh-hant_ja.png";
        QTest::newRow("en") << "en"
                            << ":/ld/home/logo_en.png";
    }

    void windowShowsTheLogoOfItsLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, logo);
        struct Restore
        {
            QString code = LdlanguageManager::instance()->currentLanguageCode();
            ~Restore()
            {
                LdlanguageManager::instance()->setAppLanguage(code);
                LdlanguageManager::instance()->initAndCheckSupportLanguageCode(code);
            }
        } restore;
        // A stored choice wins over the system's language.
        LdlanguageManager::instance()->setAppLanguage(language);
        LdlanguageManager::instance()->initAndCheckSupportLanguageCode(language);
        QCOMPARE(LdlanguageManager::instance()->currentLanguageCode(), language);
        LdHomeWidget window;
        const QPixmap shown = window.getExtentdWidget()->logoLabel()->pixmap();
        QVERIFY(!shown.isNull());
        QCOMPARE(shown.toImage(), QPixmap(logo).toImage());
    }

    // The top bar shows the icon and the game's name, and its buttons reach the window's flows.
    void topBarIsWired()
    {
        LdAppManager::instance()->setExitOnClose(false);
        LdHomeWidget window;
        LdHomeTopBar* topBar = window.getTopBar();
        QVERIFY(topBar);
        QCOMPARE(topBar->titleLabel()->text(), LdAppInfo::instance()->getGameDisplayName());
        QCOMPARE(topBar->iconLabel()->pixmap().toImage(), QPixmap(":/ld/home/icon.png").toImage());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!window.isMinimized());
        topBar->minimizeButton()->click();
        QVERIFY(window.isMinimized());
        window.restoreAndRaise();
        QVERIFY(!window.isMinimized());
    }

    void repairButtonThroughTheWindow()
    {
        LdHomeWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LdHomeTopBar* topBar = window.getTopBar();
        QVERIFY(!topBar->repairButton()->isVisible());
        window.showRepairBtn(true);
        QVERIFY(topBar->repairButton()->isVisible());
        QVERIFY(topBar->fillerLabel()->isVisible());
        QSignalSpy repair(topBar, &LdHomeTopBar::repairTool);
        // Each accepted click asks for a confirmation (tst_homeprompts); declined here.
        LdTestModalAnswerer answers;
        const auto decline = [](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); };
        answers.answerWith(decline);
        answers.answerWith(decline);
        window.clickRepair();
        QCOMPARE(repair.count(), 1);

        // A finished check gives the button back.
        topBar->setRepairBtnEnabled(false);
        window.clickRepair();
        QCOMPARE(repair.count(), 1);
        LdTestLogCursor log;
        emit LdGameFileManager::instance()->checkGameFinished();
        QVERIFY(topBar->repairButton()->isEnabled());
        QCOMPARE(log.count("resume repairBtn"), 1);
        window.clickRepair();
        QCOMPARE(repair.count(), 2);
        QCOMPARE(answers.answered().size(), 2);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        window.showRepairBtn(false);
        QVERIFY(!topBar->repairButton()->isVisible());
        QVERIFY(!topBar->fillerLabel()->isVisible());
    }

    // Every game exit reads the launcher's version index once, without retry, whatever the answer.
    void gameExitReadsTheVersionIndexOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("answered") << 0;
        QTest::newRow("server error") << 500;
    }

    void gameExitReadsTheVersionIndexOnce()
    {
        QFETCH(int, status);
        const QString path = LdTestLoopbackServices::kLauncherIndexPath;
        LdUpdateManager* update = LdUpdateManager::instance();
        QTRY_VERIFY_WITH_TIMEOUT(!update->isChecking(), 20000);
        const int before = m_services.server.requestsFor(path).size();
        LdHomeWidget window;
        // The window's own request, with retry on.
        QTRY_COMPARE_WITH_TIMEOUT(m_services.server.requestsFor(path).size(), before + 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!update->isChecking(), 20000);

        if (status != 0) {
            LdTestHttpFault fault;
            fault.status = status;
            m_services.server.setFault(path, fault);
        }
        emit LdGameStartManager::instance()->SignalGameExit();
        QTRY_COMPARE_WITH_TIMEOUT(m_services.server.requestsFor(path).size(), before + 2, 20000);
        // Checking ends with the answer; a retry would keep it on until the next request.
        QTRY_VERIFY_WITH_TIMEOUT(!update->isChecking(), 20000);
        QCOMPARE(m_services.server.requestsFor(path).size(), before + 2);
        m_services.server.clearFault(path);
    }

    void minimizeToTrayAndBack()
    {
        // With a tray to come back from; without one the window is minimised (tst_homeprompts).
        LdHomeWidget::setTrayAvailableForTest(1);
        struct Restore
        {
            ~Restore() { LdHomeWidget::setTrayAvailableForTest(-1); }
        } restore;
        LdHomeWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.minimizeHomeWidget(true);
        QVERIFY(!window.isVisible());
        // No taskbar entry while hidden.
        QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        window.minimizeHomeWidget(true);
        QVERIFY(!window.isVisible());
        window.minimizeHomeWidget(false);
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Window);
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);

        // A later start brings back a window hidden to the tray, as a window again.
        window.minimizeHomeWidget(true);
        window.restoreAndRaise();
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Window);
    }

    // The process-wide single instance's raise request reaches the window.
    void raiseRequestReachesTheWindow()
    {
        LdHomeWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.showMinimized();
        QVERIFY(window.isMinimized());
        emit LdAppManager::instance()->raiseRequested();
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        window.minimizeHomeWidget(true);
        emit LdAppManager::instance()->raiseRequested();
        QVERIFY(window.isVisible());
    }

    // Without a system tray (as here) there is no tray icon, and hiding it does nothing.
    void noTrayWithoutASystemTray()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        LdHomeWidget window;
        QCOMPARE(window.trayIcon(), nullptr);
        window.hideTrayIcon();
    }

    void registersAsTheMainWindow()
    {
        LdUIManager* ui = LdUIManager::getInstance();
        {
            LdHomeWidget window;
            QCOMPARE(ui->getMainWidget(), &window);
            // The download home page shows the panel, then the state is stored.
            ui->setHomeState(0);
            ui->showHomePanel(2);
            QCOMPARE(ui->getHomeState(), 2);
            LdDownHomeWidget* page = window.getHomeMainWidget()->page<LdDownHomeWidget>();
            QVERIFY(page);
            QVERIFY(!page->startupPanel()->isHidden());
            QVERIFY(page->startDownloadPanel()->isHidden());
        }
        QCOMPARE(ui->getMainWidget(), nullptr);
    }

private:
    LdTestLoopbackServices m_services;
};

QTEST_MAIN(TestHomeWidget)
#include "tst_homewidget.moc"
