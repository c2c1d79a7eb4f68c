#pragma once

#include "UiState/LdDownRunState.h"
#include "UiState/LdUIManager.h"

#include <QList>

// The game area's run brought to a state by the events that lead there, as the download home
// page's run gets there, for the tests of the parts that only read it through LdUIManager (the
// main window's prompts, the settings, the game-file services). The page's own tests reach its
// states by its clicks and outcomes instead.
//
//     LdTestRunState::publish(LdDownRunState::Downloading);   // game status 2, home state 3
//     LdTestRunState::publishStatus(4);                        // a repair's check
//     LdTestRunState::publish(LdDownRunState::Idle);          // nothing runs
namespace LdTestRunState {

inline LdDownRunState at(LdDownRunState::State state, int origin = 0)
{
    using R = LdDownRunState;
    QList<R::Event> road;
    switch (state) {
    case R::Idle:
        break;
    case R::Checking:
        road = {R::Start};
        break;
    case R::Downloading:
        road = {R::Start, R::CheckEnded};
        break;
    case R::Paused:
        road = {R::Start, R::CheckEnded, R::Pause};
        break;
    case R::Failed:
        road = {R::Start, R::CheckEnded, R::Failure};
        break;
    case R::Moving:
        road = {R::Start, R::NothingToDownload};
        break;
    case R::Done:
        road = {R::Start, R::NothingToDownload, R::MoveSucceeded};
        break;
    }
    R run;
    for (R::Event event : road)
        run.apply(event, origin);
    return run;
}

inline void publish(LdDownRunState::State state, int origin = 0)
{
    LdUIManager::getInstance()->setRun(at(state, origin));
}

// The run whose game status is status (0 idle, 1 moving, 2 downloading, 3 checking, 4 a repair's
// check).
inline void publishStatus(int status)
{
    using R = LdDownRunState;
    switch (status) {
    case 1:
        publish(R::Moving);
        break;
    case 2:
        publish(R::Downloading);
        break;
    case 3:
        publish(R::Checking);
        break;
    case 4:
        publish(R::Checking, 2);
        break;
    default:
        publish(R::Idle);
        break;
    }
}

} // namespace LdTestRunState
