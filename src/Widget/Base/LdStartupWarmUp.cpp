#include "Widget/Base/LdStartupWarmUp.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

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
        if (plugins.joinable())
            plugins.join();
    }

    std::mutex mutex;
    std::thread thread;
    std::thread plugins;
    bool started = false;
    bool pluginsStarted = false;
};

// Asking for a reader of a named format from a device makes Qt ask each of its image plugins
// whether it reads that format, loading them all.
void loadImagePlugins()
{
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    QImageReader reader(&empty, QByteArrayLiteral("png"));
    reader.canRead();
}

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

void startImagePlugins()
{
    WarmUp& w = warmUp();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.pluginsStarted)
        return;
    w.pluginsStarted = true;
    w.plugins = std::thread(loadImagePlugins);
}

void finish()
{
    warmUp().end();
}
} // namespace LdStartupWarmUp
