#pragma once

#include "File/LdFileIdentity.h"

#include <QList>
#include <QString>

// Outcome of checking one file against its chunk model.
// m_nType: 0 aborted, 1 complete in the install folder, 2 complete in the staging folder, 3 complete
// in an additional folder, 4 chunks to download or merge, 5 excluded from the update.
struct CheckProcessResult
{
    QString m_strRelativePath;
    int m_nType = 0;
    quint64 m_llNoNeedDownloadSize = 0;
    QList<int> m_needDownloadIndexes;
    QString m_strSourceDir;
    bool m_bValid = false;
    // Types 1 to 3: the complete copy as it was when found complete; a cached result holds only
    // while the copy still has this identity.
    LdFileIdentity m_identity;
};
