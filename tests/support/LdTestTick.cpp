/*
 * Replaces the tick source of LdCommonUtil with an atomic counter that moves only when told; the
 * constructor installs it and the destructor restores the default.
 */
#include "LdTestTick.h"

#include "Utils/LdCommonUtil.h"

#include <atomic>

namespace {
std::atomic<quint32> s_now{0};
std::atomic_bool s_active{false};

quint32 fakeTick()
{
    return s_now.load();
}
} // namespace

LdTestTick::LdTestTick(quint32 start)
{
    if (s_active.exchange(true))
        qFatal("LdTestTick: only one fake clock at a time");
    s_now.store(start);
    LdCommonUtil::setTickSourceForTest(&fakeTick);
}

LdTestTick::~LdTestTick()
{
    LdCommonUtil::setTickSourceForTest(nullptr);
    // Released last, so a following clock can't have its source removed by this destructor.
    s_active.store(false);
}

quint32 LdTestTick::now() const
{
    return s_now.load();
}

void LdTestTick::set(quint32 tick)
{
    s_now.store(tick);
}

void LdTestTick::advance(quint32 ms)
{
    s_now.fetch_add(ms);
}
