/*
 * Gives monotonic milliseconds as 32 bits, wrapping to zero about every 49.7 days.
 */
#include "Platform/LdTick.h"

#include <time.h>

namespace LdPlatform {
quint32 tickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const quint64 ms = quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1000000u;
    return quint32(ms);
}
} // namespace LdPlatform
