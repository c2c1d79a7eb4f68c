#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>

// One byte budget for every request of a job: a token bucket refilled continuously at the rate, so
// the bytes read over any span follow the rate whatever the number of requests in flight, their
// start times or the latency in front of the server. Unused budget is kept for at most kBurstMs,
// so an idle spell never turns into a burst above the rate.
//
// setRate and rate from any thread; take and available on the thread that reads (the job's).
class LdSpeedLimiter
{
public:
    // Monotonic milliseconds; tests inject their own.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kBurstMs = 200;

    explicit LdSpeedLimiter(Clock clock = Clock());

    // Bytes per second, 0 for none. Takes effect at the next take: what was earned until now is
    // earned at the old rate.
    void setRate(qint64 bytesPerSecond);
    qint64 rate() const { return m_rate.load(); }

    // Bytes that may be read now, at most wanted (all of it without a limit); they are spent.
    qint64 take(qint64 wanted);
    // Bytes that could be taken now.
    qint64 available();

private:
    void refill();

    Clock m_clock;
    std::atomic<qint64> m_rate{0};
    qint64 m_appliedRate = 0;
    qint64 m_lastMs = 0;
    // Budget in byte-milliseconds per second (bytes x 1000), so no fraction of a byte is lost.
    qint64 m_milliBytes = 0;
};
