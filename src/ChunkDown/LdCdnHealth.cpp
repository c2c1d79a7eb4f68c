/*
 * Each failed address maps to the time of its last failure, and one mutex guards the map. A
 * success removes the entry; a query only compares ages, so an entry past kPenaltyMs stops
 * counting but stays until removed, renewed or evicted.
 */
#include "ChunkDown/LdCdnHealth.h"

#include "Common/LdSingleton.h"

#include <QElapsedTimer>
#include <QMutexLocker>

LdCdnHealth* LdCdnHealth::instance()
{
    return LdSingleton<LdCdnHealth>::instance([] { return new LdCdnHealth(); });
}

LdCdnHealth::LdCdnHealth(std::function<qint64()> clock) : m_clock(std::move(clock)) {}

qint64 LdCdnHealth::now() const
{
    if (m_clock)
        return m_clock();
    // Created once and never deleted, so records without their own clock share one time origin and
    // can use it until the process ends.
    static QElapsedTimer* const started = [] {
        auto* timer = new QElapsedTimer();
        timer->start();
        return timer;
    }();
    return started->elapsed();
}

void LdCdnHealth::markFailed(const QString& url)
{
    if (url.isEmpty())
        return;
    const qint64 at = now();
    QMutexLocker lock(&m_mutex);
    // A known address is just overwritten; only a new one in a full map costs the linear search
    // for the oldest.
    if (!m_hashFailedAt.contains(url) && m_hashFailedAt.size() >= kMaxRemembered) {
        auto oldest = m_hashFailedAt.begin();
        for (auto it = m_hashFailedAt.begin(); it != m_hashFailedAt.end(); ++it) {
            if (it.value() < oldest.value())
                oldest = it;
        }
        m_hashFailedAt.erase(oldest);
    }
    m_hashFailedAt.insert(url, at);
}

void LdCdnHealth::markWorking(const QString& url)
{
    QMutexLocker lock(&m_mutex);
    m_hashFailedAt.remove(url);
}

bool LdCdnHealth::isFailing(const QString& url) const
{
    const qint64 at = now();
    QMutexLocker lock(&m_mutex);
    const auto it = m_hashFailedAt.constFind(url);
    return it != m_hashFailedAt.constEnd() && at - it.value() < kPenaltyMs;
}
