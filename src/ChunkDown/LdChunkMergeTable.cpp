/*
 * Keeps the merges in a hash for look-up by process and in a list for their order; add, take and
 * clear change both together, so they hold the same processes. An entry's phase moves through
 * start and setPhase, and only start resets the outcome.
 */
#include "ChunkDown/LdChunkMergeTable.h"

#include <algorithm>

void LdChunkMergeTable::add(LdChunkMergeProcess* process, int fileIndex, const QString& chunkDir,
                            const QString& destPath)
{
    // A second add of a listed process is ignored: inserting again would put its phase back to
    // Waiting and list it twice in m_order.
    if (!process || m_entries.contains(process))
        return;
    Entry entry;
    entry.process = process;
    entry.fileIndex = fileIndex;
    entry.chunkDir = chunkDir;
    entry.destPath = destPath;
    // Made once per entry; start resets this object in place, so whoever holds the pointer keeps
    // seeing the current outcome.
    entry.outcome = std::make_shared<LdChunkMergeOutcome>();
    m_entries.insert(process, entry);
    m_order.append(process);
}

const LdChunkMergeTable::Entry* LdChunkMergeTable::find(LdChunkMergeProcess* process) const
{
    const auto it = m_entries.constFind(process);
    return it == m_entries.constEnd() ? nullptr : &it.value();
}

LdChunkMergeTable::Entry LdChunkMergeTable::take(LdChunkMergeProcess* process)
{
    if (!m_entries.contains(process))
        return Entry();
    m_order.removeOne(process);
    return m_entries.take(process);
}

bool LdChunkMergeTable::start(LdChunkMergeProcess* process)
{
    const auto it = m_entries.find(process);
    if (it == m_entries.end() || it->phase == Running)
        return false;
    it->phase = Running;
    // The task of an earlier run has ended (it was not running), so nothing writes it meanwhile.
    *it->outcome = LdChunkMergeOutcome();
    return true;
}

bool LdChunkMergeTable::setPhase(LdChunkMergeProcess* process, Phase phase)
{
    const auto it = m_entries.find(process);
    if (it == m_entries.end())
        return false;
    it->phase = phase;
    return true;
}

bool LdChunkMergeTable::anyRunning() const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [](const Entry& entry) { return entry.phase == Running; });
}

void LdChunkMergeTable::clear()
{
    m_entries.clear();
    m_order.clear();
}
