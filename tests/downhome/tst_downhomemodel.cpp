// The download home page in the real main window against loopback services, on one download
// route (environment LD_MODEL_CHUNK, 1 by default), driven by random sequences of a user's clicks and of
// outcomes: Download, pause, resume, x, the alerts' "重试" and "取消", the top bar's repair, the game's start
// and exit, an update published, an outage of the server, a full disk, a move that finds staged files
// missing, reads of the index (also failed ones), and time passing for checks, downloads and moves
// to end. Each sequence starts from a fresh page with nothing installed and reaches every state by
// these steps only. After every step:
//   - the panel shown matches the run: the check panel while it checks, the download panel with
//     the buttons and status line of a running, paused, failed or moving download, else a panel
//     that offers to start;
//   - the game status, the paused flag and the home state read what the run says;
//   - some enabled control leads on, or an outcome does (a check, a move, an index read, the
//     game's end), which then comes;
//   - a click the run cannot take (a second click on its way, a button of a panel that has just
//     changed) changes nothing and posts nothing.
// At the end of each sequence the tracking events of pause, cancel, resume and failure match the
// changes the run went through. A failing sequence is printed with its seed; add it to kKept to
// keep it as a case of its own. LD_MODEL_SEQUENCES, LD_MODEL_STEPS and LD_MODEL_SEED change the
// random part.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestEventSink.h"
#include "LdTestFakeGame.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "LdTestTick.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "Thread/LdGameFileCheckThread.h"
#include "Thread/LdGameFileMoveThreadV2.h"
#include "UiState/LdDownRunState.h"
#include "UiState/LdUIManager.h"
#include "Update/LdAccountManager.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/Home/Game/LdCheckGameFiles.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/Game/LdStartupGame.h"
#include "Widget/Home/LdDownHomeWidget.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdStartupWiring.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {
using R = LdDownRunState;

// Sequences kept from failing seeds: the seed (its dialogs' answers) and the steps it took.
struct KeptSequence
{
    const char* name;
    quint32 seed;
    const char* steps;
};
constexpr KeptSequence kKept[] = {
    // A failed move re-downloads what it found missing, and the download's end moves it.
    {"move missing, retry", 7,
     "download,movemissing,settle,settle,settle,settle,settle,settle,settle,settle"},
    // An outage fails the download on either route with its alert; the retry goes on once back.
    {"outage during the download", 11,
     "download,settle,outage,settle,settle,settle,outage,resume,settle,settle,settle,settle"},
    // A failed repair, then the top bar's repair: refused while the failed repair shows.
    {"repair fails, top-bar repair", 5,
     "download,settle,settle,settle,settle,settle,outage,repair,settle,settle,settle,repair,outage,resume,"
     "settle,settle,settle,settle,repair,settle,settle,settle"},
    // A click while the lists are asked again, and an index read that fails meanwhile.
    {"index failure during a check", 3, "indexfail,download,indexfail,settle,settle,settle"},
    // A full disk during the download pauses it; resumed with room again, the install ends.
    {"disk full while downloading", 2,
     "download,settle,disk,settle,settle,disk,resume,settle,settle,settle,settle"},
    // An update published after the install, taken by "更新", paused and resumed; then the game.
    {"update, pause, resume, game", 4,
     "download,settle,settle,settle,settle,publish,index,settle,update,settle,pause,double,resume,settle,"
     "settle,"
     "settle,settle,start,exit"},
    // The game started twice: the exit quits the one running, not the first one's record; the second
    // start, still on its way at the end, ends before the next sequence.
    {"two starts, the second on its way", 20240604,
     "wait,download,stalecancel,settle,repair,stalepause,disk,staleresume,start,repair,settle,exit,start,exit"},
    // A pause chosen as refused while the page checked; the check ended while the helper's events
    // were awaited, and the pause was then one the run takes.
    {"a refused pause that the check's end makes possible", 97030,
     "settle,download,wait,stalepause,settle,pause,resume,double,cancel,download,wait,wait,stalecancel,"
     "stalecancel,staleresume,wait,stalepause"},
};

bool modelChunk()
{
    return qEnvironmentVariable("LD_MODEL_CHUNK", QStringLiteral("1")) == QLatin1String("1");
}

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

bool shows(const QWidget* widget, const QWidget* page)
{
    return widget && widget->isVisibleTo(page);
}

bool usable(const QWidget* widget, const QWidget* page)
{
    return shows(widget, page) && widget->isEnabled();
}
} // namespace

