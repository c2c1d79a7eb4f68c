#pragma once

#include "ChunkDown/LdCDNData.h"

#include <QList>
#include <QString>
#include <QStringList>

// The chunk configuration of one game index section ("default" or "predownload").
class ChunkResConfig
{
public:
    QList<LdCDNData> cdnList;
    QString resources;
    QString resourcesBasePath;
    QString version;
    QStringList resourcesExcludePath;
    QStringList resourcesExcludePathNeedUpdate;
    QString resourceChunkPath;
    QString md5;
    QString lastVersion;
    QString lastResources;
    QString lastResourceChunkPath;
    QString lastMd5;
    bool inUse = false;

    // Endpoints compare on url and weights only; the in-use flag is not compared.
    bool operator==(const ChunkResConfig& other) const;
    bool operator!=(const ChunkResConfig& other) const { return !(*this == other); }
};
