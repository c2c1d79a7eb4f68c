#pragma once

#include "ChunkDown/LdCDNData.h"
#include "ChunkDown/LdChunkDownProcess.h"

#include <QList>
#include <QPointer>

// The measurement that ranks the CDNs when a download loop starts (and again after a continue):
// each CDN in turn gets the job's requests alone for one window of main-timer ticks and is scored
// by the bytes that arrived in it; after the last one the list is sorted, lowest score first. A
// CDN that fails a request gets no more in its window. It keeps the measurement's state and the
// processes that carry its requests; the job's dispatcher asks it where to send, and the job acts
// on what a tick ends (aborting the window's requests, resetting retry counters, the result
// signal). Lives on the job's thread.
class LdChunkCdnTest
{
public:
    enum class Step
    {
        Measuring, // the window of the current CDN goes on
        NextCdn,   // a CDN was scored; the next one is measured
        Done       // every CDN was scored
    };

    bool isDone() const { return m_bDone; }
    // Nothing to measure (no CDN) or a measurement already made: done for this run.
    void setDone() { m_bDone = true; }
    // Starts over from the first CDN; the processes of an unfinished window are forgotten.
    void restart();
    // Whether a request may go to the CDN under test now (cdnCount: the CDNs of the list).
    bool acceptsRequests(int cdnCount) const { return !m_bFailed && m_nIndex < cdnCount; }
    int currentIndex() const { return m_nIndex; }
    void noteFailure() { m_bFailed = true; }
    void noteRequest(LdChunkDownProcess* process) { m_processes << process; }

    // One tick of tickMs in which tickBytes arrived; scores the CDN under test in cdns once its
    // window of windowMs is over.
    Step tick(quint64 tickBytes, int tickMs, int windowMs, QList<LdCDNData>& cdns);
    // The processes that carried the requests of the window that ended, each once, those still
    // alive; the list is emptied.
    QList<LdChunkDownProcess*> takeProcesses();
    // Sorts a measured list, lowest score first (equal scores keep their order), and logs it.
    static void rank(QList<LdCDNData>& cdns);

private:
    bool m_bDone = false;
    bool m_bFailed = false;
    int m_nIndex = 0;
    int m_nTicks = 0;
    qint64 m_llBytes = 0;
    QList<QPointer<LdChunkDownProcess>> m_processes;
};
