#pragma once

#include "ChunkDown/LdChunkDownModel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// The resource set of one game version: its file list and chunk list documents and the per-file
// chunk models built from them. Copied whole.
class LdGameChunkResourceModel
{
public:
    QString version;
    QStringList resourcesExcludePath;
    QStringList resourcesExcludePathNeedUpdate;
    // Entity tag of the file list as last received ("resourceJsonId").
    QString resourceJsonId;
    // The CDN path the file list and its tag came from: a tag only ever vouches for its own
    // address, never for another version's list (servers may give two lists the same tag).
    QString resourceJsonPath;
    QByteArray resourceJson;
    // MD5 the index gave for the chunk list held in chunkJson.
    QString chunkJsonMd5;
    QByteArray chunkJson;
    QVector<LdChunkDownModel> fileModels;
    quint64 totalSize = 0;
    bool valid = false;
};

// Builds model's file models from its two documents: 0, or -1 / -2 with errorText, the model then
// left as it was. Every entry is checked before anything of the list can become a path: a safe
// relative "dest" listed once, 32-hex MD5s, and chunks that cover the file exactly.
int InitGameChunkResourceModel(LdGameChunkResourceModel* model, QString& errorText);
