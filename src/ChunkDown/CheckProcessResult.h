#pragma once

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
};