class TestDownHomeModel : public QObject
{
    Q_OBJECT

private:
    LdTestLoopbackServices m_services;
    QTemporaryDir m_root;
    std::unique_ptr<LdTestEventSink> m_sink;
    std::unique_ptr<LdHomeWidget> m_window;
    std::unique_ptr<LdTestModalAnswerer> m_answers;
    // The clicks' debounce clock: each click comes well after the one before unless a step says
    // otherwise.
    LdTestTick m_tick{100000};
    QRandomGenerator m_rng;
    QStringList m_log;
    QByteArray m_indexV1;
    QByteArray m_indexV2;
    LdTestHttpFault m_rate;
    bool m_bOutage = false;
    bool m_bPublished = false;
    std::atomic_bool m_bDiskFull{false};
    bool m_bMoveMissing = false;
    int m_nSequence = 0;
    qint64 m_llSteps = 0;
    QElapsedTimer m_clock;
    // The run's changes in this sequence, as LdUIManager saw them published.
    R::State m_lastState = R::Idle;
    int m_nPauses = 0;
    int m_nCancels = 0;
    int m_nResumes = 0;
    int m_nFailures = 0;
    // The states the runs of all sequences went through, and their changes.
    QSet<int> m_statesSeen;
    QSet<QString> m_changesSeen;
    QStringList m_problems;

    LdDownHomeWidget* page() const { return m_window->getHomeMainWidget()->page<LdDownHomeWidget>(); }
    LdUIManager* ui() const { return LdUIManager::getInstance(); }
    QString install() const
    {
        return m_root.path() + QStringLiteral("/seq%1/Glimmer Reach Game").arg(m_nSequence);
    }

    void note(const QString& text) { m_log << text; }

    // ---- the server ----

    void applyServerFaults()
    {
        if (m_bOutage) {
            // Every answer on its way ends, every new one fails at once.
            LdTestHttpFault down;
            down.status = 503;
            m_services.server.setDefaultFault(down);
            m_services.server.dropConnections();
        } else {
            m_services.server.setDefaultFault(m_rate);
        }
    }

    // ---- dialogs, answered as a user would, by what they say ----

    void answer(QWidget* modal)
    {
        auto* alert = qobject_cast<LdCommonAlert*>(modal);
        const QString text = alert ? alert->content() : QString::fromLatin1(modal->metaObject()->className());
        const auto press = [&](const char* name, const QString& label) {
            note(QStringLiteral("  dialog \"%1\" -> %2").arg(text.left(24), label));
            QPushButton* button = modal->findChild<QPushButton*>(QString::fromLatin1(name));
            if (button && button->isVisible())
                QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
            else
                modal->close();
        };
        const bool choice = m_rng.bounded(3) != 0; // "重试" / "确定" two times in three
        if (!alert) {
            note(QStringLiteral("  dialog %1 -> closed").arg(text));
            modal->close();
            return;
        }
        if (text.startsWith(QStringLiteral("文件下载失败")) ||
            text.startsWith(QStringLiteral("迁移文件失败")) ||
            text == QStringLiteral("获取游戏资源失败，请检查网络后重试。") ||
            text.startsWith(QStringLiteral("无法写入")) ||
            (text.startsWith(QStringLiteral("磁盘空间不足")) &&
             alert->findChild<QPushButton*>("leftButton") &&
             alert->findChild<QPushButton*>("leftButton")->isVisible())) {
            press(choice ? "rightButton" : "leftButton",
                  choice ? QStringLiteral("重试") : QStringLiteral("取消"));
            return;
        }
        if (alert->title() == QStringLiteral("游戏修复提示")) {
            press(choice ? "rightButton" : "leftButton",
                  choice ? QStringLiteral("确定") : QStringLiteral("取消"));
            return;
        }
        const QStringList known{QStringLiteral("磁盘空间不足"),       QStringLiteral("获取游戏资源失败"),
                                QStringLiteral("正在修复游戏客户端"), QStringLiteral("正在更新游戏客户端"),
                                QStringLiteral("检查文件失败"),       QStringLiteral("游戏运行中"),
                                QStringLiteral("启动游戏失败")};
        for (const QString& start : known) {
            if (text.startsWith(start)) {
                press("rightButton", QStringLiteral("确定"));
                return;
            }
        }
        m_problems << QStringLiteral("unexpected dialog: %1|%2").arg(alert->title(), text);
        press("leftButton", QStringLiteral("closed"));
    }

    // ---- what the page shows ----

