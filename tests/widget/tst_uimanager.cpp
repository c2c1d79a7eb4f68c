// The shared UI state: initial values, the pre-download and redirect rules with their log lines,
// showing a panel through the main window, its signals across threads and its one instance.
#include "Common/LdSingleton.h"
#include "LdTestLogCursor.h"
#include "LdTestRunState.h"
#include "UiState/LdHomePanelHost.h"
#include "UiState/LdUIManager.h"

#include <QMetaMethod>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {
// Stands in for the main window: records the panels asked for, shows them when it has a page.
struct FakeHost : LdHomePanelHost
{
    // The answer given to every request; false plays a window that takes the request but can't
    // show the panel.
    bool hasPage = true;
    QList<int> asked;
    bool showDownHomePanel(int state) override
    {
        // The request is recorded before the answer, so a refused one still counts: the row
        // "window without page" expects asked to hold 2 while the stored state stays 0.
        asked << state;
        return hasPage;
    }
};

// The UI state only keeps the window pointer and never touches it.
LdHomeWidget* opaqueWindow(FakeHost& host)
{
    // The result serves as a distinct non-null pointer that can be compared. A FakeHost is not an
    // LdHomeWidget, so nothing may be called through it.
    return reinterpret_cast<LdHomeWidget*>(&host);
}
} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot with a matching _data
// slot runs once per row. Most tests build their own LdUIManager, so nothing carries over. Those
// that call getInstance share one object, so a new test that changes it must come after
// initialValues, which expects it untouched.
class TestUIManager : public QObject
{
    Q_OBJECT

private slots:
    // First: no other test may have made the instance yet.
    void oneInstanceWhenThreadsAskAtOnce()
    {
        // If an instance already existed, the threads below would merely fetch it and the race to
        // create it would go untested.
        QVERIFY(!LdSingleton<LdUIManager>::exists());
        constexpr int kThreads = 8;
        // Sized before the threads start, so each thread writes its own element and the vector
        // needs no lock.
        std::vector<LdUIManager*> seen(kThreads, nullptr);
        std::atomic_int ready{0};
        std::atomic_bool go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // Each thread reports in and then spins until go is set. Without this gate the
                // first thread could finish creating the instance before the last one had started.
                ready.fetch_add(1);
                while (!go.load())
                    std::this_thread::yield();
                seen[size_t(i)] = LdUIManager::getInstance();
            });
        }
        while (ready.load() < kThreads)
            std::this_thread::yield();
        go.store(true);
        // Joining comes before reading seen: its elements are plain pointers, and the join is what
        // makes the threads' writes visible here.
        for (std::thread& t : threads)
            t.join();
        QVERIFY(seen[0] != nullptr);
        for (LdUIManager* ui : seen)
            QCOMPARE(ui, seen[0]);
        QCOMPARE(LdUIManager::getInstance(), seen[0]);
        // Without a parent, no other QObject deletes the instance along with its children.
        QCOMPARE(seen[0]->parent(), nullptr);
    }

    void initialValues_data()
    {
        QTest::addColumn<bool>("processWide");
        QTest::newRow("process-wide") << true;
        QTest::newRow("private") << false;
    }

    void initialValues()
    {
        QFETCH(bool, processWide);
        LdUIManager own;
        // Both rows go through the same checks, so the shared instance and a privately built one
        // must start out alike. The pointer is const, which keeps this test from altering the
        // shared one.
        const LdUIManager* ui = processWide ? LdUIManager::getInstance() : &own;
        QCOMPARE(ui->getHomeState(), 0);
        QCOMPARE(ui->getGameStatus(), 0);
        QCOMPARE(ui->getMainWidget(), nullptr);
        QCOMPARE(ui->getGameCheckStatusFrom(), 0);
        QCOMPARE(ui->getPreDownloadState(), 0);
        QCOMPARE(ui->isChunkRoute(), false);
        QCOMPARE(ui->getDPIScale(), 1.0f);
        QCOMPARE(ui->IsDownloadPause(), false);
        QCOMPARE(ui->isGameRunning(), false);
        QVERIFY(ui->getRedirectPath().isEmpty());
    }

    void valuesReadBackAsWritten()
    {
        LdUIManager ui;
        // Each value differs from its initial one, and the three integers differ from each other,
        // so a setter that does nothing or writes to its neighbour's field shows up.
        ui.setHomeState(2);
        ui.setGameCheckStatusFrom(4);
        ui.setPreDownloadState(6);
        ui.setChunkRoute(true);
        ui.setDPIScale(1.5f);
        ui.setGameRunning(true);
        ui.setRedirectPath("/games/Glimmer Reach Game");
        QCOMPARE(ui.getHomeState(), 2);
        QCOMPARE(ui.getGameCheckStatusFrom(), 4);
        QCOMPARE(ui.getPreDownloadState(), 6);
        QVERIFY(ui.isChunkRoute());
        QCOMPARE(ui.getDPIScale(), 1.5f);
        QVERIFY(ui.isGameRunning());
        QCOMPARE(ui.getRedirectPath(), QString("/games/Glimmer Reach Game"));
    }

    // The game status, the paused flag and, while the run holds a panel, the home state follow
    // from the run its owner publishes; the panel shown last comes back when the run ends.
    void runDecidesStatusPauseAndPanel_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("origin");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("home");
        QTest::addColumn<bool>("paused");
        // The test stores panel 1 before publishing the run, so a home of 1 means that the run
        // holds no panel. Checking brings panel 4; downloading, paused, failed and moving bring
        // panel 3.
        QTest::newRow("idle") << int(LdDownRunState::Idle) << 0 << 0 << 1 << false;
        QTest::newRow("checking") << int(LdDownRunState::Checking) << 0 << 3 << 4 << false;
        // Origin 2 turns the checking status from 3 into 4, while the panel stays 4.
        QTest::newRow("repair check") << int(LdDownRunState::Checking) << 2 << 4 << 4 << false;
        QTest::newRow("downloading") << int(LdDownRunState::Downloading) << 3 << 2 << 3 << false;
        // Paused and failed both report status 0 and panel 3; the paused flag is what tells them
        // apart.
        QTest::newRow("paused") << int(LdDownRunState::Paused) << 0 << 0 << 3 << true;
        QTest::newRow("failed") << int(LdDownRunState::Failed) << 0 << 0 << 3 << false;
        QTest::newRow("moving") << int(LdDownRunState::Moving) << 0 << 1 << 3 << false;
        QTest::newRow("done") << int(LdDownRunState::Done) << 0 << 0 << 1 << false;
    }

    void runDecidesStatusPauseAndPanel()
    {
        QFETCH(int, state);
        QFETCH(int, origin);
        QFETCH(int, status);
        QFETCH(int, home);
        QFETCH(bool, paused);
        LdUIManager ui;
        // Stored before the run is published, so there is a panel to come back to. Without it the
        // idle and done rows would have no panel 1 to find.
        ui.setHomeState(1);
        QSignalSpy changed(&ui, &LdUIManager::SignalRunChanged);
        // The table carries the state as an int, which Qt Test can store without registering the
        // enum, so it is cast back here.
        const LdDownRunState run = LdTestRunState::at(LdDownRunState::State(state), origin);
        ui.setRun(run);
        // One publication gives exactly one signal, in the idle row too.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(int(ui.run().state()), state);
        QCOMPARE(ui.run().origin(), run.origin());
        QCOMPARE(ui.getGameStatus(), status);
        QCOMPARE(ui.getHomeState(), home);
        QCOMPARE(ui.IsDownloadPause(), paused);
        QCOMPARE(ui.isDownloadPaused(), paused);
        // The run over, the panel shown last is the home state again.
        ui.setRun(LdDownRunState());
        // In the downloading row, for example, the home state goes from 1 to 3 and back to 1,
        // though nobody called setHomeState again.
        QCOMPARE(ui.getHomeState(), 1);
        QCOMPARE(ui.getGameStatus(), 0);
    }

    void settersLogTheirValue()
    {
        LdUIManager ui;
        LdTestLogCursor log;
        ui.setGameCheckStatusFrom(3);
        ui.setDPIScale(1.25f);
        // The whole list is compared, so a second line from the same setter would fail as well.
        QCOMPARE(log.messages("setGameCheckStatusFrom"), QList<QByteArray>{"eCheckFrom:3"});
        // The scale is logged with six decimals, hence 1.250000 for 1.25.
        QCOMPARE(log.messages("setDPIScale"), QList<QByteArray>{"fScale:1.250000"});
    }

    void preDownloadRunning_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("running");
        // Indexed by state: 2, 3 and 4 count as running, while 0, 1, 5 and 6 do not. The loop
        // below must end at the last index of this array.
        const bool expected[] = {false, false, true, true, true, false, false};
        for (int state = 0; state <= 6; ++state)
            QTest::addRow("state %d", state) << state << expected[state];
    }

    void preDownloadRunning()
    {
        QFETCH(int, state);
        QFETCH(bool, running);
        LdUIManager ui;
        ui.setPreDownloadState(state);
        QCOMPARE(ui.isPreDownloadRunning(), running);
    }

    void canRedirectGame_data()
    {
        QTest::addColumn<bool>("gameRunning");
        QTest::addColumn<int>("preDownload");
        QTest::addColumn<int>("run");
        QTest::addColumn<int>("origin");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QByteArray>("line"); // empty: nothing logged

        // The refusals are tested in this order: running game, running pre-download, game status,
        // then pause or failure. The first that applies is the one line logged.
        const QByteArray running = "can not redirect game because of GameRunning";
        const QByteArray preDownload = "can not redirect game because of isPreDownloadRunning";
        // The status number is appended to this text, so the trailing space is part of the
        // expected line.
        const QByteArray status = "can not redirect game because of getGameStatus status no normal: ";
        const QByteArray paused = "can not redirect game because of IsDownloadPause";
        const QByteArray failed = "can not redirect game because of the download failed";
        using R = LdDownRunState;

        QTest::newRow("all idle") << false << 0 << int(R::Idle) << 0 << true << QByteArray();
        QTest::newRow("run done") << false << 0 << int(R::Done) << 0 << true << QByteArray();
        QTest::newRow("pre-download can start") << false << 1 << int(R::Idle) << 0 << true << QByteArray();
        QTest::newRow("pre-download cancelled") << false << 5 << int(R::Idle) << 0 << true << QByteArray();
        QTest::newRow("pre-download finished") << false << 6 << int(R::Idle) << 0 << true << QByteArray();
        QTest::newRow("game running") << true << 0 << int(R::Idle) << 0 << false << running;
        QTest::newRow("running and paused: only the first")
            << true << 0 << int(R::Paused) << 0 << false << running;
        QTest::newRow("everything at once") << true << 3 << int(R::Downloading) << 0 << false << running;
        QTest::newRow("pre-download checking") << false << 2 << int(R::Idle) << 0 << false << preDownload;
        // Status 2 would be a reason to refuse by itself, but the pre-download is looked at
        // earlier, so its line is the one expected.
        QTest::newRow("pre-download downloading, status 2")
            << false << 3 << int(R::Downloading) << 0 << false << preDownload;
        QTest::newRow("pre-download paused") << false << 4 << int(R::Paused) << 0 << false << preDownload;
        QTest::newRow("moving") << false << 0 << int(R::Moving) << 0 << false << status + "1";
        QTest::newRow("downloading") << false << 0 << int(R::Downloading) << 0 << false << status + "2";
        QTest::newRow("checking") << false << 0 << int(R::Checking) << 3 << false << status + "3";
        // Pre-download state 6 is not running, so the decision moves on to the status, which is 4
        // for a check with origin 2.
        QTest::newRow("repair check") << false << 6 << int(R::Checking) << 2 << false << status + "4";
        // A paused run has status 0 and so passes the status rule; it takes a rule of its own to
        // refuse it. The failed row below is the same case.
        QTest::newRow("paused") << false << 0 << int(R::Paused) << 0 << false << paused;
        QTest::newRow("failed") << false << 0 << int(R::Failed) << 0 << false << failed;
    }

    void canRedirectGame()
    {
        QFETCH(bool, gameRunning);
        QFETCH(int, preDownload);
        QFETCH(int, run);
        QFETCH(int, origin);
        QFETCH(bool, allowed);
        QFETCH(QByteArray, line);
        LdUIManager ui;
        ui.setGameRunning(gameRunning);
        ui.setPreDownloadState(preDownload);
        ui.setRun(LdTestRunState::at(LdDownRunState::State(run), origin));

        LdTestLogCursor log;
        QCOMPARE(ui.IsCanRedirectGame(), allowed);
        // An empty line becomes an empty list, so a permitted redirect must log nothing under this
        // name.
        const QList<QByteArray> expected = line.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{line};
        QCOMPARE(log.messages("IsCanRedirectGame"), expected);
        if (!line.isEmpty()) {
            // These two look at the raw text: the level and source file must appear at least once,
            // and the function name with its message exactly once.
            QVERIFY(log.count("[I][LdUIManager.cpp:") >= 1);
            QVERIFY(log.count("[IsCanRedirectGame] " + line) == 1);
        }
    }

    void showHomePanel_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<bool>("hasPage");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QList<int>>("asked");

        // With no window to ask, the request is dropped and not kept for later: the stored state
        // stays 0.
        QTest::newRow("before the main window") << false << true << 2 << 0 << QList<int>();
        QTest::newRow("window without page") << true << false << 2 << 0 << QList<int>{2};
        QTest::newRow("window with page") << true << true << 2 << 2 << QList<int>{2};
        QTest::newRow("check panel") << true << true << 4 << 4 << QList<int>{4};
        // The state is stored because the host answered true; its number is not checked against a
        // range.
        QTest::newRow("unknown state is still stored") << true << true << 7 << 7 << QList<int>{7};
    }

    void showHomePanel()
    {
        QFETCH(bool, window);
        QFETCH(bool, hasPage);
        QFETCH(int, state);
        QFETCH(int, stored);
        QFETCH(QList<int>, asked);
        LdUIManager ui;
        FakeHost host;
        host.hasPage = hasPage;
        if (window)
            ui.setMainWidget(opaqueWindow(host), &host);
        ui.showHomePanel(state);
        QCOMPARE(ui.getHomeState(), stored);
        QCOMPARE(host.asked, asked);
    }

    void mainWindowGoneShowsNothing()
    {
        LdUIManager ui;
        FakeHost host;
        ui.setMainWidget(opaqueWindow(host), &host);
        QCOMPARE(ui.getMainWidget(), opaqueWindow(host));
        // After both pointers are cleared, showHomePanel must neither call the old host nor store
        // 3.
        ui.setMainWidget(nullptr, nullptr);
        QCOMPARE(ui.getMainWidget(), nullptr);
        ui.showHomePanel(3);
        QCOMPARE(ui.getHomeState(), 0);
        QVERIFY(host.asked.isEmpty());
    }

    void setHomeStateShowsNothing()
    {
        LdUIManager ui;
        FakeHost host;
        ui.setMainWidget(opaqueWindow(host), &host);
        // Unlike showHomePanel, this only writes the value; the host must not be asked even though
        // one is set.
        ui.setHomeState(3);
        QCOMPARE(ui.getHomeState(), 3);
        QVERIFY(host.asked.isEmpty());
    }

    // The cross-part signals, as the parts that emit and receive them name them.
    void crossPartSignals()
    {
        const QMetaObject& meta = LdUIManager::staticMetaObject;
        QStringList signatures;
        QList<QByteArrayList> names;
        // Starting at methodOffset leaves out inherited methods, such as the destroyed signal of
        // QObject.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            if (method.methodType() == QMetaMethod::Signal) {
                signatures << QString::fromLatin1(method.methodSignature());
                names << method.parameterNames();
            }
        }
        // The order counts too, as moc lists signals in the order they are declared. Adding,
        // moving or retyping a signal means changing this list, and the positions used below with
        // it.
        QCOMPARE(signatures, QStringList({"SignalCheckRemoveFileFailed()",
                                          "SignalCancelPreDownloadBeforeRepair()", "SignalCancelChecking()",
                                          "SignalGameFileCheckingAborted()", "SignalCancelCDNChecking()",
                                          "SignalCDNCheckAborted()", "SignalSpeedLimitUpdate(qlonglong)",
                                          "SignalSpaceNoEnough(qlonglong,qlonglong,bool)",
                                          "SignalUserRedirectGameRequest(QString)",
                                          "SignalUserRedirectGameRequestResult(bool,QString,bool)",
                                          // The run's changes, for the parts that follow it.
                                          "SignalRunChanged()"}));
        // Counting from 0, entry 7 is SignalSpaceNoEnough and entry 9 is
        // SignalUserRedirectGameRequestResult.
        QCOMPARE(names.at(7), QByteArrayList({"needSize", "leftSize", "m_bIsPreDownload"}));
        QCOMPARE(names.at(9), QByteArrayList({"succeed", "dirPath", "isNeedDownload"}));
    }

    void workerSignalReachesMainThread()
    {
        LdUIManager* ui = LdUIManager::getInstance();
        // As the context object of both connections, it decides where the handlers run: it lives
        // on this thread, so a signal emitted on another thread is queued to it. Its destruction
        // at the end of the test also removes the connections from the shared instance.
        QObject receiver;
        QThread* handledOn = nullptr;
        QList<QVariant> args;
        connect(ui, &LdUIManager::SignalSpaceNoEnough, &receiver,
                [&](qlonglong need, qlonglong left, bool pre) {
                    handledOn = QThread::currentThread();
                    args = {need, left, pre};
                });
        QThread* handledResultOn = nullptr;
        connect(ui, &LdUIManager::SignalUserRedirectGameRequestResult, &receiver,
                [&](bool, const QString& path, bool) {
                    handledResultOn = QThread::currentThread();
                    args << path;
                });
        std::thread worker([ui] {
            emit ui->SignalSpaceNoEnough(1000, 10, true);
            emit ui->SignalUserRedirectGameRequestResult(true, "/games/x", false);
        });
        // The worker has emitted both signals by now, but join runs no event loop, so the handlers
        // are still waiting.
        worker.join();
        // Queued: nothing has run yet on this thread.
        QCOMPARE(handledOn, nullptr);
        // This runs the event loop until the second handler has been called. Events queued to one
        // receiver arrive in the order they were posted, so the first handler is done by then too.
        QTRY_VERIFY(handledResultOn != nullptr);
        QCOMPARE(handledOn, QThread::currentThread());
        QCOMPARE(handledResultOn, QThread::currentThread());
        QCOMPARE(args, QList<QVariant>({qlonglong(1000), qlonglong(10), true, QString("/games/x")}));
    }

    void workersWriteTheSharedValues()
    {
        LdUIManager ui;
        std::atomic_bool stop{false};
        std::vector<std::thread> writers;
        const LdDownRunState::State states[] = {LdDownRunState::Idle, LdDownRunState::Checking,
                                                LdDownRunState::Downloading, LdDownRunState::Paused,
                                                LdDownRunState::Moving};
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&ui, &stop, &states, t] {
                for (int i = 0; !stop.load(); ++i) {
                    // The offset t makes the writers publish different states in the same round:
                    // at i = 0 they start with Idle, Checking, Downloading and Paused. The origin
                    // cycles through 0, 1 and 2.
                    ui.setRun(LdTestRunState::at(states[(i + t) % 5], i % 3));
                    ui.setGameRunning(i % 2 == 0);
                    ui.setChunkRoute(i % 2 == 1);
                }
            });
        }
        for (int i = 0; i < 20000; ++i) {
            const int status = ui.getGameStatus();
            // With four writers interleaving, no exact status can be predicted, so the test
            // requires just a value from 0 to 4. The other getters are called to overlap with the
            // writes, and their results are dropped.
            QVERIFY(status >= 0 && status <= 4);
            (void)ui.isGameRunning();
            (void)ui.IsDownloadPause();
            (void)ui.isChunkRoute();
        }
        // Must come before the joins, since the writers loop until they see it.
        stop.store(true);
        for (std::thread& t : writers)
            t.join();
    }
};

// No display is needed; the core application it creates supplies the event loop for the queued
// signals.
QTEST_GUILESS_MAIN(TestUIManager)
#include "tst_uimanager.moc"
