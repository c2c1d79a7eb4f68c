// The file list and chunk list readers: whatever the two documents, they end, and a list they take
// names only safe relative paths whose chunks cover each file exactly. The store takes a file
// list exactly when every entry is usable (checked here entry by entry), keeps it as given, and
// indexes the current list's destinations and MD5s by its entries.
//
// Input: the file list, a zero byte, the chunk list (without a zero byte both get the whole input).
#include "ChunkDown/LdChunkDownloadManager.h"
#include "ChunkDown/LdGameChunkResourceModel.h"
#include "Game/LdGameFileDataManager.h"
#include "LdFuzzSupport.h"
#include "Utils/LdInputValidator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cstddef>
#include <cstdint>

namespace {
// Whether the list can be taken: a non-empty "resource" array of objects, each with a safe "dest"
// (named once, "/a" and "a" alike), a whole "size" and a 32-digit "md5".
bool usableList(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    const QJsonArray items = document.object().value(QStringLiteral("resource")).toArray();
    if (items.isEmpty())
        return false;
    QSet<QString> seen;
    for (const QJsonValue& item : items) {
        if (!item.isObject())
            return false;
        const QJsonObject entry = item.toObject();
        const QJsonValue dest = entry.value(QStringLiteral("dest"));
        if (!dest.isString() || dest.toString().isEmpty() ||
            !LdInputValidator::checkRelativePath(dest.toString()) ||
            !LdInputValidator::toWholeNumber(entry.value(QStringLiteral("size")),
                                             LdInputValidator::kMaxFileSize) ||
            !LdInputValidator::isMd5Hex(entry.value(QStringLiteral("md5")).toString()))
            return false;
        QString key = dest.toString();
        if (key.startsWith(QLatin1Char('/')))
            key.remove(0, 1);
        if (seen.contains(key))
            return false;
        seen.insert(key);
    }
    return true;
}

void checkTaken(const LdGameFileDataManager& store, const QString& text, bool isPreDownload, int result)
{
    const QList<QVariantMap> list =
        isPreDownload ? store.getPreDownloadGameFilesJsonList() : store.getGameFilesJsonList();
    if ((result == 0) != usableList(text))
        LdFuzz::fail(result == 0 ? "a file list with an unusable entry was taken"
                                 : "a usable file list was refused");
    if (result != 0) {
        if (!list.isEmpty() || (!isPreDownload && !store.getCurrentFileMd5s().isEmpty()))
            LdFuzz::fail("a refused file list was kept");
        return;
    }
    const QJsonArray items =
        QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("resource")).toArray();
    if (list.size() != items.size())
        LdFuzz::fail("a taken file list lost or gained entries");
    if (isPreDownload)
        return;
    const QHash<QString, QString> md5s = store.getCurrentFileMd5s();
    const QHash<QString, QString> destinations = store.getCurrentDestinations();
    for (int i = 0; i < list.size(); ++i) {
        const QString dest = list.at(i).value(QStringLiteral("dest")).toString();
        if (dest != items.at(i).toObject().value(QStringLiteral("dest")).toString())
            LdFuzz::fail("a taken entry differs from the list", dest.toUtf8());
        if (md5s.value(dest) != list.at(i).value(QStringLiteral("md5")).toString())
            LdFuzz::fail("an MD5 indexed otherwise than listed", dest.toUtf8());
        if (!destinations.contains(dest.toLower()))
            LdFuzz::fail("a destination missing from the index", dest.toUtf8());
    }
}
} // namespace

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
    const QString filesText = QString::fromUtf8(files);
    checkTaken(store, filesText, false, store.setFilesJsonData(filesText, false));
    checkTaken(store, filesText, true, store.setFilesJsonData(filesText, true));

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
