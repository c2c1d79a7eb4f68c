#pragma once

#include <QSet>
#include <QString>

#include <mutex>

// The folders a job made or found during its run, so that each is made once however many files
// go into it: the stores and merges on the pool threads ask for the folder of every file. Any
// thread.
class LdChunkFolderSet
{
public:
    // Makes folder and the parents it lacks unless it is known to exist; true when it exists.
    bool ensure(const QString& folder);
    // A folder that went away (removed by the run, or found missing after all).
    void forget(const QString& folder);
    bool known(const QString& folder) const;
    // mkdir calls made so far.
    int made() const;

private:
    bool make(const QString& folder, int depth);

    mutable std::mutex m_mutex;
    QSet<QString> m_folders;
    int m_nMade = 0;
};
