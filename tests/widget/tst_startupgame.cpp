// The start-game panel: construction, the game button's modes, versions, the render-backup box,
// the pre-download state machine (one row per transition, with the state LdUIManager mirrors and
// the signals in order), its tracking events, progress that belongs to one state only, the
// no-space flow with its alert, the pause button that follows the state, the version-content link
// and its notice, and the scale.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "File/LdFileUtil.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestEventSink.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "UiState/LdUIManager.h"
#include "Update/LdUpdateManager.h"
#include "Widget/AlertDlg/LdDiskSpaceNotEnoughAlert.h"
#include "Widget/Home/Game/LdGameNotesDialog.h"
#include "Widget/Home/Game/LdStartupGame.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using State = LdStartupGame::LD_PRE_DOWNLOAD_STATES;

namespace {
// The 1024LL makes the product 64-bit and the constant is a qint64, so multiples stay exact: 3 *
// kGB is 3221225472, which is past the largest 32-bit int (2147483647).
const qint64 kGB = 1024LL * 1024 * 1024;
// The fixture writes this into the pre-download configuration, and the tracking test expects the
// same text back in its events, so both sides must use the one constant.
const char* const kTargetVersion = "2.4.0";

// Every service the panel works with, private to one test, over temporary folders; the panel's
// signals are written down in order, each with the panel's state at the moment it was emitted.
struct Fixture
{
    // Member order matters, since members are destroyed in reverse. The folder outlives the
    // preference and file objects built on its paths, and the panel goes before the ui, files and
    // store it was given pointers to. A new service belongs above whatever holds a pointer to it.
    QTemporaryDir dir;
    std::unique_ptr<LdFilePreference> preference;
    LdChunkDownloadManager chunk;
    std::unique_ptr<LdGameFileDataManager> store;
    std::unique_ptr<LdGameFileManager> files;
    LdUIManager ui;
    std::unique_ptr<LdStartupGame> panel;
    QStringList signalsSeen;
    // Runs parallel to signalsSeen: entry i is the panel's state while signal i was being emitted.
    // The two lists are appended to and cleared together.
    QList<int> statesAtSignal;

    // Builds from the bottom up: preference and store first, then the file manager that takes
    // both, then the panel that takes ui, file manager and store. isUpdate goes straight to the
    // panel and sets the game button's first mode.
    explicit Fixture(bool isUpdate = false)
    {
        QDir().mkpath(dir.path() + "/prefs");
        preference = std::make_unique<LdFilePreference>(dir.path() + "/prefs");
        store = std::make_unique<LdGameFileDataManager>(&chunk);
        // The target version sits inside the "predownload" object, and the switch stands beside
        // it. The store gets the whole as JSON text, and this is where the version in the tracking
        // events comes from.
        const QJsonObject pre{{"version", QString::fromLatin1(kTargetVersion)}};
        store->setPreDownloadConfigJsonData(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"predownloadSwitch", 1}, {"predownload", pre}}).toJson()));
        LdGameFileManager::Services s;
        s.preference = preference.get();
        s.chunk = &chunk;
        s.store = store.get();
        files = std::make_unique<LdGameFileManager>(s);
        files->setInstallDirectory(dir.path() + "/game");
        // The no-space alert shows this total, so noSpaceAlertShowsSizesAndFolder looks for 3 GB
        // although it reports 4 GB as the size needed.
        files->setRemoteTotalSize(3 * kGB);

        LdStartupGame::Services services;
        services.ui = &ui;
        services.fileManager = files.get();
        services.dataManager = store.get();
        panel = std::make_unique<LdStartupGame>(isUpdate, services);
        LdStartupGame* p = panel.get();
        // The connections below are direct, so the lambda runs inside the emit and reads the state
        // of that very moment. A queued connection would record the state after the transition
        // instead.
        auto note = [this, p](const QString& what) {
            signalsSeen << what;
            statesAtSignal << p->preDownloadState();
        };
        QObject::connect(p, &LdStartupGame::SignalStartPreDownload, [note] { note("start"); });
        QObject::connect(p, &LdStartupGame::SignalPausePreDownload, [note] { note("pause"); });
        QObject::connect(p, &LdStartupGame::SignalResumePreDownload, [note] { note("resume"); });
        // The signal carries the state that was cancelled, and its number becomes part of the
        // recorded text: a cancel out of the downloading state is written as "cancel(3)".
        QObject::connect(p, &LdStartupGame::SignalCancelPreDownload,
                         [note](State from) { note(QStringLiteral("cancel(%1)").arg(int(from))); });
    }

    // Looks a widget up by object name anywhere below the panel, so the panel's object names are
    // part of what these tests rely on. When the name or the type doesn't match, it prints the
    // name and returns null.
    template <typename T> T* child(const char* name) const
    {
        T* found = panel->findChild<T*>(name);
        if (!found)
            qWarning("no child %s", name);
        return found;
    }
    QPushButton* gameButton() const { return child<QPushButton>("gameButton"); }
    QPushButton* startButton() const { return child<QPushButton>("startPreDownloadBtn"); }
    QPushButton* controlButton() const { return child<QPushButton>("m_controlButton"); }
    QPushButton* linkButton() const { return child<QPushButton>("versionContentButton"); }
    QStackedWidget* area() const { return child<QStackedWidget>("m_PreDownloadWidget"); }
    QLabel* label(const char* name) const { return child<QLabel>(name); }
    QProgressBar* bar(const char* name) const { return child<QProgressBar>(name); }
    QCheckBox* checkBox() const { return child<QCheckBox>("m_RHIBackupCheckBox"); }
    int page() const { return area()->currentIndex(); }

    // Drives the panel into state by the ways a user and the home page do, then forgets the
    // signals that took it there.
    void reach(int state)
    {
        // The cases build on each other: reach(4) calls reach(3), which calls reach(2), then
        // reach(1), and each level adds one step. States 2 and 4 are entered by button clicks,
        // which work although the panel isn't shown, because click() needs an enabled button and
        // not a visible one.
        switch (state) {
        case 0:
            break;
        case 1:
            panel->SetPreDownloadEnable(true);
            break;
        case 2:
            reach(1);
            startButton()->click();
            break;
        case 3:
            reach(2);
            panel->setPreDownloadDownloading();
            break;
        case 4:
            reach(3);
            controlButton()->click();
            break;
        case 6:
            reach(1);
            // Finishing is accepted straight from state 1, so this path starts no check and no
            // download.
            panel->setPreDownloadFinished();
            break;
        default:
            QFAIL("no way to that state");
        }
        // Proves the route before the test builds on it. QCOMPARE returns from reach() alone, so
        // after a failure the calling test still goes on, already marked as failed.
        QCOMPARE(int(panel->preDownloadState()), state);
        // Cleared after the check, at each level of the recursion, so a test sees an empty list
        // whichever way it came. The tracking events of those clicks are not cleared here; a test
        // that counts them has to allow for the steps on the way.
        signalsSeen.clear();
        statesAtSignal.clear();
    }
};

