/*
 * Keeps the next state of one file in memory and lets a thread, started by the first change, put
 * it on disk. write() and remove() both end in note(), which overwrites the single pending slot,
 * counts the change and wakes run(). run() gathers, copies the slot, does the disk work unlocked
 * and then publishes the result. m_mutex guards the slot and the counters, while m_changed wakes
 * the writer for work and flush() for its completion.
 */
#include "File/LdFileWriteBehind.h"

#include "Common/LdLog.h"
#include "File/LdFileUtil.h"

#include <QFile>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstring>

LdFileWriteBehind::LdFileWriteBehind(ErrorHandler onError, int delayMs)
    : m_fnOnError(std::move(onError)), m_nDelayMs(qMax(0, delayMs))
{
}

// m_bStop only cuts the gathering short: run() returns once nothing is pending, so a last change
// is still written, and the error handler may still be called, before wait() ends.
LdFileWriteBehind::~LdFileWriteBehind()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_changed.notify_all();
    if (m_pThread)
        m_pThread->wait();
}

void LdFileWriteBehind::write(const QString& path, const QByteArray& content, const QString& operation)
{
    note(Pending::Write, path, content, operation);
}

void LdFileWriteBehind::remove(const QString& path)
{
    note(Pending::Remove, path, QByteArray(), QStringLiteral("remove"));
}

LdFileWriteBehind::Pending LdFileWriteBehind::pending(QByteArray* content) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (content)
        *content = m_pending == Pending::Write ? m_content : QByteArray();
    return m_pending;
}

void LdFileWriteBehind::note(Pending kind, const QString& path, const QByteArray& content,
                             const QString& operation)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = kind;
        m_strPath = path;
        m_content = content;
        m_strOperation = operation;
        ++m_nNoted;
        // Started with the first change: an object that never writes has no thread.
        if (!m_pThread) {
            m_pThread.reset(QThread::create([this] { run(); }));
            m_pThread->setObjectName(QStringLiteral("LdFileWriteBehind"));
            m_pThread->start();
        }
    }
    m_changed.notify_all();
}

int LdFileWriteBehind::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_pending == Pending::None)
        return m_nLastResult;
    // Only changes noted up to now are waited for; a pass that writes a newer one satisfies the
    // wait too. Calling flush() from the error handler would hang, because the writer thread would
    // wait for itself.
    const quint64 target = m_nNoted;
    m_bNow = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this, target] { return m_nDone >= target; });
    return m_nLastResult;
}

void LdFileWriteBehind::setDelay(int ms)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nDelayMs = qMax(0, ms);
    }
    m_changed.notify_all();
}

void LdFileWriteBehind::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Asleep until there is something to write: an idle writer costs nothing.
        m_changed.wait(lock, [this] { return m_pending != Pending::None || m_bStop; });
        if (m_pending == Pending::None)
            return;
        // The first change fixes the deadline, so a steady stream cannot postpone it. With 100 ms,
        // changes at 0, 40 and 90 ms go out as one write at about 100 ms, with the last content.
        if (!m_bStop && !m_bNow) {
            // Changes that follow within the delay go out with this one.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nDelayMs);
            m_changed.wait_until(lock, until, [this] { return m_bStop || m_bNow; });
        }
        m_bNow = false;
        const Pending kind = m_pending;
        const QString path = m_strPath;
        const QByteArray content = m_content;
        const QString operation = m_strOperation;
        const quint64 change = m_nNoted;
        lock.unlock();

        // The slow part, the sync to disk above all, runs with no lock held.
        QString error;
        bool ok = true;
        if (kind == Pending::Write) {
            ok = LdFileUtil::writeFileAtomically(path, content, &error);
        } else {
            QFile file(path);
            // A file that is already gone counts as removed, even when it vanishes between the
            // check and the removal.
            if (file.exists() && !file.remove()) {
                ok = !file.exists();
                error = file.errorString();
            }
        }
        if (!ok) {
            LD_LOGE("fail to %s:%s, %s", kind == Pending::Write ? "write" : "delete",
                    path.toUtf8().constData(), error.toUtf8().constData());
            // Before the change counts as done, so that flush() returns after the report.
            if (m_fnOnError)
                m_fnOnError(path, operation, error);
        }

        lock.lock();
        m_nDone = change;
        m_nLastResult = ok ? 0 : -1;
        // If change 6 was noted while 5 was being written, the counts differ: the slot stays
        // pending and the loop goes round again for 6.
        if (m_nNoted == change) {
            m_pending = Pending::None;
            m_content.clear();
        }
        m_changed.notify_all();
    }
}
