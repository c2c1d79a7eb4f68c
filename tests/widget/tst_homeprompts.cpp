// The main window's prompts: the exit flow by game status and pre-download state (close button and
// tray), the close choice, the window-system close, the tray and its fall-back, the repair flow
// with its refusals, and the self-update prompt.
#include "App/LdAppManager.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestAppHooks.h"
#include "LdTestEventSink.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "LdTestRunState.h"
#include "LdTestTick.h"
#include "System/LdAppInfo.h"
#include "UiState/LdHomePanelHost.h"
#include "UiState/LdUIManager.h"
#include "Update/LdUpdateManager.h"
#include "Widget/AlertDlg/LdAlertDialog.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/Home/Game/LdCheckGameFiles.h"
#include "Widget/Home/Game/LdStartupGame.h"
#include "Widget/Home/LdDownHomeWidget.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Setting/LdDownloadBottomWidget.h"
#include "Widget/Setting/LdPlacardDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <QtWidgets>

namespace {
const QString kDownloading = QStringLiteral("退出启动器会中断游戏下载，是否确认关闭？");
const QString kInstalling = QStringLiteral("退出启动器会中断游戏安装，是否确认关闭？");
const QString kRepairing = QStringLiteral("正在修复游戏客户端，关闭将打断游戏修复，是否确定关闭？");
const QString kPreDownloading = QStringLiteral("正在预下载新版本，如退出程序将终止预下载，并保存下载进度。");
const QString kRefusedUpdating = QStringLiteral("正在更新游戏客户端，请等待操作完成后重试。");
const QString kRefusedRepairing = QStringLiteral("正在修复游戏客户端，请等待操作完成后重试。");
const QString kQuestion = QStringLiteral("您确定要进行游戏客户端修复吗？");
const QString kExplanation = QStringLiteral(
    "修复前请确认已退出游戏，确定修复后，将对您当前已安装的游戏目录进行扫描和修复，请耐心等待。");
const QString kPreDownloadNote = QStringLiteral("（预下载过程将终止，已下载进度会保存）");

void click(QPushButton* button)
{
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// When the window was last hidden, on a clock of the test's own.
class HideClock : public QObject
{
public:
    HideClock(QWidget* window)
    {
        window->installEventFilter(this);
        m_clock.start();
    }
    qint64 hiddenAt = -1;
    qint64 now() const { return m_clock.elapsed(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            hiddenAt = m_clock.elapsed();
        return false;
    }

private:
    QElapsedTimer m_clock;
};

// The window's request chain has read the game index and resource list into the process-wide store.
bool waitForGameList(QSignalSpy& styles)
{
    return QTest::qWaitFor([&] { return !styles.isEmpty(); }, 30000);
}

// A visible toast whose labels read the title and the text.
bool toastShown(const QString& title, const QString& text)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || !widget->inherits("LdNotifyDlg"))
            continue;
        QStringList labels;
        for (const QLabel* label : widget->findChildren<QLabel*>())
            labels << label->text();
        if (labels.contains(title) && labels.contains(text))
            return true;
    }
    return false;
}
} // namespace