// The no-space alert's answer: checks what it shows, then presses the button by its text.
LdTestModalAnswerer::Answer answerAlert(const QString& button, QStringList* shownTexts = nullptr,
                                        std::function<void()> whileOpen = {})
{
    // Everything is captured by value because the answer runs later, when the modal is open and
    // answerAlert has long returned. The list behind shownTexts has to live until then.
    return [button, shownTexts, whileOpen](QWidget* modal) {
        if (shownTexts) {
            // The label texts are gathered before whileOpen runs, so they show the alert as it
            // opened.
            for (QLabel* label : modal->findChildren<QLabel*>())
                *shownTexts << label->text();
        }
        // Runs before a button is pressed, so a test can act on the panel while the alert still
        // blocks the call that opened it.
        if (whileOpen)
            whileOpen();
        for (QPushButton* b : modal->findChildren<QPushButton*>()) {
            if (b->text() == button) {
                b->click();
                return;
            }
        }
        // Without a matching button the dialog is rejected, so that its modal loop ends and the
        // test fails on its checks instead of hanging. The cast requires the modal to be a
        // QDialog.
        qWarning("no button %s", qPrintable(button));
        static_cast<QDialog*>(modal)->reject();
    };
}

// Expected sizes go through the program's own formatter, so the alert test checks which sizes are
// shown and doesn't depend on how they are written.
QString sizeText(qint64 size)
{
    QString text;
    LdFileUtil::formatSize(size, text);
    return text;
}
} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data fills the table for the test of the same name. A new case therefore needs its declaration
// here as well as its body.
class TestStartupGame : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void construction_data();
    void construction();
    void gameButtonModes();
    void preDownloadAreaMovesNothing_data();
    void preDownloadAreaMovesNothing();
    void gameRunningHidesAndRestoresTheMainWindow();
    void versionsAndContent();
    void renderBackupSignalsOnce();

    void transitions_data();
    void transitions();
    void signalBeforeStateIsStored();
    void trackingEventsCarryTheTargetVersion();
    void checkProgressOnlyWhileChecking();
    void downloadProgressOnlyWhileDownloading();
    void checkFailedOnlyWhileChecking();
    void tipTextAndClearing();

    void noSpaceSecondReportIgnored();
    void noSpaceAlertShowsSizesAndFolder();
    void controlButtonFollowsTheState();
    void endedJobContinuesWithANewCheck();
    void resumeAfterNoSpacePauseResumes_data();
    void resumeAfterNoSpacePauseResumes();
    void pauseAndResumeHelpers();

    void versionContentLinkRule();
    void versionContentNoticeLeavesLauncherUpdateAlone();
    void scale_data();
    void scale();
    void scaleReachesTheOpenAlert();

private:
    // Shared by all cases, unlike the Fixture. The sink is declared last and so is destroyed
    // before the loopback services.
    LdTestLoopbackServices m_services;
    std::unique_ptr<LdTestEventSink> m_sink;
};

// The server has to be up before anything that may send a request is created. If this function
// fails, Qt Test runs none of the cases.
void TestStartupGame::initTestCase()
{
    // The main window of one case talks to the loopback server only.
    QVERIFY2(m_services.start(), qPrintable(m_services.error));
    m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
    LdGameStartManager::createInstance(nullptr);
    m_sink = std::make_unique<LdTestEventSink>();
}

// Runs while the test object and its loopback server still exist, so requests are stopped before
// the server goes away.
void TestStartupGame::cleanupTestCase()
{
    LdGameRequestManager::instance()->stopRequests();
}

// Called before each test function and, for the tests with a table, before each row. Checks such
// as countOf(10069) == 1 rely on it, since the one sink collects the events of all cases.
void TestStartupGame::init()
{
    m_sink->clear();
}

void TestStartupGame::construction_data()
{
    QTest::addColumn<bool>("isUpdate");
    QTest::addColumn<QString>("text");
    QTest::newRow("installed") << false << QString::fromUtf8("进入游戏");
    QTest::newRow("update") << true << QString::fromUtf8("更新");
}

// Pins the design sizes at scale 1.0, which the scale tests multiply, then the hidden parts of
// state 0 and the argument of the game button's signal.
void TestStartupGame::construction()
{
    QFETCH(bool, isUpdate);
    QFETCH(QString, text);
    Fixture f(isUpdate);
    QCOMPARE(f.panel->size(), QSize(454, 235));
    QCOMPARE(f.gameButton()->size(), QSize(454, 68));
    QCOMPARE(f.gameButton()->text(), text);
    QCOMPARE(f.gameButton()->font().pixelSize(), 24);
    QCOMPARE(f.label("latestVersionLabel")->font().pixelSize(), 12);
    QCOMPARE(f.label("currentVersionLabel")->font().pixelSize(), 12);
    QCOMPARE(f.linkButton()->font().pixelSize(), 14);
    QCOMPARE(f.checkBox()->font().pixelSize(), 14);
    QCOMPARE(f.checkBox()->height(), 22);
    QCOMPARE(f.area()->height(), 50);
    QCOMPARE(f.area()->count(), 4);
    QCOMPARE(f.controlButton()->size(), QSize(20, 20));
    QCOMPARE(f.startButton()->text(), QString::fromUtf8("预下载新版本"));
    QCOMPARE(f.startButton()->height(), 44);
    QCOMPARE(f.startButton()->iconSize(), QSize(36, 36));
    QVERIFY(f.startButton()->minimumWidth() >= 138 + 6);
    QCOMPARE(f.label("m_finishWidget")->text(), QString::fromUtf8("预下载已完成"));
    QCOMPARE(f.label("m_downloadingStateLabel")->text(), QString::fromUtf8("下载中"));

    QCOMPARE(int(f.panel->preDownloadState()), 0);
    // The panel isn't shown in this test, so isVisible() would be false for every child.
    // isVisibleTo() asks whether the child would appear if the panel did, which tells a hidden
    // child from one whose window is merely closed.
    QVERIFY(!f.area()->isVisibleTo(f.panel.get()));
    QVERIFY(!f.linkButton()->isVisibleTo(f.panel.get()));
    QVERIFY(!f.checkBox()->isVisibleTo(f.panel.get()));
    QCOMPARE(f.panel->isUpdateMode(), isUpdate);

    QSignalSpy clicked(f.panel.get(), &LdStartupGame::onClickOpenGame);
    f.gameButton()->click();
    QCOMPARE(clicked.count(), 1);
    // The signal's argument tells the receiver whether the click asks for an update or for a game
    // start.
    QCOMPARE(clicked.at(0).at(0).toBool(), isUpdate);
}

