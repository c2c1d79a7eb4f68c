/*
 * Holds the counters of a file check behind one mutex. reset() clears the file count and the
 * download flag but leaves the ticks and the log times alone.
 */
#include "Game/LdGameCheckProgress.h"

#include <QMutexLocker>

void LdGameCheckProgress::markStart(quint32 now)
{
    QMutexLocker locker(&m_mutex);
    m_nStartTick = now;
}

void LdGameCheckProgress::markEnd(quint32 now)
{
    QMutexLocker locker(&m_mutex);
    m_nEndTick = now;
}

quint32 LdGameCheckProgress::startTick() const
{
    QMutexLocker locker(&m_mutex);
    return m_nStartTick;
}

qint64 LdGameCheckProgress::elapsed() const
{
    QMutexLocker locker(&m_mutex);
    // The unsigned subtraction survives a wrap: start 4294967000 and end 704 give 1000. The result
    // means something only after markEnd() of the same check.
    return qint64(quint32(m_nEndTick - m_nStartTick));
}

void LdGameCheckProgress::reset()
{
    QMutexLocker locker(&m_mutex);
    m_bNeedDownload = false;
    m_llFiles = 0;
}

void LdGameCheckProgress::addFile()
{
    QMutexLocker locker(&m_mutex);
    ++m_llFiles;
}

qint64 LdGameCheckProgress::fileCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_llFiles;
}

void LdGameCheckProgress::setNeedDownload(bool needDownload)
{
    QMutexLocker locker(&m_mutex);
    m_bNeedDownload = needDownload;
}

bool LdGameCheckProgress::needDownload() const
{
    QMutexLocker locker(&m_mutex);
    return m_bNeedDownload;
}

bool LdGameCheckProgress::logDue(Route route, quint32 now)
{
    const int i = route == Route::Chunk ? 1 : 0;
    QMutexLocker locker(&m_mutex);
    // The flag lets the first line through at any tick, as 0 is a valid time. Test and update
    // share one lock, so of several workers asking at once only one logs.
    if (m_bLogged[i] && quint32(now - m_nLastLog[i]) < kLogIntervalMs)
        return false;
    m_bLogged[i] = true;
    m_nLastLog[i] = now;
    return true;
}
