// The run state of the game area: its whole transition table and what each state lets the user
// click.
#include "UiState/LdDownRunState.h"

#include <QtTest>

using R = LdDownRunState;
Q_DECLARE_METATYPE(LdDownRunState::State)
Q_DECLARE_METATYPE(LdDownRunState::Event)

namespace {
constexpr R::State kStates[] = {R::Idle,   R::Checking, R::Downloading, R::Paused,
                                R::Failed, R::Moving,   R::Done};
constexpr R::Event kEvents[] = {
    R::Start,  R::CheckEnded, R::NothingToDownload, R::CheckRefused,  R::Pause,      R::Resume,
    R::Cancel, R::Failure,    R::DownloadDone,      R::MoveSucceeded, R::MoveFailed, R::Redownload};

// The table written out once more, by hand: every pair not listed stays where it is.
R::State expected(R::State from, R::Event event)
{
    switch (from) {
    case R::Idle:
    case R::Done:
        return event == R::Start ? R::Checking : from;
    case R::Checking:
        switch (event) {
        case R::CheckEnded:
            return R::Downloading;
        case R::NothingToDownload:
            return R::Moving;
        case R::CheckRefused:
        case R::Cancel:
            return R::Idle;
        case R::Failure:
            return R::Failed;
        default:
            return from;
        }
    case R::Downloading:
        switch (event) {
        case R::Pause:
            return R::Paused;
        case R::Cancel:
            return R::Idle;
        case R::Failure:
            return R::Failed;
        case R::DownloadDone:
            return R::Moving;
        default:
            return from;
        }
    case R::Paused:
        switch (event) {
        case R::Resume:
            return R::Downloading;
        case R::Cancel:
            return R::Idle;
        case R::Failure:
            return R::Failed;
        case R::DownloadDone:
            return R::Moving;
        default:
            return from;
        }
    case R::Failed:
        switch (event) {
        case R::Start:
        case R::Resume:
            return R::Checking;
        case R::Cancel:
            return R::Idle;
        default:
            return from;
        }
    case R::Moving:
        switch (event) {
        case R::MoveSucceeded:
            return R::Done;
        case R::MoveFailed:
            return R::Idle;
        case R::Redownload:
            return R::Downloading;
        default:
            return from;
        }
    }
    return from;
}

// Drives a fresh state to from along roads the table has.
R stateAt(R::State from)
{
    R run;
    const auto go = [&run](R::Event e) { QVERIFY(run.apply(e, 0)); };
    switch (from) {
    case R::Idle:
        break;
    case R::Checking:
        go(R::Start);
        break;
    case R::Downloading:
        go(R::Start);
        go(R::CheckEnded);
        break;
    case R::Paused:
        go(R::Start);
        go(R::CheckEnded);
        go(R::Pause);
        break;
    case R::Failed:
        go(R::Start);
        go(R::CheckEnded);
        go(R::Failure);
        break;
    case R::Moving:
        go(R::Start);
        go(R::NothingToDownload);
        break;
    case R::Done:
        go(R::Start);
        go(R::NothingToDownload);
        go(R::MoveSucceeded);
        break;
    }
    return run;
}
} // namespace

class TestDownRunState : public QObject
{
    Q_OBJECT
private slots:
    void table_data()
    {
        QTest::addColumn<R::State>("from");
        QTest::addColumn<R::Event>("event");
        for (R::State from : kStates) {
            for (R::Event event : kEvents)
                QTest::addRow("%s + %s", R::stateName(from), R::eventName(event)) << from << event;
        }
    }

    void table()
    {
        QFETCH(R::State, from);
        QFETCH(R::Event, event);
        R run = stateAt(from);
        QCOMPARE(run.state(), from);
        const R::State to = expected(from, event);
        QCOMPARE(R::next(from, event), to);
        QCOMPARE(run.apply(event, 3), to != from);
        QCOMPARE(run.state(), to);
    }

    void clicks_data()
    {
        QTest::addColumn<R::State>("state");
        QTest::addColumn<bool>("start");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<bool>("resume");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("idle") << R::Idle << true << false << false << false;
        QTest::newRow("checking") << R::Checking << false << false << false << false;
        QTest::newRow("downloading") << R::Downloading << false << true << false << true;
        QTest::newRow("paused") << R::Paused << false << false << true << true;
        QTest::newRow("failed") << R::Failed << true << false << true << true;
        QTest::newRow("moving") << R::Moving << false << false << false << false;
        QTest::newRow("done") << R::Done << true << false << false << false;
    }

    void clicks()
    {
        QFETCH(R::State, state);
        QFETCH(bool, start);
        QFETCH(bool, pause);
        QFETCH(bool, resume);
        QFETCH(bool, cancel);
        const R run = stateAt(state);
        QCOMPARE(run.canClick(R::ClickStart), start);
        QCOMPARE(run.canClick(R::ClickPause), pause);
        QCOMPARE(run.canClick(R::ClickResume), resume);
        QCOMPARE(run.canClick(R::ClickCancel), cancel);
        // Each allowed click has its transition, each refused one has none.
        QCOMPARE(R::allows(state, R::Start), start);
        QCOMPARE(R::allows(state, R::Pause), pause);
        QCOMPARE(R::allows(state, R::Resume), resume);
        QCOMPARE(R::allows(state, R::Cancel), cancel || state == R::Checking);
        // The run owns the panels from its start until it is idle or done again.
        QCOMPARE(run.holdsPanels(), state != R::Idle && state != R::Done);
        QCOMPARE(run.isRunActive(),
                 state == R::Checking || state == R::Downloading || state == R::Paused || state == R::Moving);
    }

    // A new run takes its origin and chooses its route again; a retry keeps the origin.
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
    }
};

QTEST_APPLESS_MAIN(TestDownRunState)
#include "tst_downrunstate.moc"
