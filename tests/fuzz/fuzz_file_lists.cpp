// The file list and chunk list readers: whatever the two documents, they end, and a list they take
// names only safe relative paths whose chunks cover each file exactly.
//
// Input: the file list, a zero byte, the chunk list (without a zero byte both get the whole input).
#include "ChunkDown/LdChunkDownloadManager.h"
#include "ChunkDown/LdGameChunkResourceModel.h"
#include "Game/LdGameFileDataManager.h"
#include "LdFuzzSupport.h"
#include "Utils/LdInputValidator.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    LdFuzz::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const int split = bytes.indexOf('\0');
    const QByteArray files = split < 0 ? bytes : bytes.left(split);
    const QByteArray chunks = split < 0 ? bytes : bytes.mid(split + 1);

    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    store.setFilesJsonData(QString::fromUtf8(files), false);
    store.setFilesJsonData(QString::fromUtf8(files), true);

    LdGameChunkResourceModel model;
    model.version = QStringLiteral("1.0.0");
    model.resourceJson = files;
    model.chunkJson = chunks;
    QString error;
    if (InitGameChunkResourceModel(&model, error) == 0) {
        for (const LdChunkDownModel& file : qAsConst(model.fileModels)) {
            if (!LdInputValidator::checkRelativePath(file.destPath))
                LdFuzz::fail("an unsafe path taken", file.destPath.toUtf8());
            QVector<LdInputValidator::ChunkSpan> spans;
            for (const ChunkInfo& info : file.chunkInfos)
                spans.append({info.offset, info.size});
            if (!LdInputValidator::checkChunkLayout(file.size, spans))
                LdFuzz::fail("chunks that do not cover their file", file.destPath.toUtf8());
            for (const ChunkInfo& info : file.chunkInfos) {
                if (!LdInputValidator::isMd5Hex(info.md5))
                    LdFuzz::fail("a chunk name that is no MD5", info.md5.toUtf8());
            }
        }
    }
    QCoreApplication::processEvents();
    return 0;
}
