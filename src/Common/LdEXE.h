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

} // namespace LdEXE

Q_DECLARE_METATYPE(LdEXE::DOWNLOAD_RETRY_REASON)