void TestStartupGame::preDownloadAreaMovesNothing_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("notesLink"); // the "版本内容" link is wanted
    QTest::newRow("1 the link") << 1 << false;
    QTest::newRow("2 checking") << 2 << false;
    QTest::newRow("3 downloading") << 3 << false;
    QTest::newRow("6 finished") << 6 << false;
    QTest::newRow("1 the link, notes link wanted") << 1 << true;
}

// The pre-download area keeps its place while it is hidden: whatever it shows, the versions and
// the game button stay where they were, and the area sits under the button.
void TestStartupGame::preDownloadAreaMovesNothing()
{
    QFETCH(int, state);
    QFETCH(bool, notesLink);
    Fixture f(false);
    // Set before pre-download is enabled, because enabling hides the link. Set afterwards, the
    // link would show again, as versionContentLinkRule explains.
    f.panel->setExtraOptionVisible(notesLink);
    f.panel->setLatestVersion("1");
    f.panel->setCurrentVersion("1");
    f.panel->show();
    // The layout has settled once the window is exposed; before that the recorded rectangles would
    // not be the real places.
    QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));
    const QRect button = f.gameButton()->geometry();
    const QRect latest = f.label("latestVersionLabel")->geometry();
    QVERIFY(button.isValid());
    f.reach(state);
    QVERIFY(f.area()->isVisible());
    // The notes link gives way to the area.
    QVERIFY(!f.linkButton()->isVisible());
    // Showing or hiding a child only posts a layout request. It has to be processed before the
    // geometry is read, or a shifted button would go unnoticed.
    QCoreApplication::processEvents();
    QCOMPARE(f.gameButton()->geometry(), button);
    QCOMPARE(f.label("latestVersionLabel")->geometry(), latest);
    const QRect area = f.area()->geometry();
    // QRect::bottom() is top + height - 1, so "less than the panel's height" means fully inside.
    // With a panel 235 high and an area 50 high, a top of 185 gives a bottom of 234 and just fits.
    QVERIFY2(
        area.top() > button.bottom() && area.bottom() < f.panel->height(),
        qPrintable(
            QString("area %1,%2 %3x%4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())));
    // Hidden again, nothing moves back either.
    f.panel->SetPreDownloadEnable(false);
    QCoreApplication::processEvents();
    QCOMPARE(f.gameButton()->geometry(), button);
}

// Follows one button through update mode, running, start mode and a caller's own text. takeFirst()
// empties the spy after each check, so each later count starts from zero.
void TestStartupGame::gameButtonModes()
{
    Fixture f(false);
    QSignalSpy clicked(f.panel.get(), &LdStartupGame::onClickOpenGame);

    f.panel->setGameBtnMode(true);
    QCOMPARE(f.gameButton()->text(), QString::fromUtf8("更新"));
    f.panel->clickGameBtn();
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.takeFirst().at(0).toBool(), true);

    // Running: no main window is kept, so only the button changes.
    f.panel->setGameRunning(true);
    QCOMPARE(f.gameButton()->text(), QString::fromUtf8("正在运行..."));
    QVERIFY(!f.gameButton()->isEnabled());
    // A disabled button ignores click(), so clickGameBtn() can't start the game a second time
    // while it runs.
    f.panel->clickGameBtn();
    QCOMPARE(clicked.count(), 0);
    // The text comes back from the mode set before the run, here "更新", and not from a fixed
    // default.
    f.panel->setGameRunning(false);
    QCOMPARE(f.gameButton()->text(), QString::fromUtf8("更新"));
    QVERIFY(f.gameButton()->isEnabled());

    f.panel->setGameBtnMode(false);
    QCOMPARE(f.gameButton()->text(), QString::fromUtf8("进入游戏"));
    f.panel->clickGameBtn();
    QCOMPARE(clicked.takeFirst().at(0).toBool(), false);

    f.panel->enableGameBtn(false, QStringLiteral("wait"));
    QCOMPARE(f.gameButton()->text(), QStringLiteral("wait"));
    QVERIFY(!f.gameButton()->isEnabled());
    // Enabling without a text leaves the last text in place, so "wait" stays until a caller sets
    // the mode or passes another text.
    f.panel->enableGameBtn(true);
    QCOMPARE(f.gameButton()->text(), QStringLiteral("wait"));
    QVERIFY(f.gameButton()->isEnabled());
}

void TestStartupGame::gameRunningHidesAndRestoresTheMainWindow()
{
    // With a tray to come back from; without one the window is minimised instead of hidden.
    LdHomeWidget::setTrayAvailableForTest(1);
    // A failing QVERIFY returns early, so the override is taken back in a destructor. Being
    // declared first, this object is destroyed last, and the forced tray setting lasts until the
    // window and the fixture are gone.
    struct Restore
    {
        ~Restore() { LdHomeWidget::setTrayAvailableForTest(-1); }
    } restore;
    Fixture f;
    LdHomeWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    f.ui.setMainWidget(&window, &window);
    f.panel->setGameRunning(true);
    QVERIFY(!window.isVisible());
    QCOMPARE(f.gameButton()->text(), QString::fromUtf8("正在运行..."));
    f.panel->setGameRunning(false);
    QVERIFY(window.isVisible());
    QCOMPARE(f.gameButton()->text(), QString::fromUtf8("进入游戏"));
    QVERIFY(f.gameButton()->isEnabled());
    // The window is declared after the fixture and is destroyed first, so the ui manager has to
    // let go of it here or it would be left with a pointer to a dead window.
    f.ui.setMainWidget(nullptr, nullptr);
}

void TestStartupGame::versionsAndContent()
{
    Fixture f;
    f.panel->setLatestVersion("2.4.0");
    f.panel->setCurrentVersion("2.3.1");
    // The two labels differ in punctuation: the latest version follows a full-width colon with no
    // space, the current one an ASCII colon and a space. The texts are compared exactly, so the
    // difference must be kept.
    QCOMPARE(f.label("latestVersionLabel")->text(), QString::fromUtf8("最新版本：2.4.0"));
    QCOMPARE(f.label("currentVersionLabel")->text(), QString::fromUtf8("当前版本: 2.3.1"));
    // An empty version is ignored and the label keeps the last known one. The version content
    // below follows the same rule.
    f.panel->setLatestVersion(QString());
    f.panel->setCurrentVersion(QString());
    QCOMPARE(f.label("latestVersionLabel")->text(), QString::fromUtf8("最新版本：2.4.0"));
    QCOMPARE(f.label("currentVersionLabel")->text(), QString::fromUtf8("当前版本: 2.3.1"));

    f.panel->setVersionContent("notes");
    f.panel->setVersionContent(QString());
    QCOMPARE(f.panel->versionContent(), QStringLiteral("notes"));
}

// The signal stands for a change of the check mark, whoever makes it: code that sets a new value
// emits it just as a click does, and setting the same value again doesn't.
void TestStartupGame::renderBackupSignalsOnce()
{
    Fixture f;
    QSignalSpy changed(f.panel.get(), &LdStartupGame::SignalRHIBackupConfigChanged);
    f.panel->setRHIBackupConfig("backup", true, true);
    QCOMPARE(f.checkBox()->text(), QStringLiteral("backup"));
    QVERIFY(f.checkBox()->isVisibleTo(f.panel.get()));
    QVERIFY(f.checkBox()->isChecked());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), true);

    // The same checked state again is no change.
    f.panel->setRHIBackupConfig("backup", true, true);
    QCOMPARE(changed.count(), 1);

    // A user's click reports the new state once.
    f.checkBox()->click();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toBool(), false);

    // The click has already cleared the check mark, so this call merely hides the box and the
    // count stays at 2.
    f.panel->setRHIBackupConfig("backup", false, false);
    QVERIFY(!f.checkBox()->isVisibleTo(f.panel.get()));
    QCOMPARE(changed.count(), 2);
}

