#include "ChunkDown/LdChunkCdnTest.h"

#include "ChunkDown/LdChunkDownProcess.h"
#include "ChunkDown/LdChunkLog.h"
#include "Utils/LdInputValidator.h"

#include <algorithm>

void LdChunkCdnTest::restart()
{
    m_processes.clear();
    m_bFailed = false;
    m_nIndex = 0;
    m_nTicks = 0;
    m_llBytes = 0;
}

LdChunkCdnTest::Step LdChunkCdnTest::tick(quint64 tickBytes, int tickMs, int windowMs, QList<LdCDNData>& cdns)
{
    ++m_nTicks;
    m_llBytes += qint64(tickBytes);
    const qint64 elapsed = qint64(m_nTicks) * tickMs;
    if (elapsed < windowMs)
        return Step::Measuring;
    if (m_nIndex >= 0 && m_nIndex < cdns.size())
        cdns[m_nIndex].CalcScore(m_llBytes, elapsed);
    m_nTicks = 0;
    m_llBytes = 0;
    ++m_nIndex;
    m_bFailed = false;
    m_bDone = m_nIndex >= cdns.size();
    return m_bDone ? Step::Done : Step::NextCdn;
}

QList<LdChunkDownProcess*> LdChunkCdnTest::takeProcesses()
{
    QList<LdChunkDownProcess*> processes;
    for (const QPointer<LdChunkDownProcess>& process : qAsConst(m_processes)) {
        if (process && !processes.contains(process.data()))
            processes << process.data();
    }
    m_processes.clear();
    return processes;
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
