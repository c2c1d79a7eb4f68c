#pragma once

#include <QString>

// The state of the game area's one run (install, update or repair: check, download, move), held
// in one place so that every click and every outcome reads and changes the same thing. The
// pre-download keeps its own state in the start-game panel.
//
//     LdDownRunState run;
//     if (run.canClick(LdDownRunState::ClickStart))
//         run.apply(LdDownRunState::Start, origin);       // -> Checking
//     run.apply(LdDownRunState::CheckEnded);              // -> Downloading
//
// A transition that the table does not hold is refused: apply returns false and nothing changes,
// so a late or doubled outcome can never move the run backwards.
class LdDownRunState
{
public:
    enum State
    {
        Idle,        // nothing runs; the user may start
        Checking,    // the file check runs, or waits for the resource lists to be in
        Downloading, // the download runs
        Paused,      // the user (or a full disk) paused the download; its job still holds its files
        Failed,      // the download's job gave up; a retry starts a new run from what is on disk
        Moving,      // the staged files move into the install folder
        Done         // the last run ended well; the user may start another
    };

    enum Route
    {
        RouteNone,
        RouteChunk,
        RouteWhole
    };

    // What changes the state: the user's clicks and the services' outcomes.
    enum Event
    {
        Start,             // a click on "下载游戏" or "更新", a repair, a retry after a failure
        CheckEnded,        // the check found something to download: the download runs
        NothingToDownload, // the check found everything in place: the move runs at once
        CheckRefused,      // the check could not start or ended without a result
        Pause,
        Resume,
        Cancel,
        Failure,      // the download's job gave up
        DownloadDone, // every file is staged: the move runs
        MoveSucceeded,
        MoveFailed,
        Redownload // a failed move fetches its missing files again
    };

    // The buttons of the game area that a state lets through.
    enum Click
    {
        ClickStart,  // "下载游戏", "更新", repair (not over a failed run: its retry or cancel first)
        ClickPause,  // the download panel's pause
        ClickResume, // the download panel's resume; after a failure it starts a new run
        ClickCancel  // the download panel's cancel
    };

    State state() const { return m_state; }
    Route route() const { return m_route; }
    // The check origin of the run (LdGameFileDataManager::CheckFrom); -1 before any run.
    int origin() const { return m_nOrigin; }
    // Whether the run waits for the resource lists before its check can start.
    bool isWaitingForLists() const { return m_state == Checking && m_bWaitingForLists; }

    // A check, download or move runs (a paused download still holds its job).
    bool isRunActive() const;
    bool isPaused() const { return m_state == Paused; }
    bool isFailed() const { return m_state == Failed; }
    // The game status the rest of the launcher reads (LdUIManager): 3 checking (4 for a repair's
    // check), 2 downloading, 1 moving; 0 otherwise, also for a paused or failed download, which
    // moves no byte.
    int gameStatus() const;
    // The home panel the run shows: 4 the file check, 3 the download panel; -1 while it holds none.
    int homePanel() const;
    // The run owns the panels: outcomes of an index read leave them alone.
    bool holdsPanels() const;
    bool canClick(Click click) const;

    // The state the table gives for event in state from; from itself when the table has no entry.
    static State next(State from, Event event);
    static bool allows(State from, Event event) { return next(from, event) != from; }

    // Applies event; false (nothing changed) when the table does not allow it. Start also sets the
    // origin and clears the route.
    bool apply(Event event, int origin = -1);
    void setRoute(Route route) { m_route = route; }
    void setWaitingForLists(bool waiting) { m_bWaitingForLists = waiting; }
    // The event of the last change applied (Start before the first).
    Event lastEvent() const { return m_lastEvent; }

    static const char* stateName(State state);
    static const char* eventName(Event event);

private:
    State m_state = Idle;
    Route m_route = RouteNone;
    int m_nOrigin = -1;
    bool m_bWaitingForLists = false;
    Event m_lastEvent = Start;
};