// One row per transition: the state it starts from, what happens, where it ends, the signals on
// the way, and the page shown (-1: whatever it was).
void TestStartupGame::transitions_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("to");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<int>("page");

    const int start = LdStartupGame::PageStart;
    const int checking = LdStartupGame::PageChecking;
    const int downloading = LdStartupGame::PageDownloading;
    const int finish = LdStartupGame::PageFinish;
    using L = QStringList;

    QTest::newRow("0 enable") << 0 << "enable" << 1 << L{} << start;
    QTest::newRow("1 start button") << 1 << "startButton" << 2 << L{"start"} << checking;
    QTest::newRow("2 check progress") << 2 << "checkProgress" << 2 << L{} << checking;
    QTest::newRow("2 check failed") << 2 << "checkFailed" << 1 << L{} << start;
    QTest::newRow("2 downloading") << 2 << "downloading" << 3 << L{} << downloading;
    // Out of a check there is no job to pause: retry emits "start" again and stays in state 2, and
    // cancel goes back to 1 without a signal.
    QTest::newRow("2 no space, retry") << 2 << "noSpaceRetry" << 2 << L{"start"} << checking;
    QTest::newRow("2 no space, cancel") << 2 << "noSpaceCancel" << 1 << L{} << start;
    QTest::newRow("3 pause button") << 3 << "controlButton" << 4 << L{"pause"} << downloading;
    // A running download is paused before the alert opens. Retry then resumes it, while cancel in
    // the next row leaves from state 4, which is why it reads "cancel(4)" and not "cancel(3)".
    QTest::newRow("3 no space, retry") << 3 << "noSpaceRetry" << 3 << L{"pause", "resume"} << downloading;
    QTest::newRow("3 no space, cancel") << 3 << "noSpaceCancel" << 1 << L{"pause", "cancel(4)"} << start;
    QTest::newRow("4 resume button") << 4 << "controlButton" << 3 << L{"resume"} << downloading;
    // Already paused, so the report adds no second "pause"; retry gives just the "resume".
    QTest::newRow("4 no space, retry") << 4 << "noSpaceRetry" << 3 << L{"resume"} << downloading;
    // When the home page reports a download while the panel is paused, the panel leaves the pause
    // and emits "resume", as if the button had been clicked.
    QTest::newRow("4 downloading") << 4 << "downloading" << 3 << L{"resume"} << downloading;
    QTest::newRow("4 no space, cancel") << 4 << "noSpaceCancel" << 1 << L{"cancel(4)"} << start;
    QTest::newRow("3 progress") << 3 << "progress" << 3 << L{} << downloading;
    // Cancel ends in state 1 from each of these, state 0 included. From 0 the state changes but
    // the area stays hidden, because cancelling doesn't touch its visibility.
    for (int s : {0, 1, 2, 3, 4})
        QTest::addRow("%d cancel", s)
            << s << "cancel" << 1 << L{QStringLiteral("cancel(%1)").arg(s)} << start;
    // A finished pre-download keeps its state and its page, yet the signal is still sent.
    QTest::newRow("6 cancel") << 6 << "cancel" << 6 << L{"cancel(6)"} << finish;
    for (int s : {1, 2, 3, 4, 6})
        QTest::addRow("%d finished", s) << s << "finished" << 6 << L{} << finish;
    // Switching pre-download off during a check, a download or a pause cancels it first, with the
    // state it was in. The next two groups, 0 and 1 and then 6, have nothing under way and send no
    // signal.
    for (int s : {2, 3, 4})
        QTest::addRow("%d disable", s)
            << s << "disable" << 0 << L{QStringLiteral("cancel(%1)").arg(s)} << start;
    for (int s : {0, 1})
        QTest::addRow("%d disable", s) << s << "disable" << 0 << L{} << start;
    // The page isn't turned back here; the area is hidden with the finish page still current.
    QTest::newRow("6 disable") << 6 << "disable" << 0 << L{} << finish;
    // Enabling again must not throw a running download back to the start page.
    QTest::newRow("3 enable again") << 3 << "enable" << 3 << L{} << downloading;
}

