#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// How long the thread that made it could not have answered a click: a precise timer ticks every
// few milliseconds on its event loop, and the longest time between two ticks (the start, the ticks
// and the stop counted as ticks) is the longest the loop was kept from running.
//
// On a loaded machine the thread also waits for a CPU now and then, through no fault of its own;
// the kernel counts that wait (schedstat), and longestOwnGapMs() leaves it out: what remains is
// the time the thread spent running or blocked, which is what the code under test decides.
//
//     LdTestUiStallProbe probe;
//     probe.start();
//     ... the work under test runs; the test waits on events as usual ...
//     probe.stop();
//     QVERIFY2(probe.longestOwnGapMs() < 200, ...);
class LdTestUiStallProbe : public QObject
{
public:
    explicit LdTestUiStallProbe(int intervalMs = 5);

    void start();
    void stop();
    // Wall time, up to now while running.
    qint64 longestGapMs() const;
    // The same without the time the thread waited for a CPU; the wall time when the kernel does
    // not tell.
    qint64 longestOwnGapMs() const { return m_llLongestOwnMs; }
    int ticks() const { return m_nTicks; }

private:
    void tick();
    // Nanoseconds this thread has waited on a run queue; -1 when unknown.
    static qint64 runQueueWaitNs();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_llLastMs = 0;
    qint64 m_llLastWaitNs = -1;
    qint64 m_llLongestMs = 0;
    qint64 m_llLongestOwnMs = 0;
    int m_nTicks = 0;
    bool m_bRunning = false;
};
