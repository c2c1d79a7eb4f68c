#include "Widget/Base/LdStartupWarmUp.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <thread>

namespace {
struct WarmUp
{
    // Also ended at exit, for a process that ends without coming back to main().
    ~WarmUp() { end(); }

    void end()
    {
        std::lock_guard<std::mutex> lock(mutex);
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
    w.thread = std::thread([] { FcInit(); });
}

void finish()
{
    warmUp().end();
}
} // namespace LdStartupWarmUp