// Runs one row: reach the state, do the one action, then compare signals, state, mirror, page,
// pause button and area. An action name added to the table needs a branch below, or the row fails
// as unknown.
void TestStartupGame::transitions()
{
    QFETCH(int, from);
    QFETCH(QString, action);
    QFETCH(int, to);
    QFETCH(QStringList, emitted);
    QFETCH(int, page);

    Fixture f;
    f.reach(from);
    LdStartupGame* p = f.panel.get();
    LdTestModalAnswerer answers;

    if (action == "enable")
        p->SetPreDownloadEnable(true);
    else if (action == "disable")
        p->SetPreDownloadEnable(false);
    else if (action == "startButton")
        f.startButton()->click();
    else if (action == "checkProgress")
        p->setPreDownloadCheckProgress(50.0f);
    else if (action == "checkFailed")
        p->PreDownloadCheckFailed();
    else if (action == "downloading")
        p->setPreDownloadDownloading();
    else if (action == "controlButton")
        f.controlButton()->click();
    else if (action == "progress")
        p->setPreDownloadProgress(10.0f, "1.00GB/3.00GB", "1.00MB");
    else if (action == "cancel")
        p->CancelPreDownload();
    else if (action == "finished")
        p->setPreDownloadFinished();
    else if (action == "noSpaceRetry" || action == "noSpaceCancel") {
        answers.answerWith(answerAlert(QString::fromUtf8(action == "noSpaceRetry" ? "重试" : "取消")));
        // Returns after the alert has been answered, so the checks right below already see its
        // result. The answer has to be queued before the call.
        p->PreDownloadCheckSpaceNotEnough(4 * kGB, kGB);
        QCOMPARE(answers.answered(), QStringList{"LdDiskSpaceNotEnoughAlert"});
        // The panel must have dropped its pointer to the closed alert; otherwise the next report
        // would be taken for a second one and ignored.
        QVERIFY(!p->spaceAlert());
    } else
        QFAIL("unknown action");

    QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    QCOMPARE(f.signalsSeen, emitted);
    QCOMPARE(int(p->preDownloadState()), to);
    // LdUIManager holds its own copy of the state for readers outside the panel, so the two must
    // agree after each transition.
    QCOMPARE(f.ui.getPreDownloadState(), to);
    if (page >= 0)
        QCOMPARE(f.page(), page);
    // The pause button shows "resume" exactly while paused.
    QCOMPARE(f.controlButton()->isChecked(), to == 4);
    // Only enabling and disabling show or hide the area.
    QCOMPARE(f.area()->isVisibleTo(p), action == "enable" || (from != 0 && action != "disable"));
}

void TestStartupGame::signalBeforeStateIsStored()
{
    Fixture f;
    f.reach(1);
    f.startButton()->click();
    QCOMPARE(f.signalsSeen, QStringList({"start"}));
    // Each signal sees the state it leaves.
    QCOMPARE(f.statesAtSignal, QList<int>{1});

    Fixture g;
    g.reach(3);
    g.controlButton()->click();
    // Called in state 4, so it emits "resume" while the state is still 4. The cancel after it is
    // emitted in 3, which gives the list 3, 4, 3.
    g.panel->setPreDownloadDownloading();
    g.panel->CancelPreDownload();
    QCOMPARE(g.signalsSeen, QStringList({"pause", "resume", "cancel(3)"}));
    QCOMPARE(g.statesAtSignal, QList<int>({3, 4, 3}));

    // A receiver that needs the new state queues its reaction.
    Fixture h;
    h.reach(1);
    int seen = -1;
    // A queued slot runs from the event loop, after the click has returned and state 2 is stored.
    // QTRY_COMPARE runs that loop until the value arrives.
    QObject::connect(
        h.panel.get(), &LdStartupGame::SignalStartPreDownload, h.panel.get(),
        [&] { seen = h.ui.getPreDownloadState(); }, Qt::QueuedConnection);
    h.startButton()->click();
    QTRY_COMPARE(seen, 2);
}

// Goes to state 1 by the fixture and makes the remaining steps itself, so that each of the three
// events is expected exactly once.
void TestStartupGame::trackingEventsCarryTheTargetVersion()
{
    Fixture f;
    f.reach(1);
    f.startButton()->click();
    f.panel->setPreDownloadDownloading();
    f.controlButton()->click();
    // The same button pauses on the first click and resumes on the second, giving event 10070 and
    // then 10071.
    f.controlButton()->click();
    QVERIFY(m_sink->waitForEvent(10069));
    QVERIFY(m_sink->waitForEvent(10070));
    QVERIFY(m_sink->waitForEvent(10071));
    QVERIFY(m_sink->sync());
    const struct
    {
        int id;
        const char* name;
    } expected[] = {
        {10069, "preDownload_click"}, {10070, "preDownload_suspend"}, {10071, "preDownload_continue"}};
    for (const auto& e : expected) {
        QCOMPARE(m_sink->countOf(e.id), 1);
        const LdTestMessage event = m_sink->last(e.id);
        QCOMPARE(event.eventName(), QString::fromLatin1(e.name));
        QCOMPARE(event.property("game_targetversion"), QString::fromLatin1(kTargetVersion));
    }
    QCOMPARE(f.signalsSeen, QStringList({"start", "pause", "resume"}));
}

void TestStartupGame::checkProgressOnlyWhileChecking()
{
    Fixture f;
    f.reach(2);
    QLabel* label = f.label("m_checkingProgressLabel");
    QProgressBar* bar = f.bar("m_checkingProgressBar");
    // Entering the check does not reset the display; the first report sets it.
    QCOMPARE(label->text(), QString());
    f.panel->setPreDownloadCheckProgress(45.678f);
    // The label rounds to two decimals while the bar drops the fraction: 45.678 is shown as 45.68%
    // and the bar stands at 45, not 46.
    QCOMPARE(label->text(), QStringLiteral("45.68%"));
    QCOMPARE(bar->value(), 45);

    f.panel->setPreDownloadDownloading();
    // The check is over, so a late report must leave both the label and the bar at their last
    // values.
    f.panel->setPreDownloadCheckProgress(90.0f);
    QCOMPARE(label->text(), QStringLiteral("45.68%"));
    QCOMPARE(bar->value(), 45);

    Fixture g;
    g.reach(1);
    g.panel->setPreDownloadCheckProgress(30.0f);
    QCOMPARE(g.label("m_checkingProgressLabel")->text(), QString());
    QCOMPARE(g.bar("m_checkingProgressBar")->value(), 0);
}

