// The run state of the game area: the properties the download home page relies on, checked over
// every state and event and along random walks, rather than a second copy of the table.
#include "UiState/LdDownRunState.h"

#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

#include <queue>

using R = LdDownRunState;
Q_DECLARE_METATYPE(LdDownRunState::State)
Q_DECLARE_METATYPE(LdDownRunState::Event)

namespace {
constexpr R::State kStates[] = {R::Idle,   R::Checking, R::Downloading, R::Paused,
                                R::Failed, R::Moving,   R::Done};
constexpr R::Event kEvents[] = {
    R::Start,  R::CheckEnded, R::NothingToDownload, R::CheckRefused,  R::Pause,      R::Resume,
    R::Cancel, R::Failure,    R::DownloadDone,      R::MoveSucceeded, R::MoveFailed, R::Redownload};
constexpr R::Click kClicks[] = {R::ClickStart, R::ClickPause, R::ClickResume, R::ClickCancel};

// The event each click of the download panel and the start panels asks for.
R::Event eventOf(R::Click click)
{
    switch (click) {
    case R::ClickStart:
        return R::Start;
    case R::ClickPause:
        return R::Pause;
    case R::ClickResume:
        return R::Resume;
    case R::ClickCancel:
        return R::Cancel;
    }
    return R::Start;
}

// Every state the table reaches from a fresh run, with one road of events to it.
QHash<int, QList<R::Event>> roadsFromIdle()
{
    QHash<int, QList<R::Event>> roads;
    roads.insert(R::Idle, {});
    std::queue<R::State> todo;
    todo.push(R::Idle);
    while (!todo.empty()) {
        const R::State from = todo.front();
        todo.pop();
        for (R::Event event : kEvents) {
            const R::State to = R::next(from, event);
            if (to == from || roads.contains(to))
                continue;
            roads.insert(to, roads.value(from) + QList<R::Event>{event});
            todo.push(to);
        }
    }
    return roads;
}

R stateAt(R::State state, int origin = 0)
{
    R run;
    for (R::Event event : roadsFromIdle().value(state))
        run.apply(event, origin);
    return run;
}

bool sameRun(const R& a, const R& b)
{
    return a.state() == b.state() && a.route() == b.route() && a.origin() == b.origin() &&
           a.isWaitingForLists() == b.isWaitingForLists() && a.lastEvent() == b.lastEvent();
}
} // namespace

class TestDownRunState : public QObject
{
    Q_OBJECT
private slots:
    // No state is dead: each is reached from a fresh run, and from each a user reaches the end of
    // the run (idle or done) by the events the page takes.
    void everyStateIsReachedAndLeadsOut()
    {
        const QHash<int, QList<R::Event>> roads = roadsFromIdle();
        for (R::State state : kStates)
            QVERIFY2(roads.contains(state), R::stateName(state));
        for (R::State from : kStates) {
            QSet<int> seen{from};
            std::queue<R::State> todo;
            todo.push(from);
            bool out = from == R::Idle || from == R::Done;
            while (!todo.empty() && !out) {
                const R::State s = todo.front();
                todo.pop();
                for (R::Event event : kEvents) {
                    const R::State to = R::next(s, event);
                    if (to == R::Idle || to == R::Done)
                        out = true;
                    if (!seen.contains(to)) {
                        seen.insert(to);
                        todo.push(to);
                    }
                }
            }
            QVERIFY2(out, R::stateName(from));
        }
    }

    // Every row of the table is a change the page can meet: its from-state is reachable.
    void everyRowCanFire()
    {
        const QHash<int, QList<R::Event>> roads = roadsFromIdle();
        int rows = 0;
        for (R::State from : kStates) {
            for (R::Event event : kEvents) {
                if (!R::allows(from, event))
                    continue;
                ++rows;
                R run = stateAt(from, 3);
                QCOMPARE(run.state(), from);
                QVERIFY(run.apply(event));
                QCOMPARE(run.lastEvent(), event);
            }
        }
        QVERIFY(rows > 0);
        QVERIFY(roads.contains(R::Moving));
        // The failed move's re-download and the retry of a failed run are rows like any other.
        QVERIFY(R::allows(R::Moving, R::Redownload));
        QVERIFY(R::allows(R::Failed, R::Resume));
    }

    // A refused event changes nothing at all: a late or doubled report, a click in the wrong state.
    void refusedEventChangesNothing_data()
    {
        QTest::addColumn<R::State>("from");
        for (R::State from : kStates)
            QTest::addRow("%s", R::stateName(from)) << from;
    }

    void refusedEventChangesNothing()
    {
        QFETCH(R::State, from);
        for (R::Event event : kEvents) {
            if (R::allows(from, event))
                continue;
            R run = stateAt(from, 2);
            run.setRoute(R::RouteChunk);
            const R before = run;
            QVERIFY(!run.apply(event, 3));
            QVERIFY2(sameRun(run, before), R::eventName(event));
        }
    }

