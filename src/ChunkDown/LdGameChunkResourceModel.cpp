/*
 * Pairs the entries of a version's file list with their chunks, using "dest" as the key into the
 * chunk list, and checks each pair before it is accepted. The results gather in locals of
 * InitGameChunkResourceModel and reach the model after the whole list has passed, so a refused
 * list leaves the earlier file models, total size and valid flag in place. The first fault ends
 * the build, and its code and text travel back through BuildError.
 */
#include "ChunkDown/LdGameChunkResourceModel.h"

#include "ChunkDown/LdChunkLog.h"
#include "Utils/LdInputValidator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

namespace {
// The first fault found by build: -1 stands for missing input (no model or an empty document), -2
// for a document whose content was refused.
struct BuildError
{
    int code = 0;
    QString detail;
};

// Returns false in every case, so that a check can record its fault and leave in a single return
// statement.
bool fail(BuildError& error, int code, const QString& detail)
{
    error.code = code;
    error.detail = detail;
    return false;
}

// The checks the list entry itself does not do: everything that later becomes a path, a file name
// or a read size.
bool checkEntry(const QString& dest, const QJsonValue& sizeValue, const LdChunkDownModel& file,
                const QJsonArray& chunks, QSet<QString>& seen, BuildError& error)
{
    // dest has not passed any check yet, so messages show this form of it instead of the raw text.
    const QString shown = LdInputValidator::printable(dest);
    QString reason;
    if (!LdInputValidator::checkRelativePath(dest, &reason))
        return fail(error, -2,
                    QStringLiteral("game file json resource dest rejected: %1 (%2)").arg(shown, reason));
    // Duplicates are found by the model's relativePath and not by the raw dest, so two spellings
    // that it maps to one key count as the same file.
    const QString key = file.relativePath(true);
    if (seen.contains(key))
        return fail(error, -2, QStringLiteral("game file json resource dest listed twice: ") + shown);
    seen.insert(key);
    // file was built from sizeValue before this check, so file.size may be relied on from here on
    // and not earlier. The layout check below needs it.
    if (!LdInputValidator::toWholeNumber(sizeValue, LdInputValidator::kMaxFileSize))
        return fail(error, -2, QStringLiteral("game file json resource size invalid: ") + shown);
    if (!LdInputValidator::isMd5Hex(file.md5))
        return fail(error, -2, QStringLiteral("game file json resource md5 invalid: ") + shown);

    QVector<LdInputValidator::ChunkSpan> spans;
    spans.reserve(chunks.size());
    // An element that is no object becomes an empty one here. Its offset, size and md5 are then
    // undefined and are left to the checks below to refuse.
    for (int j = 0; j < chunks.size(); ++j) {
        const QJsonObject chunk = chunks.at(j).toObject();
        LdInputValidator::ChunkSpan span;
        if (!LdInputValidator::toWholeNumber(chunk.value(QStringLiteral("offset")),
                                             LdInputValidator::kMaxFileSize, &span.offset) ||
            !LdInputValidator::toWholeNumber(chunk.value(QStringLiteral("size")),
                                             LdInputValidator::kMaxFileSize, &span.size))
            return fail(
                error, -2,
                QStringLiteral("game chunk json chunk %1 offset or size invalid: %2").arg(j).arg(shown));
        if (!LdInputValidator::isMd5Hex(chunk.value(QStringLiteral("md5")).toString()))
            return fail(error, -2,
                        QStringLiteral("game chunk json chunk %1 md5 invalid: %2").arg(j).arg(shown));
        spans.append(span);
    }
    // Runs last because it needs the file's size and every span in valid form. A file of 10 bytes
    // is covered by a chunk at offset 0 of size 6 and one at offset 6 of size 4.
    if (!LdInputValidator::checkChunkLayout(file.size, spans, LdInputValidator::kMaxChunkSize, &reason))
        return fail(error, -2, QStringLiteral("game chunk json layout invalid: %1 (%2)").arg(shown, reason));
    return true;
}

// On false, files and totalSize may hold the entries accepted before the fault, so the caller must
// drop them. The shape of both documents is checked before the first entry is read.
bool build(const LdGameChunkResourceModel* model, QVector<LdChunkDownModel>& files, quint64& totalSize,
           BuildError& error)
{
    if (!model)
        return fail(error, -1, QStringLiteral("chunkModel is nullptr"));
    if (model->resourceJson.isEmpty())
        return fail(error, -1, QStringLiteral("game file json empty"));
    if (model->chunkJson.isEmpty())
        return fail(error, -1, QStringLiteral("game chunk json empty"));

    QJsonParseError parseError;
    const QJsonDocument fileDoc = QJsonDocument::fromJson(model->resourceJson, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(error, -2, QStringLiteral("game file json parse error: ") + parseError.errorString());
    const QJsonDocument chunkDoc = QJsonDocument::fromJson(model->chunkJson, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(error, -2, QStringLiteral("game chunk json parse error: ") + parseError.errorString());
    if (!fileDoc.isObject())
        return fail(error, -2, QStringLiteral("game file json is not object"));
    const QJsonValue resourceValue = fileDoc.object().value(QStringLiteral("resource"));
    if (!resourceValue.isArray())
        return fail(error, -2, QStringLiteral("game file json resource is not array"));
    if (!chunkDoc.isObject())
        return fail(error, -2, QStringLiteral("game chunk json is not object"));
    const QJsonValue dataValue = chunkDoc.object().value(QStringLiteral("data"));
    if (!dataValue.isObject())
        return fail(error, -2, QStringLiteral("game chunk json data is not object"));

    const QJsonArray resource = resourceValue.toArray();
    const QJsonObject data = dataValue.toObject();
    files.reserve(resource.size());
    // Shared by all entries of the list, since checkEntry sees one entry at a time and could not
    // notice a repeated path by itself.
    QSet<QString> seen;
    totalSize = 0;
    for (int i = 0; i < resource.size(); ++i) {
        const QJsonObject entry = resource.at(i).toObject();
        const QJsonValue destValue = entry.value(QStringLiteral("dest"));
        const QJsonValue md5Value = entry.value(QStringLiteral("md5"));
        const QJsonValue sizeValue = entry.value(QStringLiteral("size"));
        // The types are checked here because Qt's JSON conversions do not fail: a "dest" that is a
        // number would turn into an empty string, and an entry that is no object into an empty
        // object.
        if (!resource.at(i).isObject() || entry.isEmpty() || !destValue.isString() || !md5Value.isString() ||
            !sizeValue.isDouble())
            return fail(error, -2, QStringLiteral("game file json resource %1 data wrong").arg(i));
        const QString dest = destValue.toString();
        const QJsonValue chunksValue = data.value(dest);
        // An empty file may have no entry in the chunk list at all.
        const bool emptyWithoutChunks = chunksValue.isUndefined() && sizeValue.toDouble() == 0;
        // Undefined is accepted for size 0 alone. A null or an object under this key is refused
        // even for an empty file, because the key is then present with the wrong type.
        if (!chunksValue.isArray() && !emptyWithoutChunks)
            return fail(error, -2,
                        QStringLiteral("game chunk json data error: ") + LdInputValidator::printable(dest));
        // Gives an empty array for the undefined value let through above, so an empty file goes
        // through the same checks with no chunks.
        const QJsonArray chunks = chunksValue.toArray();
        LdChunkDownModel file(dest, md5Value.toString(), sizeValue.toVariant().toULongLong(), chunks);
        if (!file.valid) {
            LD_CHUNK_LOGW("ChunkDownModel errors: %s", qUtf8Printable(file.errorText));
            return fail(error, -2,
                        QStringLiteral("ChunkDownModel invalid: ") + LdInputValidator::printable(dest));
        }
        if (!checkEntry(dest, sizeValue, file, chunks, seen, error))
            return false;
        // Compares with the room left instead of adding first, since an unsigned sum would wrap
        // round unnoticed. With totalSize 9 below the largest quint64, a file of 9 bytes still
        // fits and one of 10 is refused.
        if (file.size > ~quint64(0) - totalSize)
            return fail(error, -2,
                        QStringLiteral("game file json total size overflows at: ") +
                            LdInputValidator::printable(dest));
        totalSize += file.size;
        files.append(file);
    }
    return true;
}
} // namespace

int InitGameChunkResourceModel(LdGameChunkResourceModel* model, QString& errorText)
{
    // A null model gets this far, so its version is read with care; build then refuses it with -1.
    const QString version = model ? model->version : QString();
    LD_CHUNK_LOGI("InitGameChunkResourceModel for version: %s", qUtf8Printable(version));

    QVector<LdChunkDownModel> files;
    quint64 totalSize = 0;
    BuildError error;
    if (!build(model, files, totalSize, error)) {
        // The three arguments are filled in by one call, so a "%2" or "%3" inside the version or
        // the detail is printed as it stands and not replaced.
        errorText = QStringLiteral("InitGameChunkResourceModel failed for version: %1, errCode: %3, err: %2")
                        .arg(version, error.detail, QString::number(error.code));
        LD_CHUNK_LOGW("%s", qUtf8Printable(errorText));
        return error.code;
    }
    // The documents, tag and exclude lists are not touched here; the caller sets those.
    model->fileModels = files;
    model->totalSize = totalSize;
    model->valid = true;
    LD_CHUNK_LOGI("InitGameChunkResourceModel succeed, totalSize: %llu, fileModels: %d",
                  static_cast<unsigned long long>(totalSize), files.size());
    return 0;
}