void TestStartupGame::downloadProgressOnlyWhileDownloading()
{
    Fixture f;
    f.reach(3);
    f.panel->setPreDownloadProgress(12.345f, "0.37GB/3.00GB", "2.00MB");
    // As a float 12.345 is stored as about 12.3450003, just above the middle, so two decimals give
    // 12.35.
    QCOMPARE(f.label("m_downloadingProgressLabel")->text(), QStringLiteral("12.35%"));
    QCOMPARE(f.bar("m_downloadProgressBar")->value(), 12);
    // The getter gives the whole number the bar holds, so the fraction of the reported 12.345 is
    // gone.
    QCOMPARE(f.panel->preDownloadProgress(), 12.0f);
    QCOMPARE(f.label("m_downloadingSizeLabel")->text(), QStringLiteral("0.37GB/3.00GB"));
    QCOMPARE(f.label("m_downloadingSpeedLabel")->text(), QStringLiteral("2.00MB/S"));
    QVERIFY(f.child<QWidget>("speedBox")->isVisibleTo(f.panel.get()));

    // Paused: size and speed are cleared, and a late report changes nothing.
    f.controlButton()->click();
    QCOMPARE(int(f.panel->preDownloadState()), 4);
    QCOMPARE(f.label("m_downloadingStateLabel")->text(), QString::fromUtf8("已暂停下载"));
    QCOMPARE(f.label("m_downloadingSizeLabel")->text(), QString());
    QCOMPARE(f.label("m_downloadingSpeedLabel")->text(), QString());
    QVERIFY(!f.child<QWidget>("speedBox")->isVisibleTo(f.panel.get()));
    // A report may still arrive after the pause. Were it accepted, the speed box would come back
    // beside the text that says the download is paused.
    f.panel->setPreDownloadProgress(50.0f, "1.50GB/3.00GB", "3.00MB");
    QCOMPARE(f.label("m_downloadingProgressLabel")->text(), QStringLiteral("12.35%"));
    QCOMPARE(f.bar("m_downloadProgressBar")->value(), 12);
    QCOMPARE(f.label("m_downloadingSizeLabel")->text(), QString());
    QVERIFY(!f.child<QWidget>("speedBox")->isVisibleTo(f.panel.get()));

    f.controlButton()->click();
    QCOMPARE(f.label("m_downloadingStateLabel")->text(), QString::fromUtf8("下载中"));

    // Outside the range the bar is held at its ends.
    f.panel->setPreDownloadProgress(150.0f, "x", "y");
    QCOMPARE(f.bar("m_downloadProgressBar")->value(), 100);
    f.panel->setPreDownloadProgress(-3.0f, "x", "y");
    QCOMPARE(f.bar("m_downloadProgressBar")->value(), 0);
}

// State 2, where the report does count, has its row in the transitions table. Here a failure that
// arrives too late must neither throw back a download nor undo a finished one.
void TestStartupGame::checkFailedOnlyWhileChecking()
{
    for (int s : {1, 3, 4, 6}) {
        Fixture f;
        f.reach(s);
        f.panel->PreDownloadCheckFailed();
        QCOMPARE(int(f.panel->preDownloadState()), s);
        QCOMPARE(f.signalsSeen, QStringList());
    }
}

void TestStartupGame::tipTextAndClearing()
{
    Fixture f;
    f.reach(3);
    f.panel->setPreDownloadTip("tip");
    QLabel* tip = f.label("m_preDownloadTipLabel");
    QCOMPARE(tip->text(), QStringLiteral("tip"));
    // Paused and resumed: the tip stays.
    f.controlButton()->click();
    QCOMPARE(tip->text(), QStringLiteral("tip"));
    f.controlButton()->click();
    QCOMPARE(tip->text(), QStringLiteral("tip"));
    f.panel->setPreDownloadFinished();
    QCOMPARE(tip->text(), QString());

    f.panel->setPreDownloadTip("again");
    // The panel is in state 6 here, which cancel doesn't leave, but the tip is cleared all the
    // same.
    f.panel->CancelPreDownload();
    QCOMPARE(tip->text(), QString());
}

void TestStartupGame::noSpaceSecondReportIgnored()
{
    Fixture f;
    f.reach(3);
    LdTestModalAnswerer answers;
    int alertsWhileOpen = 0;
    answers.answerWith(answerAlert(QString::fromUtf8("重试"), nullptr, [&] {
        QVERIFY(f.panel->spaceAlert());
        // The pause comes before the alert is opened, so the download is already held while the
        // user decides.
        QCOMPARE(int(f.panel->preDownloadState()), 4);
        // The second report returns at once and opens nothing.
        f.panel->PreDownloadCheckSpaceNotEnough(5 * kGB, kGB / 2);
        // Counts the alerts among all visible top-level windows instead of asking the panel,
        // because the panel's pointer could show one alert while another is open. Starting at 0,
        // the count also fails if the answer stops early.
        const QWidgetList windows = QApplication::topLevelWidgets();
        alertsWhileOpen = int(std::count_if(windows.begin(), windows.end(), [](QWidget* w) {
            return qobject_cast<LdDiskSpaceNotEnoughAlert*>(w) && w->isVisible();
        }));
    }));
    f.panel->PreDownloadCheckSpaceNotEnough(4 * kGB, kGB);
    QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    QCOMPARE(answers.answered(), QStringList{"LdDiskSpaceNotEnoughAlert"});
    QCOMPARE(alertsWhileOpen, 1);
    // A single pair for two reports: the ignored one adds neither a pause nor a resume of its own.
    QCOMPARE(f.signalsSeen, QStringList({"pause", "resume"}));
    QCOMPARE(int(f.panel->preDownloadState()), 3);
    QVERIFY(!f.panel->spaceAlert());
}

void TestStartupGame::noSpaceAlertShowsSizesAndFolder()
{
    Fixture f;
    f.reach(3);
    LdTestModalAnswerer answers;
    QStringList texts;
    answers.answerWith(answerAlert(QString::fromUtf8("取消"), &texts));
    // The free space is 1536 MB, that is 1.5 GB, and differs from both the reported 4 GB and the
    // remote 3 GB, so each size found in the texts can be told from the others.
    f.panel->PreDownloadCheckSpaceNotEnough(4 * kGB, 1536LL * 1024 * 1024);
    QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    const QString all = texts.join('\n');
    // The game's whole remote size, not the size the report named, and the space left.
    QVERIFY2(all.contains(sizeText(3 * kGB)), qPrintable(all));
    QVERIFY2(all.contains(sizeText(1536LL * 1024 * 1024)), qPrintable(all));
}

void TestStartupGame::controlButtonFollowsTheState()
{
    // Paused by a click, resumed by the home page: the next click pauses again.
    Fixture f;
    f.reach(3);
    f.controlButton()->click();
    QVERIFY(f.controlButton()->isChecked());
    // The resume comes from outside and not from a click, so the panel has to clear the button's
    // check mark itself. If it stayed checked, the next click would ask to resume a running
    // download.
    f.panel->setPreDownloadDownloading();
    QVERIFY(!f.controlButton()->isChecked());
    f.controlButton()->click();
    QCOMPARE(int(f.panel->preDownloadState()), 4);
    QCOMPARE(f.signalsSeen, QStringList({"pause", "resume", "pause"}));

    // Cancelled while paused and started again: the button asks to pause.
    f.panel->CancelPreDownload();
    QVERIFY(!f.controlButton()->isChecked());
    f.startButton()->click();
    f.panel->setPreDownloadDownloading();
    f.controlButton()->click();
    QCOMPARE(int(f.panel->preDownloadState()), 4);
}

