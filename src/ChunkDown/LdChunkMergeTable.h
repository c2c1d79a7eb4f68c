#pragma once

#include "ChunkDown/LdChunkMergeProcess.h"
#include "File/LdFileIdentity.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

// What one run of a merge ended with, written by its pool task and read on the job's thread once
// the task has ended.
struct LdChunkMergeOutcome
{
    bool succeeded = false;
    qulonglong elapsedMs = 0;
    LdChunkMergeProcess::ChunkMergeError err = LdChunkMergeProcess::NoError;
    int code = 0;
    QString text;
    // After a success: the merged file's modification time and identity, and that the success was
    // logged and the chunk folder removed by the task.
    qint64 modifiedMs = 0;
    LdFileIdentity identity;
    bool tidied = false;
};

// The merges of one job run: each process with its file and where it stands. Every merge is
// listed, moves on and goes through here only, on the job's thread.
class LdChunkMergeTable
{
public:
    enum Phase
    {
        Waiting,    // not started yet, or ended without success: a continue starts it (again)
        Running,    // a pool task runs its Merge
        ReChecking, // its file is checked again; the check's result takes its place
    };
    struct Entry
    {
        LdChunkMergeProcess* process = nullptr;
        int fileIndex = -1;
        QString chunkDir;
        QString destPath;
        Phase phase = Waiting;
        // One for the process's life, written by its signals on the pool.
        std::shared_ptr<LdChunkMergeOutcome> outcome;
    };

    // Listed as waiting, last in order.
    void add(LdChunkMergeProcess* process, int fileIndex, const QString& chunkDir, const QString& destPath);
    // Null when not listed.
    const Entry* find(LdChunkMergeProcess* process) const;
    // Unlisted; the entry as it was (an empty one when it was not listed).
    Entry take(LdChunkMergeProcess* process);
    // Running, its outcome cleared; false when not listed or running already.
    bool start(LdChunkMergeProcess* process);
    // False when not listed.
    bool setPhase(LdChunkMergeProcess* process, Phase phase);

    bool isEmpty() const { return m_entries.isEmpty(); }
    int size() const { return m_entries.size(); }
    bool anyRunning() const;
    // In the order they were listed.
    QList<LdChunkMergeProcess*> processes() const { return m_order; }
    void clear();

private:
    QHash<LdChunkMergeProcess*, Entry> m_entries;
    QList<LdChunkMergeProcess*> m_order;
};
