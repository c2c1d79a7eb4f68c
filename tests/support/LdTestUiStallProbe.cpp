#include "LdTestUiStallProbe.h"

LdTestUiStallProbe::LdTestUiStallProbe(int intervalMs)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &LdTestUiStallProbe::tick);
}

void LdTestUiStallProbe::start()
{
    m_clock.start();
    m_llLastMs = 0;
    m_llLongestMs = 0;
    m_nTicks = 0;
    m_bRunning = true;
    m_timer.start();
}

void LdTestUiStallProbe::stop()
{
    if (!m_bRunning)
        return;
    tick();
    m_timer.stop();
    m_bRunning = false;
}

void LdTestUiStallProbe::tick()
{
    const qint64 now = m_clock.elapsed();
    m_llLongestMs = qMax(m_llLongestMs, now - m_llLastMs);
    m_llLastMs = now;
    ++m_nTicks;
}

qint64 LdTestUiStallProbe::longestGapMs() const
{
    if (!m_bRunning)
        return m_llLongestMs;
    return qMax(m_llLongestMs, m_clock.elapsed() - m_llLastMs);
}