    QWidget* shownPanel(QStringList* all = nullptr) const
    {
        QWidget* shown = nullptr;
        for (QWidget* panel :
             {static_cast<QWidget*>(page()->startDownloadPanel()),
              static_cast<QWidget*>(page()->downloadPanel()), static_cast<QWidget*>(page()->startupPanel()),
              reinterpret_cast<QWidget*>(page()->checkPanel())}) {
            if (shows(panel, page())) {
                shown = panel;
                if (all)
                    *all << panel->metaObject()->className();
            }
        }
        return shown;
    }

    QPushButton* downloadButton(const char* name) const
    {
        return page()->downloadPanel()->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // A button of the download panel the user can click now: the panel shows, the button too.
    bool downloadUsable(const char* name) const { return usable(downloadButton(name), page()); }

    QPushButton* gameButton() const { return page()->startupPanel()->findChild<QPushButton*>("gameButton"); }
    QPushButton* startButton() const
    {
        return page()->startDownloadPanel()->findChild<QPushButton*>("downloadButton");
    }
    QPushButton* repairButton() const { return m_window->getTopBar()->repairButton(); }

    bool modalOpen() const { return QApplication::activeModalWidget() != nullptr; }

    // Everything the user sees of the game area and what the rest of the launcher reads, for a
    // refused click to leave as it was.
    QString snapshot() const
    {
        QStringList parts;
        shownPanel(&parts);
        const R run = page()->runState();
        parts << R::stateName(run.state()) << QString::number(run.origin());
        LdDownloadGame* down = page()->downloadPanel();
        if (shows(down, page())) {
            for (const char* name : {"pauseButton", "resumeButton", "cancelButton"}) {
                QPushButton* button = downloadButton(name);
                parts
                    << QStringLiteral("%1:%2%3").arg(name).arg(shows(button, down)).arg(button->isEnabled());
            }
            parts << down->findChild<QLabel*>("speedLabel")->text() << QString::number(down->isTipWait());
        }
        parts << QString::number(ui()->getGameStatus()) << QString::number(ui()->getHomeState())
              << QString::number(ui()->IsDownloadPause());
        parts << QString::number(shows(startButton(), page()) && startButton()->isEnabled());
        return parts.join('|');
    }

    // ---- the invariants ----

    void checkShownMatchesRun(const QString& where)
    {
        const R run = page()->runState();
        QStringList shown;
        QWidget* panel = shownPanel(&shown);
        QVERIFY2(shown.size() == 1, qPrintable(where + ": panels shown: " + shown.join(',')));
        LdDownloadGame* down = page()->downloadPanel();
        const QString speed = down->findChild<QLabel*>("speedLabel")->text();
        switch (run.state()) {
        case R::Checking:
            QVERIFY2(panel == reinterpret_cast<QWidget*>(page()->checkPanel()), qPrintable(where));
            break;
        case R::Downloading:
            QVERIFY2(panel == down, qPrintable(where));
            QVERIFY2(downloadUsable("pauseButton"), qPrintable(where + ": no pause"));
            QVERIFY2(!shows(downloadButton("resumeButton"), down), qPrintable(where));
            QVERIFY2(downloadUsable("cancelButton"), qPrintable(where));
            QVERIFY2(speed != QStringLiteral("下载已暂停") && speed != QStringLiteral("下载失败"),
                     qPrintable(where + ": " + speed));
            break;
        case R::Paused:
        case R::Failed:
            QVERIFY2(panel == down, qPrintable(where));
            QVERIFY2(downloadUsable("resumeButton"), qPrintable(where + ": no resume"));
            QVERIFY2(!shows(downloadButton("pauseButton"), down), qPrintable(where));
            QVERIFY2(downloadUsable("cancelButton"), qPrintable(where));
            // Failed looks failed, never paused.
            QCOMPARE(speed,
                     run.state() == R::Paused ? QStringLiteral("下载已暂停") : QStringLiteral("下载失败"));
            QCOMPARE(down->isFailed(), run.state() == R::Failed);
            break;
        case R::Moving:
            QVERIFY2(panel == down, qPrintable(where));
            QVERIFY2(down->isTipWait(), qPrintable(where));
            QVERIFY2(!downloadButton("cancelButton")->isEnabled(), qPrintable(where));
            break;
        case R::Idle:
        case R::Done:
            QVERIFY2(panel == page()->startDownloadPanel() || panel == page()->startupPanel(),
                     qPrintable(where + ": " + shown.join(',')));
            break;
        }
        // What the rest of the launcher reads follows from the run.
        const R published = ui()->run();
        QCOMPARE(published.state(), run.state());
        QCOMPARE(published.origin(), run.origin());
        QCOMPARE(ui()->getGameStatus(), run.gameStatus());
        QCOMPARE(ui()->IsDownloadPause(), run.state() == R::Paused);
        if (run.holdsPanels())
            QCOMPARE(ui()->getHomeState(), run.homePanel());
    }

    // A control the user can take now leads on, or work whose outcome is on its way.
    bool wayOutNow(QString* what) const
    {
        const R run = page()->runState();
        if (modalOpen()) {
            *what = QStringLiteral("a dialog");
            return true;
        }
        switch (run.state()) {
        case R::Downloading:
        case R::Paused:
        case R::Failed:
            *what = QStringLiteral("the download panel's buttons");
            return downloadUsable("cancelButton");
        case R::Checking:
            *what = QStringLiteral("the check");
            return LdGameFileCheckThread::isCheckRunning() ||
                   LdChunkDownloadManager::Instance()->IsJobActive() ||
                   (run.isWaitingForLists() && page()->isGameVersionRetryPending());
        case R::Moving:
            *what = QStringLiteral("the move");
            return page()->moveThread() != nullptr;
        case R::Idle:
        case R::Done:
            if (ui()->isGameRunning()) {
                *what = QStringLiteral("the game's end");
                return true;
            }
            *what = QStringLiteral("the panel's button");
            return usable(startButton(), page()) || usable(gameButton(), page());
        }
        return false;
    }

    void checkWayOut(const QString& where)
    {
        QString what;
        if (wayOutNow(&what))
            return;
        // Nothing seen yet: an outcome may be on its way in the event queue. It must come.
        const QString before = snapshot();
        const bool out = QTest::qWaitFor([&] { return snapshot() != before || wayOutNow(&what); }, 60000);
        QVERIFY2(out, qPrintable(where + ": stuck in " + before + " (waits for " + what + ")"));
    }

    void checkInvariants(const QString& where)
    {
        checkShownMatchesRun(where);
        if (QTest::currentTestFailed())
            return;
        checkWayOut(where);
        if (QTest::currentTestFailed())
            return;
        checkShownMatchesRun(where + " (after its outcome)");
        QVERIFY2(m_problems.isEmpty(), qPrintable(m_problems.join('\n')));
    }

    // The events of the user's pause, cancel and resume (the download's progress goes on meanwhile).
    int clickEvents() const
    {
        int count = 0;
        for (int id : {10021, 10022, 10023, 10052, 10053, 10054})
            count += m_sink->countOf(id);
        return count;
    }

    // A click the run cannot take: nothing changes, nothing is posted. Waiting for the helper's
    // events runs the event loop, and an outcome may come meanwhile (the check ends, and the run
    // now takes a pause): when stillRefused no longer holds, no click is made and the result is
    // false.
    bool refusedClick(const QString& name, const std::function<void()>& click,
                      const std::function<bool()>& stillRefused = {})
    {
        if (!m_sink->sync()) {
            QTest::qFail("the helper's events did not come", __FILE__, __LINE__);
            return false;
        }
        if (stillRefused && !stillRefused())
            return false;
        const int events = clickEvents();
        const int changes = m_nPauses + m_nCancels + m_nResumes;
        const QString before = snapshot();
        click();
        [&] { QCOMPARE(snapshot(), before); }();
        if (QTest::currentTestFailed())
            return true;
        // Outcomes may change the run meanwhile (a full disk pauses it): their events only.
        [&] {
            QVERIFY(m_sink->sync());
            QVERIFY2(clickEvents() - events == m_nPauses + m_nCancels + m_nResumes - changes,
                     qPrintable(name + " posted an event"));
        }();
        return true;
    }

    // ---- the steps ----

    // The user's clicks that the window offers now, the clicks that raced a change of the panel,
    // and the outcomes that can come, each with its share.
    QString chooseStep()
    {
        QStringList clicks;
        QStringList stale;
        const R run = page()->runState();
        if (!modalOpen()) {
            if (usable(startButton(), page()))
                clicks << "download";
            if (downloadUsable("pauseButton"))
                clicks << "pause"
                       << "double";
            if (downloadUsable("resumeButton"))
                clicks << "resume";
            if (downloadUsable("cancelButton"))
                clicks << "cancel";
            if (usable(repairButton(), m_window.get()))
                clicks << "repair";
            if (usable(gameButton(), page()))
                clicks << (page()->startupPanel()->isUpdateMode() ? "update" : "start");
            if (ui()->isGameRunning())
                clicks << "exit";
            if (!run.canClick(R::ClickPause))
                stale << "stalepause";
            if (!run.canClick(R::ClickResume))
                stale << "staleresume";
            if (!run.canClick(R::ClickCancel))
                stale << "stalecancel";
        }
        QStringList outcomes{"outage", "disk", "index", "indexfail"};
        if (!m_bMoveMissing)
            outcomes << "movemissing";
        if (!m_bPublished && !LdGameFileManager::instance()->getLocalVersion().isEmpty())
            outcomes << "publish";
        const auto pick = [this](const QStringList& list) {
            return list.at(int(m_rng.bounded(quint32(list.size()))));
        };
        const quint32 roll = m_rng.bounded(100u);
        if (roll < 45 && !clicks.isEmpty())
            return pick(clicks);
        if (roll < 52 && !stale.isEmpty())
            return pick(stale);
        if (roll < 67)
            return pick(outcomes);
        return roll < 82 ? QStringLiteral("settle") : QStringLiteral("wait");
    }

    void click(QAbstractButton* button)
    {
        m_tick.advance(1500);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    }

    // One step; taken false when it cannot be taken now (a kept sequence whose timing differs).
    void step(const QString& name, bool& taken)
    {
        LdDownloadGame* down = page()->downloadPanel();
        const R run = page()->runState();
        if (name == "download") {
            if (modalOpen() || !usable(startButton(), page())) {
                taken = false;
                return;
            }
            click(startButton());
            // Answered at once: the check panel shows when the click is taken.
            const R after = page()->runState();
            if (after.state() == R::Checking)
                QVERIFY2(reinterpret_cast<QWidget*>(page()->checkPanel())->isVisibleTo(page()),
                         "no check panel");
            taken = true;
            return;
        }
        if (name == "pause" || name == "resume" || name == "cancel") {
            QPushButton* button = downloadButton(name == "pause"    ? "pauseButton"
                                                 : name == "resume" ? "resumeButton"
                                                                    : "cancelButton");
            if (modalOpen() || !usable(button, page())) {
                taken = false;
                return;
            }
            click(button);
            taken = true;
            return;
        }
        if (name == "double") {
            // The same button twice at once: the second comes within the debounce and is dropped.
            QPushButton* button = downloadButton("pauseButton");
            if (modalOpen() || !usable(button, page())) {
                taken = false;
                return;
            }
            click(button);
            QPushButton* again = shows(button, down) ? button : downloadButton("resumeButton");
            if (!usable(again, page()) || modalOpen()) {
                taken = true;
                return;
            }
            refusedClick(
                "a second click",
                [&] { QTest::mouseClick(again, Qt::LeftButton, Qt::NoModifier, again->rect().center()); },
                [&] { return usable(again, page()) && !modalOpen(); });
            taken = true;
            return;
        }
        if (name.startsWith("stale")) {
            // A click that raced the panel's change: the run refuses it.
            const QString what = name.mid(5);
            const R::Click kind = what == "pause"    ? R::ClickPause
                                  : what == "resume" ? R::ClickResume
                                                     : R::ClickCancel;
            if (modalOpen() || run.canClick(kind)) {
                taken = false;
                return;
            }
            taken = refusedClick(
                name,
                [&] {
                    if (kind == R::ClickPause)
                        emit down->stop();
                    else if (kind == R::ClickResume)
                        emit down->restart();
                    else
                        emit down->cancel();
                },
                [&] { return !modalOpen() && !page()->runState().canClick(kind); });
            return;
        }
        if (name == "repair") {
            if (modalOpen() || !usable(repairButton(), m_window.get())) {
                taken = false;
                return;
            }
            click(repairButton());
            taken = true;
            return;
        }
        if (name == "start" || name == "update") {
            if (modalOpen() || !usable(gameButton(), page()) ||
                page()->startupPanel()->isUpdateMode() != (name == "update")) {
                taken = false;
                return;
            }
            const int runsBefore = LdTestFakeGame::runs(LdTestFakeGame::recordsOf(install())).size();
            click(gameButton());
            if (name == "start") {
                // The game starts (or its start is refused with an alert): either is an outcome.
                static_cast<void>(QTest::qWaitFor(
                    [&] {
                        return ui()->isGameRunning() ||
                               LdTestFakeGame::runs(LdTestFakeGame::recordsOf(install())).size() > runsBefore;
                    },
                    20000));
            }
            taken = true;
            return;
        }
        if (name == "exit") {
            if (!ui()->isGameRunning()) {
                taken = false;
                return;
            }
            // The launcher counts the game as running from its start; the game writes its record a
            // moment later, when its window would show: the user quits it then.
            const QString records = LdTestFakeGame::recordsOf(install());
            qint64 pid = 0;
            QTRY_VERIFY_WITH_TIMEOUT((pid = runningGame(records)) != 0 || !ui()->isGameRunning(), 120000);
            if (pid == 0) {
                taken = false;
                return;
            }
            LdTestFakeGame::requestQuit(records, pid);
            QTRY_VERIFY_WITH_TIMEOUT(!ui()->isGameRunning(), 30000);
            taken = true;
            return;
        }
        if (name == "outage") {
            m_bOutage = !m_bOutage;
            note(m_bOutage ? "  (server down)" : "  (server back)");
            applyServerFaults();
            taken = true;
            return;
        }
        if (name == "disk") {
            m_bDiskFull = !m_bDiskFull;
            note(m_bDiskFull ? "  (disk full)" : "  (disk has room)");
            taken = true;
            return;
        }
        if (name == "movemissing") {
            m_bMoveMissing = true;
            taken = true;
            return;
        }
        if (name == "index") {
            page()->checkGameVersion();
            taken = true;
            return;
        }
        if (name == "indexfail") {
            const QString path = LdTestLoopbackServices::gameIndexPath();
            const int before = m_services.server.requestsFor(path).size();
            LdTestHttpFault broken;
            broken.status = 500;
            m_services.server.setFault(path, broken);
            page()->checkGameVersion();
            static_cast<void>(QTest::qWaitFor([&] { return m_services.server.requestsFor(path).size() > before; }, 10000));
            m_services.server.clearFault(path);
            taken = true;
            return;
        }
        if (name == "publish") {
            m_bPublished = true;
            m_services.server.addData(LdTestLoopbackServices::gameIndexPath(), m_indexV2);
            taken = true;
            return;
        }
        if (name == "settle") {
            // Time for the next outcome of work under way: the run changes, or a few seconds pass.
            const R::State before = page()->runState().state();
            if (before == R::Checking || before == R::Downloading || before == R::Moving)
                static_cast<void>(QTest::qWaitFor([&] { return page()->runState().state() != before; }, 8000));
            else
                QTest::qWait(100);
            taken = true;
            return;
        }
        if (name == "wait") {
            QTest::qWait(50 + int(m_rng.bounded(400)));
            taken = true;
            return;
        }
        m_problems << "unknown step " + name;
        taken = false;
        return;
    }

    // The move about to start finds one staged file gone.
    void onMoveThread(LdGameFileMoveThreadV2*)
    {
        if (!m_bMoveMissing)
            return;
        m_bMoveMissing = false;
        QDirIterator it(install() + "/launcherDownload", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(".json"))
                continue;
            QFile::remove(path);
            note("  (staged file removed: " + QFileInfo(path).fileName() + ")");
            return;
        }
    }

