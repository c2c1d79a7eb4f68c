/*
 * Measures a group of CDNs side by side and writes the scores into the caller's list. restart
 * fills the group, pickCdn and requestStarted spread requests over it, bytesRead and requestEnded
 * feed the counters, and a tick or a failure closes a window through score, which lets the next
 * CDN in. Measures, requests and list entries are matched by index, so the list must keep its
 * order until the results have been used. The end is held as a pending flag that is handed out
 * once.
 */
#include "ChunkDown/LdChunkCdnTest.h"

#include "ChunkDown/LdChunkLog.h"
#include "Utils/LdInputValidator.h"

#include <algorithm>

LdChunkCdnTest::LdChunkCdnTest()
{
    m_clock.start();
}

void LdChunkCdnTest::setClock(const Clock& clock)
{
    m_fnClock = clock;
}

qint64 LdChunkCdnTest::now() const
{
    return m_fnClock ? m_fnClock() : m_clock.elapsed();
}

void LdChunkCdnTest::setDone()
{
    m_bDone = true;
    m_bFinishPending = false;
    m_requests.clear();
}

void LdChunkCdnTest::restart(QList<LdCDNData>* cdns, int groupSize, int tickMs, int windowMs)
{
    m_pCdns = cdns;
    m_measures = QVector<Measure>(cdns ? cdns->size() : 0);
    // m_nNextId is not reset, so an id kept from an earlier start finds no entry here and its late
    // reports are ignored.
    m_requests.clear();
    m_nGroupSize = qMax(1, groupSize);
    m_nTickMs = qMax(1, tickMs);
    m_nWindowMs = qMax(1, windowMs);
    m_nNextToJoin = 0;
    m_nLastPicked = -1;
    m_bDone = false;
    m_bFinishPending = false;
    fillGroup();
    // A null or empty list has no measures, so the run ends right here with its result pending.
    finishIfAllScored();
}

void LdChunkCdnTest::fillGroup()
{
    int active = 0;
    for (const Measure& measure : qAsConst(m_measures))
        active += measure.active ? 1 : 0;
    const qint64 at = now();
    while (active < m_nGroupSize && m_nNextToJoin < m_measures.size()) {
        Measure& measure = m_measures[m_nNextToJoin++];
        measure.active = true;
        measure.joinedMs = at;
        measure.changedMs = at;
        ++active;
    }
}

void LdChunkCdnTest::finishIfAllScored()
{
    if (m_bDone)
        return;
    for (const Measure& measure : qAsConst(m_measures)) {
        if (!measure.scored)
            return;
    }
    m_bDone = true;
    m_bFinishPending = true;
}

int LdChunkCdnTest::pickCdn()
{
    m_nLastPicked = -1;
    if (m_bDone || !m_pCdns)
        return -1;
    int best = -1;
    for (int i = 0; i < m_measures.size(); ++i) {
        const Measure& measure = m_measures.at(i);
        if (!measure.active)
            continue;
        // Fewest in flight wins, then fewest requests so far, then the lower index: with 2, 1, 1
        // in flight and 5, 4, 3 requests the third CDN is taken.
        if (best < 0 || measure.inFlight < m_measures.at(best).inFlight ||
            (measure.inFlight == m_measures.at(best).inFlight &&
             measure.requests < m_measures.at(best).requests))
            best = i;
    }
    m_nLastPicked = best;
    return best;
}

int LdChunkCdnTest::requestStarted(const QString& base)
{
    if (m_bDone || !m_pCdns)
        return -1;
    int cdn = -1;
    const auto under = [&](int i) {
        return i >= 0 && i < m_measures.size() && i < m_pCdns->size() && m_measures.at(i).active &&
               m_pCdns->at(i).url == base;
    };
    // The one just picked, unless the request went elsewhere; then the first of that address.
    if (under(m_nLastPicked)) {
        cdn = m_nLastPicked;
    } else {
        for (int i = 0; i < m_measures.size() && cdn < 0; ++i) {
            if (under(i))
                cdn = i;
        }
    }
    // A pick serves one request; without a new pickCdn the next one is matched by address alone.
    m_nLastPicked = -1;
    if (cdn < 0)
        return -1;
    Measure& measure = m_measures[cdn];
    settle(measure, now());
    ++measure.inFlight;
    ++measure.requests;
    const int id = m_nNextId++;
    m_requests.insert(id, Request{cdn, true});
    return id;
}

// Adds the time since the last change times the count held during it, so it must run before
// inFlight changes: two requests over 500 ms add 1000 request-milliseconds.
void LdChunkCdnTest::settle(Measure& measure, qint64 at)
{
    if (at > measure.changedMs) {
        measure.busyMs += qint64(measure.inFlight) * (at - measure.changedMs);
        measure.changedMs = at;
    }
}

void LdChunkCdnTest::bytesRead(int id, qint64 bytes)
{
    const auto it = m_requests.constFind(id);
    if (it == m_requests.constEnd() || bytes <= 0)
        return;
    Measure& measure = m_measures[it->cdn];
    // Bytes that arrive after the window closed belong to a score already given and are not
    // counted.
    if (measure.active)
        measure.bytes += bytes;
}

