#pragma once

#include <QList>
#include <QtGlobal>

// The download speed that the job's main timer reports: the mean of the bytes that arrived in the
// last few ticks (the window), so that one slow or fast second does not swing the speed and the
// rest time shown. Once per window it logs the window's values as the job's sign of life. Lives
// on the job's thread.
class LdChunkSpeedWindow
{
public:
    // ticks: the window's length; at least one.
    explicit LdChunkSpeedWindow(int ticks) : m_nTicks(qMax(1, ticks)) {}

    // Adds the bytes of one tick of tickMs; returns bytes per second over the window.
    quint64 add(quint64 tickBytes, int tickMs);

private:
    const int m_nTicks;
    QList<qint64> m_values;
    int m_nAliveTicks = 0;
};