class TestHomePrompts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        LdGameStartManager::createInstance(nullptr);
        QVERIFY(m_install.isValid());
    }

    void init()
    {
        LdUIManager* ui = LdUIManager::getInstance();
        LdTestRunState::publish(LdDownRunState::Idle);
        ui->setPreDownloadState(0);
        ui->setHomeState(0);
        LdAppManager::instance()->setExitOnClose(true);
        LdHomeWidget::setTrayAvailableForTest(0);
        // The version check each window starts must find nothing to offer: an offer left by an
        // earlier case would open a dialog no answer waits for.
        const QJsonObject old{
            {"version", "0.0.0.1"}, {"installer", "pkg/setup.bin"}, {"installerMD5", QString(32, 'a')},
            {"installerSize", 10},  {"changelog", QJsonObject{}},   {"cdnList", QJsonArray{}}};
        QCOMPARE(LdUpdateManager::instance()->addRemoteVersionData(QString::fromUtf8(
                     QJsonDocument(QJsonObject{{"default", old}, {"optional", old}}).toJson())),
                 0);
    }

    void cleanupTestCase()
    {
        LdHomeWidget::setTrayAvailableForTest(-1);
        LdGameRequestManager::instance()->stopRequests();
    }

    // Before any game list is read a repair waits for it on the check panel; when the read fails,
    // the failure alert says so and offers to retry, and cancelling it leaves the game as it was.
    void repairCheckThatCannotStart()
    {
        LdTestHttpFault missing;
        missing.status = 404;
        m_services.server.setFault(LdTestLoopbackServices::gameIndexPath(), missing);
        LdUIManager::getInstance()->setHomeState(2);
        LdHomeWidget window;
        window.show();
        LdDownHomeWidget* page = window.getHomeMainWidget()->page<LdDownHomeWidget>();
        LdTestEventSink sink;
        LdTestModalAnswerer answers;
        answers.clickButton("rightButton");
        QString failure;
        bool checkPanel = false;
        answers.answerWith([&](QWidget* modal) {
            auto* alert = qobject_cast<LdCommonAlert*>(modal);
            QVERIFY(alert);
            failure = alert->title() + "|" + alert->content();
            // Back where the repair began, behind the alert.
            checkPanel = page->checkPanel()->isVisible();
            QVERIFY(alert->findChild<QPushButton*>("leftButton")->isVisibleTo(alert));
            click(alert->findChild<QPushButton*>("leftButton"));
        });
        window.onRepairClicked();
        // The check panel shows at once while the lists are asked for.
        QVERIFY(page->checkPanel()->isVisible());
        QCOMPARE(LdUIManager::getInstance()->getGameStatus(), 4);
        QVERIFY(answers.waitForAnswered(2, 30000));
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(failure, QString("提示|获取游戏资源失败，请检查网络后重试。"));
        QVERIFY(!checkPanel);
        QVERIFY(sink.waitForEvent(10045));
        QCOMPARE(sink.countOf(10046), 0);
        QCOMPARE(LdUIManager::getInstance()->getGameStatus(), 0);
        QCOMPARE(page->runState().state(), LdDownRunState::Idle);
        m_services.server.clearFault(LdTestLoopbackServices::gameIndexPath());
    }

    void exitFlow_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("preDownload");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("text");
        for (bool tray : {false, true}) {
            const char* entry = tray ? "tray" : "close";
            QTest::addRow("%s, idle", entry) << tray << 0 << 0 << true << QString();
            QTest::addRow("%s, idle, pre-download done", entry) << tray << 0 << 5 << true << QString();
            QTest::addRow("%s, installing", entry) << tray << 1 << 0 << true << kInstalling;
            QTest::addRow("%s, downloading", entry) << tray << 2 << 0 << true << kDownloading;
            QTest::addRow("%s, checking", entry) << tray << 3 << 0 << false << kDownloading;
            QTest::addRow("%s, repairing", entry) << tray << 4 << 0 << true << kRepairing;
            QTest::addRow("%s, pre-download checking", entry) << tray << 0 << 2 << false << kPreDownloading;
            QTest::addRow("%s, pre-download paused", entry) << tray << 0 << 4 << true << kPreDownloading;
            QTest::addRow("%s, downloading and pre-downloading", entry)
                << tray << 2 << 3 << true << kPreDownloading;
        }
    }

    void exitFlow()
    {
        QFETCH(bool, tray);
        QFETCH(int, status);
        QFETCH(int, preDownload);
        QFETCH(bool, confirm);
        QFETCH(QString, text);
        LdTestAppHooks app;
        LdUIManager::getInstance()->setPreDownloadState(preDownload);
        LdGameDownManager::instance()->markCheckStart();
        LdHomeWidget window;
        // The page's run with that game status (a new page begins with none).
        LdTestRunState::publishStatus(status);
        window.show();
        HideClock hideClock(&window);
        LdTestEventSink sink;
        LdTestModalAnswerer answers;
        QString shown;
        bool heldWhileOpen = false;
        if (!text.isEmpty()) {
            answers.answerWith([&](QWidget* modal) {
                auto* prompt = qobject_cast<LdAlertDialog*>(modal);
                QVERIFY(prompt);
                shown = prompt->title() + "|" + prompt->message();
                heldWhileOpen = (tray ? window.trayExitPrompt() : window.closePrompt()) == prompt &&
                                (tray ? window.closePrompt() : window.trayExitPrompt()) == nullptr;
                QCOMPARE(prompt->windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
                click(prompt->findChild<QPushButton*>(confirm ? "exitButton" : "cancelButton"));
            });
        }
        qint64 quitAt = -1;
        connect(&app, &LdTestAppHooks::quitRequested, this, [&] { quitAt = hideClock.now(); });

        if (tray)
            window.onTrayQuit();
        else
            click(window.getTopBar()->closeButton());
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QVERIFY(!window.closePrompt() && !window.trayExitPrompt());

        if (text.isEmpty()) {
            QVERIFY(answers.answered().isEmpty());
            QVERIFY(sink.waitForEvent(10043));
            QCOMPARE(sink.last(10043).eventName(), QString("starter_exit"));
            bool number = false;
            sink.last(10043).property("duration").toUInt(&number);
            QVERIFY(number);
        } else {
            QCOMPARE(shown, "提示|" + text);
            QVERIFY(heldWhileOpen);
            if (!confirm) {
                QVERIFY(window.isVisible());
                QVERIFY(app.quitCodes().isEmpty());
                QCOMPARE(sink.countOf(10049), 0);
                QCOMPARE(sink.countOf(10043), 0);
                return;
            }
            QVERIFY(sink.waitForEvent(10049));
            QCOMPARE(sink.last(10049).eventName(), QString("starter_fix_scan_cancle"));
            bool number = false;
            const uint ms = sink.last(10049).property("ms").toUInt(&number);
            QVERIFY(number);
            QVERIFY(ms < 600000);
            QCOMPARE(sink.countOf(10043), 0);
        }
        QVERIFY(!window.isVisible());
        QVERIFY(app.waitForQuit(10000));
        QCOMPARE(app.quitCodes(), QList<int>{0});
        // The launcher ends a second after it hid.
        QVERIFY(hideClock.hiddenAt >= 0);
        const qint64 delay = quitAt - hideClock.hiddenAt;
        QVERIFY2(delay >= 900 && delay <= 1500, qPrintable(QString::number(delay)));
    }

    // The "exit" choice off: the close button hides to the tray, or minimises without one, while a
    // download runs and without asking.
    void closeChoiceOff_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("with tray") << true;
        QTest::newRow("without tray") << false;
    }

    void closeChoiceOff()
    {
        QFETCH(bool, tray);
        LdHomeWidget::setTrayAvailableForTest(tray ? 1 : 0);
        LdAppManager::instance()->setExitOnClose(false);
        LdTestAppHooks app;
        LdHomeWidget window;
        LdTestRunState::publish(LdDownRunState::Downloading);
        QCOMPARE(window.trayIcon() != nullptr, tray);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LdTestModalAnswerer answers;
        click(window.getTopBar()->closeButton());
        QVERIFY(answers.answered().isEmpty());
        if (tray) {
            QVERIFY(!window.isVisible());
            QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        } else {
            // Hidden without a tray, nothing could bring it back.
            QVERIFY(window.isVisible());
            QVERIFY(window.isMinimized());
            QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Window);
        }
        QCoreApplication::processEvents();
        QVERIFY(app.quitCodes().isEmpty());
    }

    // The window system's close ends the launcher at once, without prompt or event.
    void windowSystemClose()
    {
        LdTestAppHooks app;
        LdHomeWidget window;
        LdTestRunState::publish(LdDownRunState::Downloading);
        window.show();
        LdTestEventSink sink;
        LdTestModalAnswerer answers;
        QVERIFY(!window.close());
        QCOMPARE(app.quitCodes(), QList<int>{0});
        QVERIFY(window.isVisible());
        QVERIFY(answers.answered().isEmpty());
        QCOMPARE(sink.countOf(10043), 0);
        QCOMPARE(sink.countOf(10049), 0);
    }

    void trayMenuAndActivation()
    {
        LdHomeWidget::setTrayAvailableForTest(1);
        LdTestAppHooks app;
        LdHomeWidget window;
        QSystemTrayIcon* tray = window.trayIcon();
        QVERIFY(tray);
        QVERIFY(tray->isVisible());
        QCOMPARE(tray->toolTip(), LdAppInfo::instance()->getGameDisplayName());
        QCOMPARE(tray->icon().pixmap(64, 64).toImage(), QPixmap(":/ld/home/icon.png").toImage());
        QMenu* menu = tray->contextMenu();
        QVERIFY(menu);
        QStringList entries;
        for (QAction* action : menu->actions())
            entries << (action->isSeparator() ? QString("-") : action->text());
        QCOMPARE(entries, (QStringList{"打开", "-", "退出"}));

        window.show();
        window.minimizeHomeWidget(true);
        QVERIFY(!window.isVisible());
        QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        // The menu's click and a middle click leave it in the tray; a single left click restores it,
        // as a double click does.
        for (auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick})
            emit tray->activated(reason);
        QVERIFY(!window.isVisible());
        emit tray->activated(QSystemTrayIcon::Trigger);
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Window);
        window.minimizeHomeWidget(true);
        QVERIFY(!window.isVisible());
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Window);
        // "打开" on a visible window only restores it.
        window.showMinimized();
        menu->actions().first()->trigger();
        QVERIFY(window.isVisible() && !window.isMinimized());

        LdTestEventSink sink;
        menu->actions().last()->trigger();
        QVERIFY(sink.waitForEvent(10043));
        QVERIFY(app.waitForQuit(10000));
        QCOMPARE(app.quitCodes(), QList<int>{0});
        window.hideTrayIcon();
        QVERIFY(!tray->isVisible());
    }

    // A window hidden to the tray stays hidden as it loses the activation, and comes back when it
    // is activated while hidden.
    void activationShowsAHiddenWindow()
    {
        LdHomeWidget::setTrayAvailableForTest(1);
        LdHomeWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.minimizeHomeWidget(true);
        QTRY_VERIFY(QApplication::activeWindow() != &window);
        QCoreApplication::processEvents();
        QVERIFY(!window.isVisible());
        QApplication::setActiveWindow(&window);
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Window);
    }

    // Without a tray the game start minimises the window; the game's end restores only a window
    // minimised that way.
    void minimizeWithoutTray()
    {
        LdHomeWidget window;
        QVERIFY(!window.trayIcon());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.minimizeHomeWidget(true);
        QVERIFY(window.isVisible());
        QVERIFY(window.isMinimized());
        window.minimizeHomeWidget(false);
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        window.showMinimized();
        window.minimizeHomeWidget(false);
        QVERIFY(window.isMinimized());
        // A hidden window is shown again whatever hid it.
        window.hide();
        window.minimizeHomeWidget(false);
        QVERIFY(window.isVisible());
    }

    void repairRefused_data()
    {
        QTest::addColumn<int>("home");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("run"); // -1: the run of the game status, else this state
        QTest::addColumn<int>("origin");
        QTest::newRow("update pending") << 1 << 0 << kRefusedUpdating << -1 << 0;
        QTest::newRow("download panel") << 3 << 2 << kRefusedUpdating << -1 << 0;
        QTest::newRow("check panel, repairing") << 4 << 4 << kRefusedRepairing << -1 << 0;
        QTest::newRow("check panel, checking") << 4 << 3 << kRefusedUpdating << -1 << 0;
        // The run refuses whatever panel was shown last.
        QTest::newRow("installed game, moving") << 2 << 1 << kRefusedUpdating << -1 << 0;
        QTest::newRow("installed game, downloading") << 2 << 2 << kRefusedUpdating << -1 << 0;
        QTest::newRow("start panel, checking") << 0 << 3 << kRefusedUpdating << -1 << 0;
        QTest::newRow("start panel, repairing") << 0 << 4 << kRefusedRepairing << -1 << 0;
        // A paused or failed download still holds its panel: its own buttons lead on, with the
        // game status idle.
        QTest::newRow("download paused") << 0 << 0 << kRefusedUpdating << int(LdDownRunState::Paused) << 0;
        QTest::newRow("download failed") << 0 << 0 << kRefusedUpdating << int(LdDownRunState::Failed) << 0;
        QTest::newRow("repair failed") << 2 << 0 << kRefusedRepairing << int(LdDownRunState::Failed) << 2;
    }

    void repairRefused()
    {
        QFETCH(int, home);
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(int, run);
        QFETCH(int, origin);
        LdHomeWidget window;
        window.show();
        LdTestEventSink sink;
        LdTestModalAnswerer answers;
        QString shown;
        answers.answerWith([&](QWidget* modal) {
            auto* alert = qobject_cast<LdCommonAlert*>(modal);
            QVERIFY(alert);
            shown = alert->title() + "|" + alert->content();
            QVERIFY(!alert->findChild<QPushButton*>("leftButton")->isVisibleTo(alert));
            click(alert->findChild<QPushButton*>("rightButton"));
        });
        // Last, with no event handled after it: nothing the window starts may change them first.
        LdUIManager::getInstance()->setHomeState(home);
        if (run < 0)
            LdTestRunState::publishStatus(status);
        else
            LdTestRunState::publish(LdDownRunState::State(run), origin);
        window.onRepairClicked();
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(answers.answered(), QStringList{"LdCommonAlert"});
        QCOMPARE(shown, "提示|" + text);
        QVERIFY(sink.waitForEvent(10044));
        QCOMPARE(sink.last(10044).eventName(), QString("starter_fix"));
        QCOMPARE(sink.countOf(10045), 0);
        QCOMPARE(sink.countOf(10046), 0);
        QCOMPARE(LdUIManager::getInstance()->getGameStatus(), status);
    }

    void repairAsked_data()
    {
        QTest::addColumn<int>("home");
        QTest::addColumn<int>("preDownload");
        QTest::addColumn<QString>("answer");
        QTest::newRow("installed game, confirmed") << 2 << 0 << "rightButton";
        QTest::newRow("start panel, confirmed") << 0 << 0 << "rightButton";
        QTest::newRow("installed game, cancelled") << 2 << 0 << "leftButton";
        QTest::newRow("installed game, closed") << 2 << 0 << "closeButton";
        QTest::newRow("pre-download running, confirmed") << 2 << 3 << "rightButton";
        QTest::newRow("pre-download paused, cancelled") << 2 << 4 << "leftButton";
    }

    // The repair question, and what the download home page does with the answer: a confirmed
    // repair of an empty folder checks, downloads, moves the files in and ends on the start-game
    // panel with its notice; a running pre-download is cancelled first.
    void repairAsked()
    {
        QFETCH(int, home);
        QFETCH(int, preDownload);
        QFETCH(QString, answer);
        LdUIManager* ui = LdUIManager::getInstance();
        QSignalSpy styles(LdGameRequestManager::instance(), &LdGameRequestManager::requestCDNSytle);
        QSignalSpy offers(LdGameRequestManager::instance(), &LdGameRequestManager::signalPreDownloadCheck);
        LdHomeWidget window;
        window.show();
        QVERIFY(waitForGameList(styles));
        LdDownHomeWidget* page = window.getHomeMainWidget()->page<LdDownHomeWidget>();
        QVERIFY(page);
        // The index read ends with the pre-download offer (with a version an earlier case
        // installed, version 2 is offered); the page's panel has taken it before this case sets
        // its own state.
        QTRY_VERIFY_WITH_TIMEOUT(!offers.isEmpty(), 30000);
        QTRY_COMPARE(ui->getPreDownloadState(), offers.last().at(0).toBool() ? 1 : 0);
        // The game's file list is in: a repair asked for earlier cannot start its check.
        QTRY_VERIFY_WITH_TIMEOUT(LdGameFileManager::instance()->getRemoteTotalSize() > 0, 30000);
        // A folder of its own: what an earlier case installed decides nothing here.
        const QString install = m_install.filePath(QStringLiteral("repair%1").arg(++m_nRepairFolders));
        LdGameFileManager::instance()->setInstallDirectory(install);
        LdStartupGame* startup = page->startupPanel();
        if (preDownload != 0) {
            // The pre-download state as the page's own panel holds it.
            startup->SetPreDownloadEnable(true);
            startup->setPreDownloadDownloading();
            if (preDownload == LdStartupGame::PRE_DOWNLOAD_PAUSED)
                startup->pausePreDownloadIfDownloading();
            QCOMPARE(ui->getPreDownloadState(), preDownload);
        }
        ui->setHomeState(home);
        LdTestEventSink sink;
        LdTestModalAnswerer answers;
        QStringList shown;
        const auto record = [&](QWidget* modal, const QString& button) {
            auto* alert = qobject_cast<LdCommonAlert*>(modal);
            shown << (alert ? alert->title() + "|" + alert->content()
                            : QString(modal->metaObject()->className()));
            QPushButton* target = modal->findChild<QPushButton*>(button);
            if (target)
                click(target);
            else
                modal->close();
        };
        bool twoButtons = false;
        answers.answerWith([&](QWidget* modal) {
            twoButtons = modal->findChild<QPushButton*>("leftButton") &&
                         modal->findChild<QPushButton*>("leftButton")->isVisibleTo(modal);
            record(modal, answer);
        });
        const bool confirmed = answer == "rightButton";
        QSignalSpy cancelPreDownload(ui, &LdUIManager::SignalCancelPreDownloadBeforeRepair);
        QSignalSpy checked(LdGameFileManager::instance(), &LdGameFileManager::checkGameFinished);
        const int preDownloadBefore = ui->getPreDownloadState();
        window.onRepairClicked();
        // What the click shows is read as it returns: a wait below runs the event loop, in which
        // the check of an empty folder may already have ended and the download panel taken over.
        const int homeAfterClick = ui->getHomeState();
        const bool checkPanelAfterClick = page->checkPanel()->isVisible();
        const int preDownloadAfterClick = ui->getPreDownloadState();
        const QString expected = preDownload != 0 ? kQuestion + "\n" + kExplanation + "\n" + kPreDownloadNote
                                                  : kQuestion + "\n" + kExplanation;
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first(), "游戏修复提示|" + expected);
        QVERIFY(twoButtons);
        QVERIFY(sink.waitForEvent(10044));
        if (!confirmed) {
            QVERIFY(sink.waitForEvent(10046));
            QCOMPARE(sink.last(10046).eventName(), QString("starter_fix_cancel"));
            QCOMPARE(sink.countOf(10045), 0);
            QCOMPARE(cancelPreDownload.count(), 0);
            QCOMPARE(ui->getHomeState(), home);
            QCOMPARE(ui->getGameStatus(), 0);
            // Nothing of the pre-download changes.
            QCOMPARE(ui->getPreDownloadState(), preDownloadBefore);
        } else {
            QVERIFY(sink.waitForEvent(10045));
            QCOMPARE(sink.last(10045).eventName(), QString("starter_fix_comfirm"));
            QCOMPARE(sink.countOf(10046), 0);
            QCOMPARE(cancelPreDownload.count(), preDownload != 0 ? 1 : 0);
            // The check panel shows at once, also while the cancelled pre-download winds down.
            QVERIFY2(homeAfterClick == LdUIManager::HomeCheckFiles,
                     qPrintable(QStringLiteral("home state %1 after the click; %2")
                                    .arg(homeAfterClick)
                                    .arg(shown.join('\n'))));
            QVERIFY(checkPanelAfterClick);
            if (preDownload != 0)
                QCOMPARE(preDownloadAfterClick, int(LdStartupGame::PRE_DOWNLOAD_CAN_START));
            // The repair runs to its end: check, download of the missing files, move, and one
            // notice, a toast (no modal that a minimised window would hold back).
            QTRY_VERIFY_WITH_TIMEOUT(!checked.isEmpty(), 120000);
            QCOMPARE(ui->getGameCheckStatusFrom(), 2);
            QVERIFY(sink.waitForEvent(10047));
            QTRY_VERIFY_WITH_TIMEOUT(
                toastShown(QStringLiteral("游戏修复完成"), QStringLiteral("游戏修复完成，请开始游戏。")),
                120000);
            QTRY_VERIFY_WITH_TIMEOUT(page->moveThread() == nullptr, 60000);
            QTRY_COMPARE_WITH_TIMEOUT(ui->getGameStatus(), 0, 60000);
            QCOMPARE(ui->getHomeState(), int(LdUIManager::HomeStartupGame));
            QVERIFY(startup->isVisible());
            QVERIFY(!page->isRepairWaitingForPreDownload());
            QVERIFY(QFileInfo::exists(install + LdTestPublisherCdn::kGameProgram));
        }
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(shown.size(), 1);
        if (preDownload != 0)
            startup->SetPreDownloadEnable(false);
    }

    // A program of the install folder runs: the repair is refused with the game-running alert.
    void repairWhileTheGameRuns()
    {
        QSignalSpy styles(LdGameRequestManager::instance(), &LdGameRequestManager::requestCDNSytle);
        LdHomeWidget window;
        window.show();
        QVERIFY(waitForGameList(styles));
        const QString install = m_install.filePath("running");
        QVERIFY(QDir().mkpath(install));
        const QString program = install + "/game";
        QVERIFY(QFile::copy(QStandardPaths::findExecutable("sleep"), program));
        QProcess game;
        game.start(program, {"60"});
        QVERIFY(game.waitForStarted());
        LdGameFileManager::instance()->setInstallDirectory(install);
        LdGameStartManager::instance()->ReadCheckExeIsRunningConfig(QJsonObject{{"checkExeIsRunning", 1}});
        LdUIManager::getInstance()->setHomeState(2);
        LdTestEventSink sink;
        LdTestModalAnswerer answers;
        QString shown;
        bool held = false;
        answers.answerWith([&](QWidget* modal) {
            auto* alert = qobject_cast<LdCommonAlert*>(modal);
            QVERIFY(alert);
            shown = alert->title() + "|" + alert->content();
            held = window.gameRunningAlert() == alert;
            QVERIFY(!alert->findChild<QPushButton*>("leftButton")->isVisibleTo(alert));
            QCOMPARE(alert->findChild<QPushButton*>("rightButton")->text(), QString("确定"));
            click(alert->findChild<QPushButton*>("rightButton"));
        });
        window.onRepairClicked();
        LdGameStartManager::instance()->ReadCheckExeIsRunningConfig(QJsonObject{{"checkExeIsRunning", 0}});
        game.kill();
        game.waitForFinished();
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(answers.answered(), QStringList{"LdCommonAlert"});
        QCOMPARE(shown, QString("提示|游戏运行中，请在退出游戏后操作"));
        QVERIFY(held);
        QVERIFY(window.gameRunningAlert() == nullptr);
        QVERIFY(sink.waitForEvent(10092));
        QVERIFY(sink.waitForEvent(10044));
        QCOMPARE(sink.countOf(10045) + sink.countOf(10046), 0);
    }

    void updateOffer_data()
    {
        QTest::addColumn<bool>("optional");
        QTest::addColumn<bool>("direct");
        QTest::addColumn<QString>("version");
        QTest::newRow("mandatory") << false << false << "1.7.2.0";
        QTest::newRow("mandatory, cached") << false << true << "1.7.2.0";
        QTest::newRow("optional") << true << false << "1.8.0.0";
    }

    // The offer posts 10009 and shows the self-update dialog modally with the notes; a second
    // offer while it is open shows nothing more.
    void updateOffer()
    {
        QFETCH(bool, optional);
        QFETCH(bool, direct);
        QFETCH(QString, version);
        LdUpdateManager* update = LdUpdateManager::instance();
        // The window's own version check ends on the data of init(), offering nothing, before the
        // offer of this case is loaded.
        LdHomeWidget window;
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!update->isChecking(), 20000);
        const QJsonObject package{{"installer", "pkg/setup.bin"},
                                  {"installerMD5", QString(32, 'a')},
                                  {"installerSize", 10},
                                  {"changelog", QJsonObject{}},
                                  {"cdnList", QJsonArray{}}};
        QJsonObject mandatory = package, offered = package;
        mandatory.insert("version", "1.7.2.0");
        offered.insert("version", "1.8.0.0");
        QCOMPARE(update->addRemoteVersionData(QString::fromUtf8(
                     QJsonDocument(QJsonObject{{"default", mandatory}, {"optional", offered}}).toJson())),
                 0);
        update->setOptional(optional);
        LdTestEventSink sink;
        LdTestModalAnswerer answers;
        QString seen;
        answers.answerWith([&](QWidget* modal) {
            auto* dialog = qobject_cast<LdPlacardDialog*>(modal);
            QVERIFY(dialog);
            QVERIFY(window.placardDialog() == dialog);
            seen = QString("%1|%2|%3|%4|%5")
                       .arg(dialog->type())
                       .arg(dialog->isOptional())
                       .arg(dialog->isDirectInstall())
                       .arg(dialog->titleLabel()->text(), dialog->notesView()->toPlainText());
            // Another offer meanwhile opens nothing.
            emit update->updateSelf(optional, direct, "again");
            dialog->reject();
        });
        emit update->updateSelf(optional, direct, "new things\nand more");
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(answers.answered(), QStringList{"LdPlacardDialog"});
        QCOMPARE(seen, QString("1|%1|%2|启动器版本更新|new things\nand more").arg(optional).arg(direct));
        QVERIFY(window.placardDialog() == nullptr);
        QVERIFY(sink.waitForCount(10009, 2));
        const LdTestMessage event = sink.eventsWithId(10009).first();
        QCOMPARE(event.eventName(), QString("starter_update"));
        QCOMPARE(event.code(), 0);
        QCOMPARE(event.msg(), QString(optional ? "optional" : "default"));
        QCOMPARE(event.property("starter_targetVersion"), version);
        update->setOptional(false);
    }

    // Leaving from the self-update dialog hides it and the main window, and ends the launcher a
    // second later.
    void exitFromTheUpdateDialog()
    {
        LdTestAppHooks app;
        LdHomeWidget window;
        window.show();
        HideClock hideClock(&window);
        LdTestEventSink sink;
        LdTestModalAnswerer answers;
        answers.answerWith(
            [&](QWidget* modal) { click(modal->findChild<LdDownloadBottomWidget*>()->exitButton()); });
        answers.clickButton("exitButton");
        qint64 quitAt = -1;
        connect(&app, &LdTestAppHooks::quitRequested, this, [&] { quitAt = hideClock.now(); });
        window.handleUpdateSelf(false, false, "notes");
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(answers.answered(), (QStringList{"LdPlacardDialog", "LdAlertDialog"}));
        QVERIFY(sink.waitForEvent(10011));
        QVERIFY(!window.isVisible());
        QVERIFY(app.quitCodes().isEmpty());
        QVERIFY(app.waitForQuit(10000));
        QCOMPARE(app.quitCodes(), QList<int>{0});
        const qint64 delay = quitAt - hideClock.hiddenAt;
        QVERIFY2(delay >= 900 && delay <= 1500, qPrintable(QString::number(delay)));
    }

private:
    LdTestLoopbackServices m_services;
    QTemporaryDir m_install;
    int m_nRepairFolders = 0;
};

QTEST_MAIN(TestHomePrompts)
#include "tst_homeprompts.moc"
