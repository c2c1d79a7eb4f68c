#pragma once

#include <QMetaType>

namespace LdEXE {

// Why a file or chunk is downloaded again. The names are the keys of the per-CDN retry statistics.
enum DOWNLOAD_RETRY_REASON
{
    SizeInvalid = 0,
    DownloadError = 1,
    DownloadFinishError = 2,
    ChunkRequestError = 3,
    ChunkHTTPCodeError = 4,
    ChunkSizeError = 5,
    ChunkMD5WrongError = 6,
    ChunkFileError = 7,
    ChunkNoDataError = 8,
};

// Where the result of a game-list request before a start or after an exit comes from.
enum GAME_CHECK_RESULT_FROM
{
    GAME_CHECK_RESULT_FROM_SERVER = 0, // the server's answer
    GAME_CHECK_RESULT_FROM_TIMEOUT = 1 // the start manager gave up waiting; no update assumed
};

} // namespace LdEXE

Q_DECLARE_METATYPE(LdEXE::DOWNLOAD_RETRY_REASON)
Q_DECLARE_METATYPE(LdEXE::GAME_CHECK_RESULT_FROM)
