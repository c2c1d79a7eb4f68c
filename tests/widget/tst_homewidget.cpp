#include "App/LdAppManager.h"
#include "File/LdFilePreference.h"
#include "LdTestAppHooks.h"
#include "LdTestEventSink.h"
#include "LdTestTick.h"
#include "System/LdAppInfo.h"
#include "System/LdlanguageManager.h"
#include "Utils/LdCommonUtil.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdUIManager.h"
#include "Widget/Setting/LdSettingDialog.h"

#include "Game/LdGameRequestManager.h"
#include "LdTestLoopbackServices.h"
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
    auto* button = window.findChild<QPushButton*>("closeButton");
    QVERIFY(button);
    button->click();
}
} // namespace

class TestHomeWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(m_services.start(), qPrintable(m_services.error)); }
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
        {
            LdHomeWidget window(nullptr);
            QVERIFY(sink.waitForEvents(2));
        }
        const QList<LdTestMessage> events = sink.events();
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(0).eventId(), 10038);
        QCOMPARE(events.at(0).eventName(), "starter_showUI_begin");
        QCOMPARE(events.at(1).eventId(), 10039);
        QCOMPARE(events.at(1).eventName(), "starter_showUI_end");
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

    void retriesOfTheGameIndexBackOff()
    {
        LdHomeWidget window;
        QCOMPARE(window.indexRetryDelayMs(), 1000);
        QList<int> delays;
        for (int i = 0; i < 8; ++i) {
            window.hanlderGameCheckStyle(7);
            delays << window.indexRetryDelayMs();
        }
        QCOMPARE(delays, QList<int>({2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
        for (int success : {0, 1, 4}) {
            window.hanlderGameCheckStyle(7);
            window.hanlderGameCheckStyle(success);
            QCOMPARE(window.indexRetryDelayMs(), 1000);
        }
        // A failure the page does not retry changes nothing.
        window.hanlderGameCheckStyle(9);
        QCOMPARE(window.indexRetryDelayMs(), 1000);
    }

    void retriesOfTheGrayIndexGrowBy5s()
    {
        LdHomeWidget window;
        QList<int> delays;
        for (int i = 0; i < 14; ++i) {
            window.hanlderGameCheckStyle(8);
            delays << window.grayRetryDelayMs();
        }
        QCOMPARE(delays, QList<int>({5000, 10000, 15000, 20000, 25000, 30000, 35000, 40000, 45000, 50000,
                                     55000, 60000, 60000, 60000}));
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

    void registersAsTheMainWindow()
    {
        LdUIManager* ui = LdUIManager::getInstance();
        {
            LdHomeWidget window;
            QCOMPARE(ui->getMainWidget(), &window);
            // No download home page yet: nothing shown, nothing stored.
            ui->setHomeState(0);
            ui->showHomePanel(2);
            QCOMPARE(ui->getHomeState(), 0);
        }
        QCOMPARE(ui->getMainWidget(), nullptr);
    }

private:
    LdTestLoopbackServices m_services;
};

QTEST_MAIN(TestHomeWidget)
#include "tst_homewidget.moc"
