#pragma once

#include <QMetaType>

// Which resource set a chunked download works on: 2 is the pre-download, every other value the
// current game.
enum ChunkDownloadType
{
    ChunkDownloadGame = 0,
    ChunkDownloadPreDownload = 2,
};

Q_DECLARE_METATYPE(ChunkDownloadType)
