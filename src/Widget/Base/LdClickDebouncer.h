#pragma once

#include <QtGlobal>

// Drops an action button's click that comes within 1000 ms of the last accepted one, on the 32-bit
// millisecond tick of LdCommonUtil::tickCount (tests fake it with LdTestTick). The difference is
// taken in unsigned 32-bit arithmetic, so it stays right across the tick's wrap.
//
//     LdClickDebouncer m_clickDebouncer;                      // one per group of buttons
//     ...
//     if (!m_clickDebouncer.tryAccept())
//         return;                                              // too soon after the last click
//     emit start();
//
// A group of buttons shares one debouncer, so pause followed by cancel within the interval drops
// the cancel. Before the first accepted click the last tick is 0: with FirstClick::ByTick the first
// click is judged against tick 0 like any other (it passes once the tick is beyond 1000); with
// FirstClick::AlwaysAccepted a last tick of 0 counts as "never clicked" and lets the click through.
class LdClickDebouncer
{
public:
    static constexpr quint32 kIntervalMs = 1000;

    enum class FirstClick
    {
        ByTick,
        AlwaysAccepted
    };

    explicit LdClickDebouncer(FirstClick firstClick = FirstClick::ByTick) : m_firstClick(firstClick) {}

    // Whether a click now would pass, without remembering it.
    bool wouldAccept() const;
    // Passes a click when more than kIntervalMs have gone by since the last accepted one and then
    // remembers the current tick; false (and nothing remembered) otherwise.
    bool tryAccept();

    // Tick of the last accepted click; 0 before the first.
    quint32 lastAcceptedTick() const { return m_nLastTick; }

private:
    const FirstClick m_firstClick;
    quint32 m_nLastTick = 0;
};
