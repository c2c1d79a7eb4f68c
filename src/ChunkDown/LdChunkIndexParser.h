#pragma once

#include "ChunkDown/ChunkResConfig.h"

#include <QJsonObject>
#include <QString>

// What the game index says about chunk downloads.
struct LdChunkIndex
{
    // False when the index has no "chunkDownloadSwitch": chunk download is off and nothing else
    // of the index is read.
    bool hasSwitch = false;
    bool chunkSwitch = false;
    ChunkResConfig defaultConfig;
    // Empty (not in use) unless the pre-download switch is on and its section is there.
    ChunkResConfig preDownloadConfig;
};

// Reads the chunk part of the game index: the switches, the CDN list and the "default" and
// "predownload" sections, with the codes LdChunkDownloadManager::SetGameJsonData answers with
// (-1 empty or not JSON, -2 a field missing or of the wrong type). A pure reader: it keeps no
// state and runs on whichever thread hands it the text (the manager's caller).
class LdChunkIndexParser
{
public:
    // 0 and index filled, or the code with errorText.
    static int parse(const QString& indexText, LdChunkIndex& index, QString& errorText);
    // One section into record; without chunkSwitch only the whole-file fields are required. The
    // last version's four fields are kept only as a whole.
    static bool parseSection(ChunkResConfig& record, bool chunkSwitch, const QJsonObject& section,
                             QString& errorText, int& errorCode);
};
