#include "ChunkDown/LdSpeedLimiter.h"

#include <QElapsedTimer>

#include <limits>
#include <memory>

LdSpeedLimiter::LdSpeedLimiter(Clock clock) : m_clock(std::move(clock))
{
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
    m_lastMs = m_clock();
}

void LdSpeedLimiter::setRate(qint64 bytesPerSecond)
{
    m_rate.store(qMax<qint64>(0, bytesPerSecond));
}

void LdSpeedLimiter::refill()
{
    const qint64 now = m_clock();
    qint64 elapsed = 0;
    // A clock that goes back earns nothing until it has passed the last reading again.
    if (now > m_lastMs) {
        elapsed = now - m_lastMs;
        m_lastMs = now;
    }
    if (m_appliedRate > 0) {
        const qint64 cap = m_appliedRate * kBurstMs;
        // elapsed is capped first so that a long idle spell cannot overflow the product.
        m_milliBytes = qMin(cap, m_milliBytes + qMin(elapsed, kBurstMs) * m_appliedRate);
    }
    const qint64 rate = m_rate.load();
    if (rate != m_appliedRate) {
        // A new limit starts from what is left, never above what the new rate allows.
        m_appliedRate = rate;
        m_milliBytes = rate > 0 ? qMin(m_milliBytes, rate * kBurstMs) : 0;
    }
}

qint64 LdSpeedLimiter::take(qint64 wanted)
{
    if (wanted <= 0)
        return 0;
    refill();
    if (m_appliedRate <= 0)
        return wanted;
    const qint64 granted = qMin(wanted, m_milliBytes / 1000);
    m_milliBytes -= granted * 1000;
    return granted;
}

qint64 LdSpeedLimiter::available()
{
    refill();
    return m_appliedRate > 0 ? m_milliBytes / 1000 : std::numeric_limits<qint64>::max();
}
