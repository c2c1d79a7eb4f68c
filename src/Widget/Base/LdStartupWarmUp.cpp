#include "Widget/Base/LdStartupWarmUp.h"

#include <QDBusConnection>

#include <fontconfig/fontconfig.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
struct WarmUp
{
    // Also ended at exit, for a process that ends without coming back to main().
    ~WarmUp() { end(); }

    void end()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
    bool started = false;
    bool applicationMade = false;
    bool ending = false;
};

WarmUp& warmUp()
{
    static WarmUp instance;
    return instance;
}
} // namespace

namespace LdStartupWarmUp {
void start()
{
    WarmUp& w = warmUp();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.started)
        return;
    w.started = true;
    w.thread = std::thread([&w] {
        FcInit();
        std::unique_lock<std::mutex> waiting(w.mutex);
        w.changed.wait(waiting, [&w] { return w.applicationMade || w.ending; });
        if (w.ending)
            return;
        waiting.unlock();
        // Only made here; whoever needs the bus takes the same connection.
        QDBusConnection::sessionBus();
    });
}

void applicationMade()
{
    WarmUp& w = warmUp();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.applicationMade = true;
    }
    w.changed.notify_all();
}

void finish()
{
    warmUp().end();
}
} // namespace LdStartupWarmUp
