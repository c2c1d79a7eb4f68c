#include "Widget/Base/LdStartupWarmUp.h"

#include <QDBusConnection>

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <thread>

namespace {
struct WarmUp
{
    // Also joined at exit, for a process that ends without coming back to main().
    ~WarmUp()
    {
        if (thread.joinable())
            thread.join();
    }
    std::mutex mutex;
    std::thread thread;
    bool started = false;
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
    w.thread = std::thread([] {
        FcInit();
        // Only made here; whoever needs the bus takes the same connection.
        QDBusConnection::sessionBus();
    });
}

void finish()
{
    WarmUp& w = warmUp();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.thread.joinable())
        w.thread.join();
}
} // namespace LdStartupWarmUp
