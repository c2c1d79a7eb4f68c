#pragma once

#include <QString>

#include <functional>

class QThread;

// The worker threads of game file management that must have ended before the launcher does (the
// file check, the file moves, the whole-file downloads). Each thread is listed for its lifetime
// with how to stop it; stopAll asks every listed thread to stop and waits, bounded, for them.
//
//     LdGameFileMoveThreadV2::LdGameFileMoveThreadV2(...)
//         : m_registration(this, [this] { requestInterruption(); })
//     ...
//     LdGameWorkerRegistry::stopAll(10000);   // main thread, when the launcher quits
//
// Listed threads are created and deleted on the main thread, where stopAll also runs, so no
// thread object goes away while stopAll waits for it.
class LdGameWorkerRegistry
{
public:
    using Stop = std::function<void()>;

    // Lists thread while it lives. stop runs on the main thread and must only set flags or post
    // to the worker; the thread's interruption is requested as well.
    class Registration
    {
    public:
        Registration(QThread* thread, Stop stop);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        QThread* const m_pThread;
    };

    // Stops every listed thread that runs and waits until they have all ended or waitMs passed.
    // True when none runs any more; the ones still running are logged.
    static bool stopAll(int waitMs);
    // Listed threads that run now.
    static int runningCount();
};