// State 4 covers two cases that look alike: a job paused on request, which "continue" resumes, and
// a job that has ended, which needs a new check. The state number doesn't tell them apart, so the
// panel has to remember which it was.
void TestStartupGame::endedJobContinuesWithANewCheck()
{
    // Only a downloading area has a job that can end under it.
    for (int s : {1, 2, 4, 6}) {
        Fixture g;
        g.reach(s);
        g.panel->setPreDownloadJobEnded();
        QCOMPARE(int(g.panel->preDownloadState()), s);
        QCOMPARE(g.signalsSeen, QStringList());
    }

    // The job gave up (an outage): the area shows it paused without asking anything of the job,
    // and "continue" starts a check, as there is nothing left to resume.
    Fixture f;
    f.reach(3);
    f.panel->setPreDownloadJobEnded();
    QCOMPARE(int(f.panel->preDownloadState()), 4);
    QVERIFY(f.controlButton()->isChecked());
    QCOMPARE(f.label("m_downloadingStateLabel")->text(), QString::fromUtf8("已暂停下载"));
    QCOMPARE(f.signalsSeen, QStringList());
    // After an ordinary pause this click would emit "resume" and go to 3. After an ended job it
    // emits "start" and goes to 2, the checking page.
    f.controlButton()->click();
    QCOMPARE(int(f.panel->preDownloadState()), 2);
    QCOMPARE(f.page(), 1);
    QCOMPARE(f.signalsSeen, QStringList({"start"}));

    // The new run's job is a job like any other: a pause and a resume go to it.
    f.panel->setPreDownloadDownloading();
    f.controlButton()->click();
    f.controlButton()->click();
    QCOMPARE(f.signalsSeen, QStringList({"start", "pause", "resume"}));
    QCOMPARE(int(f.panel->preDownloadState()), 3);
}

void TestStartupGame::resumeAfterNoSpacePauseResumes_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("to");
    QTest::addColumn<QStringList>("emitted");
    // Resumed while the alert is open: retry leaves the running download alone (no new check),
    // cancel stops it.
    QTest::newRow("retry") << QString::fromUtf8("重试") << 3 << QStringList({"pause", "resume"});
    QTest::newRow("cancel") << QString::fromUtf8("取消") << 1
                            << QStringList({"pause", "resume", "cancel(3)"});
}

// The panel changes state under an open alert. The answer has to act on the state at the moment
// the button is pressed, not on the one the alert was opened in.
void TestStartupGame::resumeAfterNoSpacePauseResumes()
{
    QFETCH(QString, answer);
    QFETCH(int, to);
    QFETCH(QStringList, emitted);
    Fixture f;
    f.reach(3);
    LdTestModalAnswerer answers;
    bool checkedWhilePaused = false;
    int stateAfterResume = -1;
    answers.answerWith(answerAlert(answer, nullptr, [&] {
        checkedWhilePaused = f.controlButton()->isChecked();
        // Runs before the button is pressed, so when the answer comes the state is 3 again. Retry
        // then has nothing to resume, and cancel reports "cancel(3)" where an untouched alert
        // would give "cancel(4)".
        f.panel->resumePreDownloadIfPaused();
        stateAfterResume = f.panel->preDownloadState();
    }));
    f.panel->PreDownloadCheckSpaceNotEnough(4 * kGB, kGB);
    QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    QVERIFY(checkedWhilePaused);
    QCOMPARE(stateAfterResume, 3);
    QCOMPARE(f.signalsSeen, emitted);
    QCOMPARE(int(f.panel->preDownloadState()), to);
    QCOMPARE(f.ui.getPreDownloadState(), to);
    QVERIFY(m_sink->waitForEvent(10071));
    QVERIFY(m_sink->sync());
    // The pause made for the alert emits the "pause" signal but sends no suspend event, which
    // belongs to the user's own pause. The resume does send 10071, and waiting for it first gives
    // a wrong 10070 time to arrive.
    QCOMPARE(m_sink->countOf(10070), 0);
}

// Both helpers do nothing outside the one state they are meant for, so callers needn't ask for the
// state first. Four calls on the downloading panel leave one "pause" and one "resume".
void TestStartupGame::pauseAndResumeHelpers()
{
    for (int s : {0, 1, 2, 4, 6}) {
        Fixture g;
        g.reach(s);
        g.panel->pausePreDownloadIfDownloading();
        QCOMPARE(int(g.panel->preDownloadState()), s);
        QCOMPARE(g.signalsSeen, QStringList());
    }
    Fixture f;
    f.reach(3);
    f.panel->resumePreDownloadIfPaused();
    QCOMPARE(int(f.panel->preDownloadState()), 3);
    f.panel->pausePreDownloadIfDownloading();
    QCOMPARE(int(f.panel->preDownloadState()), 4);
    f.panel->pausePreDownloadIfDownloading();
    QCOMPARE(int(f.panel->preDownloadState()), 4);
    f.panel->resumePreDownloadIfPaused();
    QCOMPARE(int(f.panel->preDownloadState()), 3);
    QCOMPARE(f.signalsSeen, QStringList({"pause", "resume"}));
}

// The link follows two inputs, whether it is wanted and whether pre-download is on, and the last
// call decides: enabling hides it, disabling brings back what was wanted.
void TestStartupGame::versionContentLinkRule()
{
    Fixture f;
    LdStartupGame* p = f.panel.get();
    QPushButton* link = f.linkButton();
    QCOMPARE(link->text(), QString::fromUtf8("版本内容"));
    QCOMPARE(link->font().pixelSize(), 14);

    f.panel->setExtraOptionVisible(true);
    QVERIFY(link->isVisibleTo(p));
    // Pre-download on hides the link, off shows it again.
    f.panel->SetPreDownloadEnable(true);
    QVERIFY(!link->isVisibleTo(p));
    f.panel->SetPreDownloadEnable(false);
    QVERIFY(link->isVisibleTo(p));

    // Not wanted: hidden whatever pre-download does.
    f.panel->setExtraOptionVisible(false);
    QVERIFY(!link->isVisibleTo(p));
    f.panel->SetPreDownloadEnable(true);
    QVERIFY(!link->isVisibleTo(p));
    f.panel->SetPreDownloadEnable(false);
    QVERIFY(!link->isVisibleTo(p));

    // Wanted while pre-download is on: shown until the area shows again.
    f.panel->SetPreDownloadEnable(true);
    f.panel->setExtraOptionVisible(true);
    // Pre-download is already on, so the state doesn't change, but the call shows the area again
    // and with that hides the link.
    f.panel->SetPreDownloadEnable(true);
    QVERIFY(!link->isVisibleTo(p));
}