    // ---- a sequence's start and end ----

    void freshPage()
    {
        ++m_nSequence;
        m_log.clear();
        m_problems.clear();
        m_bOutage = false;
        m_bDiskFull = false;
        m_bMoveMissing = false;
        m_bPublished = false;
        applyServerFaults();
        m_services.server.addData(LdTestLoopbackServices::gameIndexPath(), m_indexV1);
        // Nothing installed: no recorded version, an empty folder of its own.
        LdFilePreference* preferences = LdFilePreference::instance();
        for (const char* key : {"currentVersion", "preDownloadVersion"})
            preferences->remove(QString::fromLatin1(key));
        LdGameFileManager::instance()->setInstallDirectory(install());
        LdGameFileManager::instance()->initializeData();
        QVERIFY(LdGameFileManager::instance()->getLocalVersion().isEmpty());
        m_window = std::make_unique<LdHomeWidget>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        page()->setMoveThreadHook([this](LdGameFileMoveThreadV2* thread) { onMoveThread(thread); });
        // The first outcome is in: the start panel with the latest version.
        QTRY_VERIFY_WITH_TIMEOUT(
            usable(startButton(), page()) && !page()->startDownloadPanel()->latestVersion().isEmpty(), 60000);
        m_lastState = page()->runState().state();
        m_nPauses = m_nCancels = m_nResumes = m_nFailures = 0;
        m_sink->clear();
    }

