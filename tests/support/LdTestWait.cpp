/*
 * Waits by polling a condition from a timer inside a local event loop, with a second timer as the
 * limit.
 */
#include "LdTestWait.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

bool ldWaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    limit.start(timeoutMs);
    loop.exec();
    // Asked afresh, because either timer may have ended the loop.
    return done();
}
