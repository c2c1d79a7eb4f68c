/*
 * Keeps one list of worker threads behind one mutex; registrations add and remove the entries.
 * stopAll copies the running ones under the lock, then signals and waits without it. Each of them
 * is asked to stop before the first wait begins, so they wind down in parallel.
 */
#include "Thread/LdGameWorkerRegistry.h"

#include "Common/LdLog.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QThread>

namespace {
struct Entry
{
    QThread* thread;
    LdGameWorkerRegistry::Stop stop;
};

QMutex& registryMutex()
{
    // Built on first use, so it is ready however early a registration is made.
    static QMutex mutex;
    return mutex;
}

QList<Entry>& entries()
{
    static QList<Entry> list;
    return list;
}
} // namespace

LdGameWorkerRegistry::Registration::Registration(QThread* thread, Stop stop) : m_pThread(thread)
{
    QMutexLocker locker(&registryMutex());
    entries().append(Entry{thread, std::move(stop)});
}

LdGameWorkerRegistry::Registration::~Registration()
{
    QMutexLocker locker(&registryMutex());
    QList<Entry>& list = entries();
    for (int i = 0; i < list.size(); ++i) {
        // Only the first match goes: a thread listed twice keeps its other entry.
        if (list.at(i).thread == m_pThread) {
            list.removeAt(i);
            break;
        }
    }
}

bool LdGameWorkerRegistry::stopAll(int waitMs)
{
    QList<Entry> running;
    {
        QMutexLocker locker(&registryMutex());
        for (const Entry& entry : qAsConst(entries())) {
            if (entry.thread->isRunning())
                running.append(entry);
        }
    }
    if (running.isEmpty())
        return true;
    LD_LOGI("stopping %d game worker threads", int(running.size()));
    // Outside the lock: a stop may reach a worker that is just ending and unlisting itself.
    for (const Entry& entry : qAsConst(running)) {
        entry.thread->requestInterruption();
        if (entry.stop)
            entry.stop();
    }
    // One deadline for all waits together: of 10000 ms, a first thread that takes 7000 leaves 3000
    // for the rest. Negative values become 0, because -1 would mean no limit.
    QDeadlineTimer deadline(qint64(qMax(0, waitMs)));
    bool allEnded = true;
    for (const Entry& entry : qAsConst(running)) {
        if (entry.thread->wait(deadline))
            continue;
        allEnded = false;
        LD_LOGW("game worker thread still running after %d ms: %s", waitMs,
                entry.thread->objectName().toUtf8().constData());
    }
    return allEnded;
}

int LdGameWorkerRegistry::runningCount()
{
    QMutexLocker locker(&registryMutex());
    int count = 0;
    for (const Entry& entry : qAsConst(entries()))
        count += entry.thread->isRunning() ? 1 : 0;
    return count;
}
