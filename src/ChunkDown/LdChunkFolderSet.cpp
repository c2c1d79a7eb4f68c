/*
 * Creates folders on demand and remembers the ones that exist, so a repeated request costs a set
 * lookup instead of a system call. A request is answered from the set or handed to make, which
 * tries the folder itself first and climbs to its parents only when the system reports one
 * missing. The mutex guards the set and the counter and is released before every mkdir and
 * recursive call, as it is not recursive.
 */
#include "ChunkDown/LdChunkFolderSet.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace {
// Deeper than any real path: a path that keeps failing is not walked up for ever.
constexpr int kMaxDepth = 256;
} // namespace

bool LdChunkFolderSet::known(const QString& folder) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folders.contains(folder);
}

int LdChunkFolderSet::made() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nMade;
}

void LdChunkFolderSet::forget(const QString& folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folders.remove(folder);
}

bool LdChunkFolderSet::ensure(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    if (known(folder))
        return true;
    return make(folder, 0);
}

bool LdChunkFolderSet::make(const QString& folder, int depth)
{
    const QByteArray name = QFile::encodeName(folder);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nMade;
    }
    bool exists = ::mkdir(name.constData(), 0777) == 0;
    if (!exists && errno == EEXIST) {
        // Made by another thread or an earlier run; a file of that name is no folder.
        struct stat st;
        exists = ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    } else if (!exists && errno == ENOENT && depth < kMaxDepth) {
        // For "/a/b/c" the parent is "/a/b"; a lone leading slash or none gives an empty parent,
        // which ends the climb.
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash > 0 ? folder.left(slash) : QString();
        if (!parent.isEmpty() && (known(parent) || make(parent, depth + 1))) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_nMade;
            }
            exists = ::mkdir(name.constData(), 0777) == 0 || errno == EEXIST;
        }
    }
    if (exists) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_folders.insert(folder);
    }
    return exists;
}
