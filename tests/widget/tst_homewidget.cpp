#include "App/LdAppManager.h"
#include "File/LdFilePreference.h"
#include "LdTestEventSink.h"
#include "System/LdAppInfo.h"
#include "System/LdlanguageManager.h"
#include "Utils/LdCommonUtil.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Setting/LdSettingDialog.h"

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

    // Last: it ends the event loop the way the launcher quits, which no later test could undo.
    void closeWithExitChoiceReportsAndQuits()
    {
        LdAppManager::instance()->setExitOnClose(true);
        LdAppInfo::instance()->setStartTick(LdCommonUtil::tickCount() - 5000);
        LdHomeWidget window;
        window.show();
        LdTestEventSink sink;
        QEventLoop loop;
        QTimer::singleShot(0, &window, [&window]() { clickClose(window); });
        QTimer::singleShot(10000, &loop, [&loop]() { loop.exit(7); });
        QCOMPARE(loop.exec(), 0);
        QVERIFY(!window.isVisible());
        QVERIFY(sink.waitForEvent(10043));
        QCOMPARE(sink.last(10043).eventName(), QString("starter_exit"));
        bool ok = false;
        const qint64 duration = sink.last(10043).property("duration").toLongLong(&ok);
        QVERIFY(ok);
        QVERIFY(duration >= 5000 && duration < 5000 + 600000);
    }
};

QTEST_MAIN(TestHomeWidget)
#include "tst_homewidget.moc"
