#pragma once

#include <QHash>
#include <QString>

// Tells whether anything lies at a path with as few look-ups as a pass over many files needs: a
// folder found missing is remembered, and nothing lies under it, so the files of a folder that is
// not there cost one look-up together. For one pass (a check) over folders that nothing else
// changes meanwhile; one thread.
class LdChunkPathProbe
{
public:
    // False only when path surely names nothing (a dangling link is something); an empty path or
    // a look-up that fails otherwise counts as something.
    bool somethingAt(const QString& path);
    // Look-ups made so far.
    int lookups() const { return m_nLookups; }

private:
    bool folderMissing(const QString& folder);

    QHash<QString, bool> m_missingFolders;
    int m_nLookups = 0;
};
