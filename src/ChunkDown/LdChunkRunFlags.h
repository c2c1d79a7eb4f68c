#pragma once

#include <atomic>

// The control state of one chunk download job, shared with the check and merge processes it runs on
// the pool. Abort, Pause and Continue write it from any thread; the processes only read it, so no
// control call ever has to reach a process object that another thread may be deleting.
struct LdChunkRunFlags
{
    std::atomic_bool aborted{false};
    std::atomic_bool paused{false};
};
