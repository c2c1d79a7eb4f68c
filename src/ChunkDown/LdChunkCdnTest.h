#pragma once

#include "ChunkDown/LdCDNData.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QVector>

#include <functional>

// The measurement that ranks the CDNs when a download loop starts (and again after a continue).
// The job keeps its usual number of requests in flight meanwhile: they are spread over the CDNs
// under test (several at a time, at most one per request slot), the next request going to the one
// with the fewest in flight. Each CDN gets a window of main-timer ticks and is scored by its own
// requests: the bytes they brought in its window over the time they were in flight (one request
// at a time scores as one request did before, several side by side are not counted as more
// time). A CDN that fails a request (refuses the connection, answers wrongly, sends nothing) gets
// no more: its window ends at once and is scored as if the rest of it had passed without a byte;
// the next CDN of the list takes its place. Once every CDN is scored the list is sorted, lowest
// score first. Requests still in flight when a window ends go on; they are real chunks.
//
// Lives on the job's thread: the job asks where to send and ticks it; the download processes
// report the requests the job sent to a CDN under test (their bytes and their ends).
class LdChunkCdnTest
{
public:
    enum class Step
    {
        Measuring, // every window under way goes on
        NextCdn,   // a CDN was scored; others are still measured
        Done       // every CDN is scored (reported once)
    };
    // How a request that was in flight ended.
    enum class RequestEnd
    {
        Received, // all its bytes are in
        Failed,   // it failed at the CDN (network error, wrong answer, no data)
        Aborted   // the job stopped it (pause, abort): says nothing about the CDN
    };
    // Milliseconds of a monotonic clock; tests give their own.
    using Clock = std::function<qint64()>;

    LdChunkCdnTest();
    void setClock(const Clock& clock);

    bool isDone() const { return m_bDone; }
    // Not done, or done and its result not yet taken: failures still belong to the measurement.
    bool isMeasuring() const { return !m_bDone || m_bFinishPending; }
    // Nothing to measure (no CDN) or a measurement already made: done for this run, with no result
    // to report.
    void setDone();
    // Starts over from the first CDN of cdns (the job's list, which stays in place and unsorted
    // until the end): at most groupSize CDNs are measured at a time, each for windowMs in ticks of
    // tickMs. Requests of an earlier start are forgotten.
    void restart(QList<LdCDNData>* cdns, int groupSize, int tickMs, int windowMs);

    // Index in the list of the CDN the next request should go to; -1 when none takes one now.
    int pickCdn();
    // A request was sent to base (the address of a CDN under test): its id for the calls below, -1
    // when base is no CDN under test.
    int requestStarted(const QString& base);
    void bytesRead(int id, qint64 bytes);
    void requestEnded(int id, RequestEnd end);
    // A request that had ended as received turned out wrong (its bytes failed their check).
    void requestFailed(int id);
    // The CDN cannot take a request at all (an address that is not http(s)): scored as failed.
    void fail(int cdnIndex);

    // One main-timer tick: scores the CDNs whose window is over and lets the next ones in.
    Step tick();
    // True once after every CDN was scored, whether by a tick or by a failure; tick reports the
    // same as Done.
    bool takeFinished();
    // Requests still in flight to a CDN measured at less than half the speed of the fastest: they
    // would hold their chunks long after the others. Empty before the end.
    QSet<int> slowRequests() const;
    // Requests of the window of each CDN (for tests and the log).
    int requestsTo(int cdnIndex) const;
    int inFlightTo(int cdnIndex) const;
    bool isScored(int cdnIndex) const;

    // Sorts a measured list, lowest score first (equal scores keep their order), and logs it.
    static void rank(QList<LdCDNData>& cdns);

private:
    struct Measure
    {
        bool active = false; // in the group under test
        bool scored = false;
        int ticks = 0;
        qint64 joinedMs = 0;
        qint64 bytes = 0;
        // Request-milliseconds in flight so far, and when the count last changed.
        qint64 busyMs = 0;
        qint64 changedMs = 0;
        int inFlight = 0;
        int requests = 0;
    };
    struct Request
    {
        int cdn = -1;
        bool inFlight = true;
    };

    qint64 now() const;
    void settle(Measure& measure, qint64 at);
    // Scores the CDN; failed: the rest of its window counts as time without bytes.
    void score(int cdn, bool failed);
    void fillGroup();
    void finishIfAllScored();

    Clock m_fnClock;
    QElapsedTimer m_clock;
    QList<LdCDNData>* m_pCdns = nullptr;
    QVector<Measure> m_measures;
    QHash<int, Request> m_requests;
    int m_nGroupSize = 1;
    int m_nTickMs = 1000;
    int m_nWindowMs = 3000;
    int m_nNextToJoin = 0;
    int m_nNextId = 0;
    int m_nLastPicked = -1;
    bool m_bDone = false;
    bool m_bFinishPending = false;
};