    // A button the run lets through always has its change; a button it refuses has none.
    void clicksMatchTheirChanges_data()
    {
        QTest::addColumn<R::State>("state");
        for (R::State state : kStates)
            QTest::addRow("%s", R::stateName(state)) << state;
    }

    void clicksMatchTheirChanges()
    {
        QFETCH(R::State, state);
        for (R::Click click : kClicks)
            QCOMPARE(stateAt(state).canClick(click), R::allows(state, eventOf(click)));
    }

    // What the rest of the launcher reads follows from the state: the game status, the panel the
    // run holds, paused and failed.
    void derivedViews_data()
    {
        QTest::addColumn<R::State>("state");
        QTest::addColumn<int>("origin");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("panel");
        QTest::newRow("idle") << R::Idle << 0 << 0 << -1;
        QTest::newRow("checking") << R::Checking << 0 << 3 << 4;
        QTest::newRow("checking, repair") << R::Checking << 2 << 4 << 4;
        QTest::newRow("checking, update") << R::Checking << 3 << 3 << 4;
        QTest::newRow("downloading") << R::Downloading << 0 << 2 << 3;
        QTest::newRow("paused") << R::Paused << 0 << 0 << 3;
        QTest::newRow("failed") << R::Failed << 2 << 0 << 3;
        QTest::newRow("moving") << R::Moving << 3 << 1 << 3;
        QTest::newRow("done") << R::Done << 0 << 0 << -1;
    }

    void derivedViews()
    {
        QFETCH(R::State, state);
        QFETCH(int, origin);
        QFETCH(int, status);
        QFETCH(int, panel);
        const R run = stateAt(state, origin);
        QCOMPARE(run.state(), state);
        QCOMPARE(run.gameStatus(), status);
        QCOMPARE(run.homePanel(), panel);
        QCOMPARE(run.holdsPanels(), panel >= 0);
        QCOMPARE(run.isPaused(), state == R::Paused);
        QCOMPARE(run.isFailed(), state == R::Failed);
        // Work runs exactly while the run holds a panel and has not failed.
        QCOMPARE(run.isRunActive(), run.holdsPanels() && state != R::Failed);
    }

    // A new run takes its origin and chooses its route again; a retry keeps the origin; the wait
    // for the lists ends with any change.
    void originAndRoute()
    {
        R run;
        QCOMPARE(run.origin(), -1);
        QVERIFY(run.apply(R::Start, 3));
        QCOMPARE(run.origin(), 3);
        run.setRoute(R::RouteChunk);
        run.setWaitingForLists(true);
        QVERIFY(run.isWaitingForLists());
        QVERIFY(run.apply(R::CheckEnded));
        QVERIFY(!run.isWaitingForLists());
        QCOMPARE(run.route(), R::RouteChunk);
        QVERIFY(run.apply(R::Failure));
        QVERIFY(run.apply(R::Resume));
        QCOMPARE(run.state(), R::Checking);
        QCOMPARE(run.origin(), 3);
        QCOMPARE(run.route(), R::RouteNone);
        // Refused: nothing changes, the origin stays.
        QVERIFY(!run.apply(R::Start, 0));
        QCOMPARE(run.origin(), 3);
        // Waiting is a part of the check only.
        R idle;
        idle.setWaitingForLists(true);
        QVERIFY(!idle.isWaitingForLists());
    }

    // Random walks of events: after every step the views agree with each other and a cancel or
    // the run's own outcomes lead back to its end.
    void randomWalks()
    {
        QRandomGenerator rng(20240519);
        for (int walk = 0; walk < 200; ++walk) {
            R run;
            for (int step = 0; step < 40; ++step) {
                const R::Event event = kEvents[rng.bounded(int(std::size(kEvents)))];
                const R before = run;
                const bool taken = run.apply(event, int(rng.bounded(4)));
                QCOMPARE(taken, R::allows(before.state(), event));
                if (!taken)
                    QVERIFY(sameRun(run, before));
                QVERIFY(run.gameStatus() >= 0 && run.gameStatus() <= 4);
                QVERIFY(!run.isRunActive() || run.holdsPanels());
                QCOMPARE(run.gameStatus() != 0, run.isRunActive() && !run.isPaused());
                // A run that holds the panels can always be left: cancelled, or by its outcomes (a
                // check's result, a move's end).
                if (run.holdsPanels())
                    QVERIFY(R::allows(run.state(), R::Cancel) || run.state() == R::Moving ||
                            run.state() == R::Checking);
            }
        }
    }
};

QTEST_APPLESS_MAIN(TestDownRunState)
#include "tst_downrunstate.moc"
