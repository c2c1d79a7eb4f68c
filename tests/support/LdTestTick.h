#pragma once

#include <QtGlobal>

// A settable clock behind LdCommonUtil::tickCount while the object lives (click debouncing, exit
// durations, carousel pauses), so that a test decides how much time has passed:
//
//     LdTestTick tick(100000);
//     LdAppInfo::instance()->setStartTick(tick.now());
//     clickStart();                 // accepted
//     tick.advance(999);
//     clickStart();                 // dropped: within 1000 ms of the last one
//
// One at a time per process; the tick wraps at 2^32 like the real one.
class LdTestTick
{
public:
    explicit LdTestTick(quint32 start = 100000);
    ~LdTestTick();
    LdTestTick(const LdTestTick&) = delete;
    LdTestTick& operator=(const LdTestTick&) = delete;

    quint32 now() const;
    void set(quint32 tick);
    void advance(quint32 ms);
};
