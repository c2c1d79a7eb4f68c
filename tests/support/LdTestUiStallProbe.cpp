/*
 * Measures event loop stalls by comparing the wall time between ticks with the kernel's count of
 * CPU waiting. start() resets the readings, each tick() updates both maxima, and stop() takes a
 * last reading.
 */
#include "LdTestUiStallProbe.h"

#include <QByteArray>
#include <QList>

#include <cstdio>

LdTestUiStallProbe::LdTestUiStallProbe(int intervalMs)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &LdTestUiStallProbe::tick);
}

qint64 LdTestUiStallProbe::runQueueWaitNs()
{
    // "<ns on a CPU> <ns waiting on a run queue> <time slices>"
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file)
        return -1;
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
    std::fclose(file);
    return read == 2 ? qint64(waiting) : -1;
}

void LdTestUiStallProbe::start()
{
    m_clock.start();
    m_llLastMs = 0;
    m_llLastWaitNs = runQueueWaitNs();
    m_llLongestMs = 0;
    m_llLongestOwnMs = 0;
    m_nTicks = 0;
    m_bRunning = true;
    m_timer.start();
}

void LdTestUiStallProbe::stop()
{
    if (!m_bRunning)
        return;
    // Counts the stretch since the last timer tick, which would be lost if the loop was blocked
    // until now.
    tick();
    m_timer.stop();
    m_bRunning = false;
}

void LdTestUiStallProbe::tick()
{
    const qint64 now = m_clock.elapsed();
    const qint64 waitNs = runQueueWaitNs();
    const qint64 gap = now - m_llLastMs;
    qint64 own = gap;
    // A 40 ms gap with 30000000 ns of added waiting leaves 10 ms. The clamp keeps the result from
    // going negative.
    if (waitNs >= 0 && m_llLastWaitNs >= 0)
        own = qMax<qint64>(0, gap - (waitNs - m_llLastWaitNs) / 1000000);
    m_llLongestMs = qMax(m_llLongestMs, gap);
    m_llLongestOwnMs = qMax(m_llLongestOwnMs, own);
    m_llLastMs = now;
    m_llLastWaitNs = waitNs;
    ++m_nTicks;
}

qint64 LdTestUiStallProbe::longestGapMs() const
{
    if (!m_bRunning)
        return m_llLongestMs;
    return qMax(m_llLongestMs, m_clock.elapsed() - m_llLastMs);
}
