#include "ChunkDown/LdChunkPathProbe.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace {
// 1: something there, 0: surely nothing, -1: cannot tell. A folder is looked up through links,
// as a path under it would be.
int lookUp(const QString& path, bool folder, bool* isFolder)
{
    struct stat st;
    const QByteArray name = QFile::encodeName(path);
    if ((folder ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) == 0) {
        *isFolder = S_ISDIR(st.st_mode);
        return 1;
    }
    *isFolder = false;
    return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

QString parentOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QString();
}
} // namespace

bool LdChunkPathProbe::folderMissing(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const auto known = m_missingFolders.constFind(folder);
    if (known != m_missingFolders.constEnd())
        return known.value();
    // A missing parent answers for all its sub-folders.
    bool missing = folderMissing(parentOf(folder));
    if (!missing) {
        bool isFolder = false;
        ++m_nLookups;
        const int found = lookUp(folder, true, &isFolder);
        // A file in the way holds nothing either.
        missing = found == 0 || (found == 1 && !isFolder);
    }
    m_missingFolders.insert(folder, missing);
    return missing;
}

bool LdChunkPathProbe::somethingAt(const QString& path)
{
    if (path.isEmpty())
        return true;
    if (folderMissing(parentOf(path)))
        return false;
    bool isFolder = false;
    ++m_nLookups;
    return lookUp(path, false, &isFolder) != 0;
}
