/*
 * Decides by one rule, passes(), for both the query and the recording call, so the two agree on
 * the same tick.
 */
#include "Widget/Base/LdClickDebouncer.h"

#include "Utils/LdCommonUtil.h"

namespace {
bool passes(LdClickDebouncer::FirstClick firstClick, quint32 lastTick, quint32 now)
{
    if (firstClick == LdClickDebouncer::FirstClick::AlwaysAccepted && lastTick == 0)
        return true;
    // Last tick 4294967000 and now 800 differ by 1096 after the wrap, which passes; exactly 1000
    // does not.
    return quint32(now - lastTick) > LdClickDebouncer::kIntervalMs;
}
} // namespace

bool LdClickDebouncer::wouldAccept() const
{
    return passes(m_firstClick, m_nLastTick, LdCommonUtil::tickCount());
}

bool LdClickDebouncer::tryAccept()
{
    const quint32 now = LdCommonUtil::tickCount();
    if (!passes(m_firstClick, m_nLastTick, now))
        return false;
    m_nLastTick = now;
    return true;
}