    // The newest game of this sequence still running (0 for none): the one the launcher watches,
    // as every earlier one was quit before it could start again.
    static qint64 runningGame(const QString& records)
    {
        const QList<LdTestFakeGame::Run> runs = LdTestFakeGame::runs(records);
        for (int i = runs.size() - 1; i >= 0; --i) {
            if (LdTestFakeGame::isRunning(runs.at(i).pid))
                return runs.at(i).pid;
        }
        return 0;
    }

    bool quiet() const
    {
        return (!m_window || page()->moveThread() == nullptr) && !LdGameFileCheckThread::isCheckRunning() &&
               !LdGameDownManager::instance()->isWholeFileRouteBusy() &&
               !LdChunkDownloadManager::Instance()->IsJobRunning();
    }

    // Cancels the run with the panel's "x" as long as it offers one, until no run, check or move is
    // left (two minutes at most).
    void cancelUntilQuiet()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 120000) {
            const R run = page()->runState();
            if (!modalOpen() && downloadUsable("cancelButton")) {
                click(downloadButton("cancelButton"));
                QTest::qWait(50);
                continue;
            }
            if (!run.isRunActive() && !run.isFailed() && quiet())
                return;
            QTest::qWait(50);
        }
    }

    // After a failed sequence, whatever it left is ended as at a sequence's end, without checking
    // its reports: the next sequence starts from a fresh page, not from the failed one's run.
    void windDownFailed()
    {
        if (!m_window)
            return;
        m_bOutage = false;
        m_bDiskFull = false;
        m_bMoveMissing = false;
        applyServerFaults();
        // Each wait as long as at a sequence's end; what is still left then shows in closePage().
        static_cast<void>(LdGameStartManager::instance()->waitForKeyFileChecks(120000));
        LdTestFakeGame::endAll(LdTestFakeGame::recordsOf(install()));
        static_cast<void>(QTest::qWaitFor([this] { return !ui()->isGameRunning(); }, 30000));
        cancelUntilQuiet();
    }

    // Ends whatever the sequence left: the server and the disk well again, the game ended, a
    // download cancelled, a check or move run to its end; then every worker has ended and every
    // report is in.
    void endSequence()
    {
        m_bOutage = false;
        m_bDiskFull = false;
        m_bMoveMissing = false;
        applyServerFaults();
        // A start still on its way (its key files checked on a worker) comes to its end first, so no
        // game of this sequence starts in the next.
        QVERIFY(LdGameStartManager::instance()->waitForKeyFileChecks(120000));
        QTest::qWait(100);
        if (ui()->isGameRunning()) {
            bool taken = false;
            step("exit", taken);
            if (QTest::currentTestFailed())
                return;
        }
        LdTestFakeGame::endAll(LdTestFakeGame::recordsOf(install()));
        QTRY_VERIFY_WITH_TIMEOUT(!ui()->isGameRunning(), 30000);
        cancelUntilQuiet();
        QVERIFY2(quiet() && !page()->runState().holdsPanels(),
                 qPrintable(QStringLiteral("the run did not end: ") + snapshot()));
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        QVERIFY(m_sink->sync());
        // The events of the user's clicks and of the failures match the run's changes.
        QCOMPARE(m_sink->countOf(10022) + m_sink->countOf(10053), m_nPauses);
        QCOMPARE(m_sink->countOf(10021) + m_sink->countOf(10052), m_nCancels);
        QCOMPARE(m_sink->countOf(10023) + m_sink->countOf(10054), m_nResumes);
        QCOMPARE(m_sink->countOf(10102), m_nFailures);
        QVERIFY2(m_problems.isEmpty(), qPrintable(m_problems.join('\n')));
    }

    void closePage()
    {
        if (!m_window)
            return;
        page()->setMoveThreadHook({});
        QTRY_VERIFY_WITH_TIMEOUT(quiet(), 60000);
        m_window.reset();
        QTRY_VERIFY_WITH_TIMEOUT(quiet(), 60000);
        LdGameFileManager::instance()->setInstallDirectory(QString());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_services.switches.chunkDownload = modelChunk();
        m_services.switches.gameProgramFile = LdTestFakeGame::builtPath();
        // One file large enough that a download lasts a little while the user acts.
        m_services.switches.extraBytes = 1536 * 1024 + 7;
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        QFile v1(m_services.dir.path() + "/" + LdTestPublisherCdn::indexPath());
        QVERIFY(v1.open(QIODevice::ReadOnly));
        m_indexV1 = v1.readAll();
        QFile v2(m_services.dir.path() + "/" + LdTestPublisherCdn::updateIndexPath());
        QVERIFY(v2.open(QIODevice::ReadOnly));
        m_indexV2 = v2.readAll();
        // The bytes of every answer at the pace of a slow line: the chunk route asks 8 at a time.
        m_rate.rateBytesPerSecond = modelChunk() ? 160 * 1024 : 640 * 1024;

        // What the program's start does before its window.
        LdGameStartManager::createInstance(nullptr);
        LdAccountManager::createInstance(nullptr);
        LdChunkDownloadManager* chunk = LdChunkDownloadManager::Instance();
        QString chunkRoot = LdSystem::instance()->getGameCachePath();
        chunk->Init(chunkRoot, LdAppInfo::instance()->isIgnoreDiffDownload(),
                    LdAppInfo::instance()->getSpeedTimeMsec() / 1000);
        LdStartupWiring::applyStoredPreferences(LdFilePreference::instance(), chunk);
        // A full disk, as each part that asks for room asks.
        const auto freeSpace = [this](const QString&) -> qint64 {
            return m_bDiskFull ? 4096 : (qint64(1) << 40);
        };
        LdGameFileManager::instance()->setFreeSpaceProbe(freeSpace);
        LdGameFileDataManager::instance()->setFreeSpaceProbe(freeSpace);
        chunk->SetFreeSpaceQuery(freeSpace);

        m_sink = std::make_unique<LdTestEventSink>();
        m_answers = std::make_unique<LdTestModalAnswerer>();
        m_answers->setFallback([this](QWidget* modal) { answer(modal); });
        // The run's changes: what the events at the end of a sequence must match.
        connect(ui(), &LdUIManager::SignalRunChanged, this, [this] {
            const R run = ui()->run();
            if (run.state() == m_lastState)
                return;
            const R::State from = m_lastState;
            m_lastState = run.state();
            m_statesSeen.insert(run.state());
            m_changesSeen.insert(
                QStringLiteral("%1 -%2-> %3")
                    .arg(R::stateName(from), R::eventName(run.lastEvent()), R::stateName(run.state())));
            switch (run.lastEvent()) {
            case R::Pause:
                ++m_nPauses;
                break;
            case R::Cancel:
                if (from != R::Checking)
                    ++m_nCancels;
                break;
            case R::Resume:
                ++m_nResumes;
                break;
            case R::Failure:
                ++m_nFailures;
                break;
            default:
                break;
            }
        });
        m_clock.start();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            qWarning().noquote() << QStringLiteral("failing sequence (seed %1): %2")
                                        .arg(QString::fromLatin1(QTest::currentDataTag()))
                                        .arg(m_log.join(QStringLiteral("\n    ")));
            qWarning().noquote() << "keep it in kKept with its seed and these steps:"
                                 << m_log.filter(QRegularExpression("^\\w")).join(',');
            windDownFailed();
        }
        closePage();
    }

    void cleanupTestCase()
    {
        qInfo().noquote() << QStringLiteral("%1 sequences, %2 steps in %3 s on the %4 route")
                                 .arg(m_nSequence)
                                 .arg(m_llSteps)
                                 .arg(m_clock.elapsed() / 1000.0, 0, 'f', 1)
                                 .arg(modelChunk() ? "chunk" : "whole-file");
        QStringList changes = m_changesSeen.values();
        changes.sort();
        qInfo().noquote() << QStringLiteral("%1 of 7 states reached; changes seen: %2")
                                 .arg(m_statesSeen.size())
                                 .arg(changes.join(QStringLiteral(", ")));
        m_answers.reset();
        m_services.server.clearDefaultFault();
        LdGameRequestManager::instance()->stopRequests();
    }

    void sequence_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QString>("steps");
        for (const KeptSequence& kept : kKept)
            QTest::newRow(kept.name) << kept.seed << QString::fromLatin1(kept.steps);
        const int count = envInt("LD_MODEL_SEQUENCES", 8);
        const quint32 base = quint32(envInt("LD_MODEL_SEED", 20240601));
        for (int i = 0; i < count; ++i)
            QTest::addRow("seed %u", base + quint32(i)) << base + quint32(i) << QString();
    }

    void sequence()
    {
        QFETCH(quint32, seed);
        QFETCH(QString, steps);
        m_rng.seed(seed);
        freshPage();
        if (QTest::currentTestFailed())
            return;
        const QStringList planned = steps.split(',', Qt::SkipEmptyParts);
        const int count = planned.isEmpty() ? envInt("LD_MODEL_STEPS", 14) : planned.size();
        for (int i = 0; i < count; ++i) {
            QString name;
            if (planned.isEmpty()) {
                name = chooseStep();
            } else {
                name = planned.at(i);
            }
            const QString before =
                QStringLiteral("%1 [%2]").arg(name, R::stateName(page()->runState().state()));
            bool taken = false;
            step(name, taken);
            ++m_llSteps;
            m_log << (taken ? name : name + " (not possible now)");
            if (QTest::currentTestFailed())
                return;
            QCoreApplication::processEvents();
            checkInvariants(QStringLiteral("step %1, %2").arg(i + 1).arg(before));
            if (QTest::currentTestFailed())
                return;
        }
        endSequence();
        qInfo().noquote() << "steps:" << m_log.join(QStringLiteral("\n    "));
    }
};

QTEST_MAIN(TestDownHomeModel)
#include "tst_downhomemodel.moc"
