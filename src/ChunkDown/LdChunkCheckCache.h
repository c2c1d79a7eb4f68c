#pragma once

#include "ChunkDown/CheckProcessResult.h"

#include <QHash>
#include <QString>

// Check results of the last chunked download, keyed by the file's listed path, with the two
// versions they hold for.
struct LdChunkCheckCache
{
    QHash<QString, CheckProcessResult> m_results;
    QString m_strLocalVersion;
    QString m_strVersion;
};
