/*
 * Averages the bytes of the newest ticks and scales that mean to one second.
 */
#include "ChunkDown/LdChunkSpeedWindow.h"

#include "ChunkDown/LdChunkLog.h"

#include <QStringList>

quint64 LdChunkSpeedWindow::add(quint64 tickBytes, int tickMs)
{
    m_values.append(qint64(tickBytes));
    while (m_values.size() > m_nTicks)
        m_values.removeFirst();

    if (++m_nAliveTicks > m_nTicks) {
        QStringList values;
        for (qint64 v : qAsConst(m_values))
            values << QString::number(v);
        LD_CHUNK_LOGI("download alive, speed calc widnow: (%s)",
                      qUtf8Printable(values.join(QStringLiteral(", "))));
        m_nAliveTicks = 0;
    }

    quint64 sum = 0;
    for (qint64 v : qAsConst(m_values))
        sum += quint64(v);
    // Divides by the ticks held so far, so a window still filling is not underrated: 3000 and 5000
    // bytes in 500 ms ticks give 4000 per tick, hence 8000 per second.
    const quint64 perTick = sum / quint64(m_values.size());
    return perTick * 1000 / quint64(qMax(1, tickMs));
}
