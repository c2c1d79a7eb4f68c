/*
 * Keeps a ring of recent transfer rates, whose median can lower a positive fixed floor but not
 * raise it.
 */
#include "ChunkDown/LdChunkRequestRates.h"

#include <algorithm>

void LdChunkRequestRates::add(qint64 bytes, qint64 elapsedMs)
{
    if (bytes <= 0)
        return;
    // Bytes per second: 5000 bytes in 250 ms give 20000; 0 ms counts as 1.
    const qint64 rate = bytes * 1000 / qMax<qint64>(1, elapsedMs);
    if (m_rates.size() < kKept)
        m_rates.append(rate);
    else
        m_rates[m_nNext] = rate;
    m_nNext = (m_nNext + 1) % kKept;
    ++m_nCounted;
    if (m_rates.size() < kLeastCounted)
        return;
    // A copy, because nth_element reorders and m_nNext relies on the ring's order.
    QVector<qint64> sorted = m_rates;
    const auto middle = sorted.begin() + sorted.size() / 2;
    std::nth_element(sorted.begin(), middle, sorted.end());
    m_llMedian = *middle;
}

qint64 LdChunkRequestRates::floorFor(qint64 fixedFloor) const
{
    if (fixedFloor <= 0)
        return 0;
    if (m_llMedian <= 0)
        return fixedFloor;
    return qMin(fixedFloor, m_llMedian / kMedianDivisor);
}
