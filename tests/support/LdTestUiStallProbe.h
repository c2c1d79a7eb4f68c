#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// How long the thread that made it could not have answered a click: a precise timer ticks every
// few milliseconds on its event loop, and the longest time between two ticks (the start, the ticks
// and the stop counted as ticks) is the longest the loop was kept from running.
//
//     LdTestUiStallProbe probe;
//     probe.start();
//     ... the work under test runs; the test waits on events as usual ...
//     probe.stop();
//     QVERIFY2(probe.longestGapMs() < 200, ...);
class LdTestUiStallProbe : public QObject
{
public:
    explicit LdTestUiStallProbe(int intervalMs = 5);

    void start();
    void stop();
    // Up to now while running.
    qint64 longestGapMs() const;
    int ticks() const { return m_nTicks; }

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_llLastMs = 0;
    qint64 m_llLongestMs = 0;
    int m_nTicks = 0;
    bool m_bRunning = false;
};
