#pragma once

#include <QVector>
#include <QtGlobal>

// The rates of a job's chunk requests that delivered their whole chunk, and from them the lowest
// rate a request in flight may keep up: a fixed floor, lowered on a line whose own requests are
// slow, so that a slow line never passes for a server that trickles. Only requests that ended
// well count: on a server that trickles every answer, nothing lowers the floor.
//
// One per job, shared by its download processes; used on the job's thread only.
class LdChunkRequestRates
{
public:
    // Requests kept for the median.
    static constexpr int kKept = 64;
    // Requests needed before the median lowers the floor.
    static constexpr int kLeastCounted = 4;
    // The floor never exceeds this share of the median rate.
    static constexpr qint64 kMedianDivisor = 20;

    // A request that delivered bytes in elapsedMs (at least 1 ms is counted).
    void add(qint64 bytes, qint64 elapsedMs);
    // Bytes per second of the median request; 0 before kLeastCounted requests.
    qint64 median() const { return m_llMedian; }
    int counted() const { return m_nCounted; }
    // The lower of fixedFloor and the median's share; 0 for a fixedFloor of 0 or less (no floor).
    qint64 floorFor(qint64 fixedFloor) const;

private:
    QVector<qint64> m_rates;
    int m_nNext = 0;
    int m_nCounted = 0;
    qint64 m_llMedian = 0;
};
