#include "UiState/LdDownRunState.h"

namespace {
struct Transition
{
    LdDownRunState::State from;
    LdDownRunState::Event event;
    LdDownRunState::State to;
};

using S = LdDownRunState;

// Every transition there is; anything else is refused.
constexpr Transition kTable[] = {
    {S::Idle, S::Start, S::Checking},
    {S::Done, S::Start, S::Checking},
    // A retry after a failure is a new run: the check finds what is already on disk. A failed run
    // shows until the user retries or cancels it; nothing else starts over it.
    {S::Failed, S::Resume, S::Checking},

    {S::Checking, S::CheckEnded, S::Downloading},
    {S::Checking, S::NothingToDownload, S::Moving},
    {S::Checking, S::CheckRefused, S::Idle},
    // The check has no cancel of its own: it ends with its result.
    {S::Checking, S::Failure, S::Failed},

    {S::Downloading, S::Pause, S::Paused},
    {S::Downloading, S::Cancel, S::Idle},
    {S::Downloading, S::Failure, S::Failed},
    {S::Downloading, S::DownloadDone, S::Moving},

    {S::Paused, S::Resume, S::Downloading},
    {S::Paused, S::Cancel, S::Idle},
    {S::Paused, S::Failure, S::Failed},
    // The last workers of a paused whole-file download may still finish every file.
    {S::Paused, S::DownloadDone, S::Moving},

    {S::Failed, S::Cancel, S::Idle},

    {S::Moving, S::MoveSucceeded, S::Done},
    {S::Moving, S::MoveFailed, S::Idle},
    {S::Moving, S::Redownload, S::Downloading},
};
} // namespace

LdDownRunState::State LdDownRunState::next(State from, Event event)
{
    for (const Transition& t : kTable) {
        if (t.from == from && t.event == event)
            return t.to;
    }
    return from;
}

bool LdDownRunState::apply(Event event, int origin)
{
    const State to = next(m_state, event);
    if (to == m_state)
        return false;
    // A new run (also a retry, which keeps its origin) chooses its route again.
    if (to == Checking) {
        if (event == Start)
            m_nOrigin = origin;
        m_route = RouteNone;
    }
    m_bWaitingForLists = false;
    m_state = to;
    m_lastEvent = event;
    return true;
}

int LdDownRunState::gameStatus() const
{
    // The repair's check origin (LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR).
    constexpr int kRepairOrigin = 2;
    switch (m_state) {
    case Checking:
        return m_nOrigin == kRepairOrigin ? 4 : 3;
    case Downloading:
        return 2;
    case Moving:
        return 1;
    default:
        return 0;
    }
}

int LdDownRunState::homePanel() const
{
    switch (m_state) {
    case Checking:
        return 4;
    case Downloading:
    case Paused:
    case Failed:
    case Moving:
        return 3;
    default:
        return -1;
    }
}

bool LdDownRunState::isRunActive() const
{
    return m_state == Checking || m_state == Downloading || m_state == Paused || m_state == Moving;
}

bool LdDownRunState::holdsPanels() const
{
    return m_state != Idle && m_state != Done;
}

bool LdDownRunState::canClick(Click click) const
{
    switch (click) {
    case ClickStart:
        return m_state == Idle || m_state == Done;
    case ClickPause:
        return m_state == Downloading;
    case ClickResume:
        return m_state == Paused || m_state == Failed;
    case ClickCancel:
        return m_state == Downloading || m_state == Paused || m_state == Failed;
    }
    return false;
}

const char* LdDownRunState::stateName(State state)
{
    static const char* const names[] = {"idle",   "checking", "downloading", "paused",
                                        "failed", "moving",   "done"};
    return names[state];
}

const char* LdDownRunState::eventName(Event event)
{
    static const char* const names[] = {
        "start",  "checkEnded", "nothingToDownload", "checkRefused",  "pause",      "resume",
        "cancel", "failure",    "downloadDone",      "moveSucceeded", "moveFailed", "redownload"};
    return names[event];
}