void LdChunkCdnTest::requestEnded(int id, RequestEnd end)
{
    const auto it = m_requests.find(id);
    if (it == m_requests.end() || !it->inFlight)
        return;
    // The entry is marked, not removed, so requestFailed can still find the CDN when the received
    // bytes fail their check later.
    it->inFlight = false;
    const int cdn = it->cdn;
    Measure& measure = m_measures[cdn];
    if (!measure.active)
        return;
    settle(measure, now());
    measure.inFlight = qMax(0, measure.inFlight - 1);
    if (end == RequestEnd::Failed)
        score(cdn, true);
}

void LdChunkCdnTest::requestFailed(int id)
{
    const auto it = m_requests.constFind(id);
    if (it == m_requests.constEnd())
        return;
    if (m_measures.at(it->cdn).active)
        score(it->cdn, true);
}

void LdChunkCdnTest::fail(int cdnIndex)
{
    if (cdnIndex >= 0 && cdnIndex < m_measures.size() && m_measures.at(cdnIndex).active)
        score(cdnIndex, true);
}

void LdChunkCdnTest::score(int cdn, bool failed)
{
    Measure& measure = m_measures[cdn];
    const qint64 at = now();
    // Requests still in flight have time not yet added to busyMs; without this step a CDN with one
    // long request would be scored on too little time.
    settle(measure, at);
    qint64 time = measure.busyMs;
    // With a 3000 ms window and a failure 1200 ms after joining, 1800 ms are added to the busy
    // time.
    if (failed)
        time += qMax<qint64>(0, m_nWindowMs - (at - measure.joinedMs));
    if (m_pCdns && cdn < m_pCdns->size()) {
        LdCDNData& data = (*m_pCdns)[cdn];
        data.CalcScore(measure.bytes, time);
        LD_CHUNK_LOGI("cdn measured: %s, bytes: %lld, ms: %lld, requests: %d%s",
                      qUtf8Printable(LdInputValidator::printable(data.url)),
                      static_cast<long long>(measure.bytes), static_cast<long long>(time), measure.requests,
                      failed ? ", failed" : "");
    }
    // Must be cleared before fillGroup counts the active ones, or the freed place would not go to
    // the next CDN.
    measure.active = false;
    measure.scored = true;
    if (m_bDone)
        return;
    fillGroup();
    finishIfAllScored();
}

LdChunkCdnTest::Step LdChunkCdnTest::tick()
{
    bool scored = false;
    if (!m_bDone) {
        for (int i = 0; i < m_measures.size(); ++i) {
            Measure& measure = m_measures[i];
            if (!measure.active)
                continue;
            ++measure.ticks;
            // The window is counted in ticks, not read from the clock: with 1000 ms ticks and a
            // 3000 ms window it closes on the third tick.
            if (qint64(measure.ticks) * m_nTickMs >= m_nWindowMs) {
                score(i, false);
                scored = true;
            }
        }
    }
    // Asked even when this tick scored nothing, because a failure between two ticks may have
    // scored the last CDN.
    if (takeFinished())
        return Step::Done;
    return scored ? Step::NextCdn : Step::Measuring;
}

bool LdChunkCdnTest::takeFinished()
{
    const bool pending = m_bFinishPending;
    m_bFinishPending = false;
    return pending;
}

// Requests hold indexes into the list as it stood at restart, so this has to be asked before the
// list is sorted.
QSet<int> LdChunkCdnTest::slowRequests() const
{
    QSet<int> slow;
    if (!m_bDone || !m_pCdns)
        return slow;
    qint32 fastest = 0;
    for (const LdCDNData& cdn : qAsConst(*m_pCdns))
        fastest = qMax(fastest, cdn.speed);
    for (auto it = m_requests.constBegin(); it != m_requests.constEnd(); ++it) {
        // Widened to 64 bits so that doubling cannot overflow. With a fastest speed of 1000, a CDN
        // at 499 is slow and one at 500 is not.
        if (it->inFlight && it->cdn < m_pCdns->size() && qint64(m_pCdns->at(it->cdn).speed) * 2 < fastest)
            slow.insert(it.key());
    }
    return slow;
}

int LdChunkCdnTest::requestsTo(int cdnIndex) const
{
    return cdnIndex >= 0 && cdnIndex < m_measures.size() ? m_measures.at(cdnIndex).requests : 0;
}

int LdChunkCdnTest::inFlightTo(int cdnIndex) const
{
    return cdnIndex >= 0 && cdnIndex < m_measures.size() ? m_measures.at(cdnIndex).inFlight : 0;
}

bool LdChunkCdnTest::isScored(int cdnIndex) const
{
    return cdnIndex >= 0 && cdnIndex < m_measures.size() && m_measures.at(cdnIndex).scored;
}

void LdChunkCdnTest::rank(QList<LdCDNData>& cdns)
{
    std::stable_sort(cdns.begin(), cdns.end(),
                     [](const LdCDNData& a, const LdCDNData& b) { return a.value < b.value; });
    for (int i = 0; i < cdns.size(); ++i) {
        const LdCDNData& cdn = cdns.at(i);
        LD_CHUNK_LOGI("cdn speed test list: %d. {url: %s, value: %d, speed: %d, P: %d, K1: %d, K2: %d}",
                      i + 1, qUtf8Printable(LdInputValidator::printable(cdn.url)), cdn.value, cdn.speed,
                      cdn.P, cdn.K1, cdn.K2);
    }
}