void TestStartupGame::versionContentNoticeLeavesLauncherUpdateAlone()
{
    Fixture f;
    f.panel->setVersionContent(QString::fromUtf8("第一行\n第二行"));
    f.panel->setExtraOptionVisible(true);
    // The spy has to be in place before the notice is opened, or an offer made while it opens or
    // closes would be missed.
    QSignalSpy offered(LdUpdateManager::instance(), &LdUpdateManager::updateSelf);

    LdTestModalAnswerer answers;
    QString title;
    QString notes;
    bool escapeKeptItOpen = false;
    answers.answerWith([&](QWidget* modal) {
        auto* dialog = qobject_cast<LdGameNotesDialog*>(modal);
        QVERIFY(dialog);
        QCOMPARE(f.panel->versionContentDialog(), dialog);
        // Title and notes are copied while the dialog is open, because the panel holds no dialog
        // any more once the click below has returned.
        title = dialog->titleLabel()->text();
        notes = dialog->notesView()->toPlainText();
        QVERIFY(dialog->notesView()->isReadOnly());
        // A plain QDialog closes on Escape, so this one has to hold the key back. The close button
        // is then what ends it.
        QTest::keyClick(dialog, Qt::Key_Escape);
        escapeKeptItOpen = dialog->isVisible();
        dialog->closeButton()->click();
    });
    // The dialog is modal: click() returns after the answer above has closed it, and the checks
    // below can follow directly.
    f.linkButton()->click();
    QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    QCOMPARE(answers.answered(), QStringList{"LdGameNotesDialog"});
    QCOMPARE(title, QString::fromUtf8("游戏版本更新"));
    QCOMPARE(notes, QString::fromUtf8("第一行\n第二行"));
    QVERIFY(escapeKeptItOpen);
    QVERIFY(!f.panel->versionContentDialog());

    // Closing the game's notes is not closing the launcher's update offer: no "starter_update_close",
    // no launcher update offered.
    QVERIFY(m_sink->sync());
    QCOMPARE(m_sink->countOf(10010), 0);
    QCOMPARE(offered.count(), 0);
}

void TestStartupGame::scale_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QSize>("panel");
    QTest::addColumn<QSize>("button");
    QTest::addColumn<int>("buttonFont");
    QTest::addColumn<int>("versionFont");
    QTest::addColumn<int>("linkFont");
    QTest::addColumn<int>("checkHeight");
    QTest::addColumn<int>("areaHeight");
    QTest::newRow("2.0") << 2.0f << QSize(908, 470) << QSize(908, 136) << 48 << 24 << 28 << 44 << 100;
    // The rounding differs by item. The panel is rounded: 454 * 1.25 = 567.5 gives 568 and 293.75
    // gives 294. Fonts and single heights drop the fraction: 14 * 1.25 = 17.5 gives 17, 27.5 gives
    // 27 and 62.5 gives 62.
    QTest::newRow("1.25") << 1.25f << QSize(568, 294) << QSize(568, 85) << 30 << 15 << 17 << 27 << 62;
    // Below 1.0 the design size holds.
    QTest::newRow("0.5") << 0.5f << QSize(454, 235) << QSize(454, 68) << 24 << 12 << 14 << 22 << 50;
}

void TestStartupGame::scale()
{
    QFETCH(float, scale);
    QFETCH(QSize, panel);
    QFETCH(QSize, button);
    QFETCH(int, buttonFont);
    QFETCH(int, versionFont);
    QFETCH(int, linkFont);
    QFETCH(int, checkHeight);
    QFETCH(int, areaHeight);

    Fixture f;
    f.panel->setDPIScale(scale);
    QCOMPARE(f.panel->size(), panel);
    QCOMPARE(f.gameButton()->size(), button);
    QCOMPARE(f.gameButton()->font().pixelSize(), buttonFont);
    QCOMPARE(f.label("latestVersionLabel")->font().pixelSize(), versionFont);
    QCOMPARE(f.linkButton()->font().pixelSize(), linkFont);
    QCOMPARE(f.checkBox()->font().pixelSize(), linkFont);
    QCOMPARE(f.checkBox()->height(), checkHeight);
    // The check mark's size lives in the style sheet, which font and height changes don't touch.
    // It has to be written again for each scale, for example "width:27px" at 1.25.
    QVERIFY(f.checkBox()->styleSheet().contains(QStringLiteral("width:%1px").arg(checkHeight)));
    QCOMPARE(f.area()->height(), areaHeight);

    // Built at that scale: the same sizes.
    Fixture g;
    g.ui.setDPIScale(scale);
    // The scale is set on the ui manager first, because the constructor takes it from there. The
    // new panel is not connected to the fixture's signal list, which goes on referring to the
    // panel replaced here, so signals can't be checked from this point on.
    g.panel =
        std::make_unique<LdStartupGame>(false, LdStartupGame::Services{&g.ui, g.files.get(), g.store.get()});
    QCOMPARE(g.panel->size(), panel);
    QCOMPARE(g.gameButton()->size(), button);
}

void TestStartupGame::scaleReachesTheOpenAlert()
{
    Fixture f;
    f.reach(3);
    f.panel->setVersionContent("notes");
    LdTestModalAnswerer answers;
    QSize alertAtTwo;
    // Two answers are queued and used in order: this one for the alert, the next one for the notes
    // dialog. The calls that open them below must keep the same order.
    answers.answerWith(answerAlert(QString::fromUtf8("重试"), nullptr, [&] {
        // The size is taken at scale 1.0, so doubling must give exactly twice as much: 556 x 364
        // becomes the 1112 x 728 checked at the end.
        const QSize before = f.panel->spaceAlert()->size();
        f.panel->setDPIScale(2.0f);
        alertAtTwo = f.panel->spaceAlert()->size();
        QCOMPARE(alertAtTwo, before * 2);
    }));
    QSize notesAtTwo;
    answers.answerWith([&](QWidget* modal) {
        f.panel->setDPIScale(2.0f);
        notesAtTwo = modal->size();
        static_cast<LdGameNotesDialog*>(modal)->closeButton()->click();
    });
    f.panel->PreDownloadCheckSpaceNotEnough(4 * kGB, kGB);
    // Back to 1.0, so that the notes dialog opens at its design size and the change to 2.0 inside
    // its answer is a real one.
    f.panel->setDPIScale(1.0f);
    // The link is hidden during a pre-download, but click() needs only an enabled button, so the
    // dialog opens all the same.
    f.linkButton()->click();
    QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    QCOMPARE(alertAtTwo, QSize(1112, 728));
    QCOMPARE(notesAtTwo, QSize(1312, 960));
}

// Creates the QApplication that the widgets need and runs the slots above. The class with Q_OBJECT
// is defined in this .cpp, so its moc output has to be included below it.
QTEST_MAIN(TestStartupGame)
#include "tst_startupgame.moc"
