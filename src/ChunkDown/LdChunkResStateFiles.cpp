/*
 * Turns an installed version's three state files into a built resource set, and writes such a set
 * back to disk. Loading starts with the info file: its version must match, and its two MD5s then
 * decide whether the list files are accepted before InitGameChunkResourceModel builds from them.
 * Writing puts the lists down first and the info file last, so changed lists left by an
 * interrupted write do not match the MD5s of the older info file. A refused load comes back as
 * text, while a failed write is just logged.
 */
#include "ChunkDown/LdChunkResStateFiles.h"

#include "ChunkDown/LdChunkDownModel.h"
#include "ChunkDown/LdChunkLog.h"
#include "Utils/LdMd5.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// A state file's bytes, bounded.
bool readStateFile(const QString& path, const char* name, QByteArray& bytes, QString& failure)
{
    QFile file(path);
    if (!file.exists()) {
        failure = QStringLiteral("%1 not exists: %2").arg(QLatin1String(name), path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        failure =
            QStringLiteral("%1 open failed, err: %2 (%3)").arg(QLatin1String(name), file.errorString(), path);
        return false;
    }
    // Asking for one byte more than the limit tells a file of exactly the limit, which passes,
    // from a larger one, without reading the rest of a huge file into memory.
    bytes = file.read(LdChunkDownModel::kMaxJsonFileBytes + 1);
    if (bytes.size() > LdChunkDownModel::kMaxJsonFileBytes) {
        failure = QStringLiteral("%1 too large, more than %2 bytes (%3)")
                      .arg(QLatin1String(name), QString::number(LdChunkDownModel::kMaxJsonFileBytes), path);
        return false;
    }
    return true;
}

// An empty computed hash counts as a difference, so a hash that could not be made never matches an
// empty stored value.
bool checkStateFileMd5(const QByteArray& bytes, const char* name, const QString& stored, QString& failure)
{
    const QString computed = QString::fromLatin1(LdMd5::hashHex(bytes));
    if (computed.isEmpty() || computed.compare(stored, Qt::CaseInsensitive) != 0) {
        failure = QStringLiteral("%1 md5 diff: %2 != %3").arg(QLatin1String(name), stored, computed);
        return false;
    }
    return true;
}

// The && keeps the order: bytes are hashed only after a complete read within the limit. When this
// returns false, bytes may still hold the refused content and must not be used.
bool readVerified(const QString& path, const char* name, const QString& md5, QByteArray& bytes,
                  QString& failure)
{
    return readStateFile(path, name, bytes, failure) && checkStateFileMd5(bytes, name, md5, failure);
}

// A failure ends here in the log, so write goes on to its next file even when this one was not
// replaced.
void writeLogged(const QByteArray& bytes, const QString& path)
{
    QString error;
    if (!LdChunkDownModel::writeJsonFile(bytes, path, error))
        LD_CHUNK_LOGW("SafeWriteFile failed, err: %s", qUtf8Printable(error));
}
} // namespace

LdChunkResStateFiles::Paths LdChunkResStateFiles::in(const QDir& dir)
{
    Paths paths;
    paths.resInfo = dir.filePath(QLatin1String(kChunkResFileName));
    paths.resource = dir.filePath(QLatin1String(kResourceFileName));
    paths.chunk = dir.filePath(QLatin1String(kResourceChunkFileName));
    return paths;
}

std::unique_ptr<LdGameChunkResourceModel> LdChunkResStateFiles::load(const QString& version,
                                                                     const Paths& paths, QString& failure)
{
    QString reason;
    const QJsonDocument info = LdChunkDownModel::readJsonFile(paths.resInfo, reason);
    if (!reason.isEmpty()) {
        failure = QStringLiteral("CreateJsonDocFromFile failed: ") + reason;
        return nullptr;
    }
    if (info.isEmpty() || !info.isObject()) {
        failure = QStringLiteral("json not valid");
        return nullptr;
    }
    const QJsonObject object = info.object();
    const QString resVersion = object.value(QStringLiteral("version")).toString();
    // Checked before either list is opened, because MD5s that belong to another version say
    // nothing about this one.
    if (resVersion != version) {
        failure = QStringLiteral("resVersion(%1) != localVersion(%2)").arg(resVersion, version);
        return nullptr;
    }
    const QString resMd5 = object.value(QStringLiteral("resourceJsonMD5")).toString();
    const QString chunkMd5 = object.value(QStringLiteral("chunkJsonMD5")).toString();
    if (resMd5.isEmpty() || chunkMd5.isEmpty()) {
        failure = QStringLiteral("resMd5(%1) or chunkMd5(%2) is empty").arg(resMd5, chunkMd5);
        return nullptr;
    }

    // Whichever list fails first has already put its own name and reason into failure, so nothing
    // is added here.
    QByteArray resourceBytes;
    QByteArray chunkBytes;
    if (!readVerified(paths.resource, kResourceFileName, resMd5, resourceBytes, failure) ||
        !readVerified(paths.chunk, kResourceChunkFileName, chunkMd5, chunkBytes, failure))
        return nullptr;

    // resourceJsonPath stays empty on a set loaded from disk. LdRequestModelJob compares that path
    // before it sends the stored tag, so it requests the file list unconditionally until it has
    // fetched one itself.
    std::unique_ptr<LdGameChunkResourceModel> model(new LdGameChunkResourceModel());
    model->version = version;
    model->resourceJson = resourceBytes;
    model->chunkJson = chunkBytes;
    model->resourceJsonId = object.value(QStringLiteral("resourceJsonId")).toString();
    model->chunkJsonMd5 = chunkMd5;
    // buildError is not passed on: InitGameChunkResourceModel has already logged the detail, and
    // failure gets the short text alone.
    QString buildError;
    if (InitGameChunkResourceModel(model.get(), buildError) != 0) {
        failure = QStringLiteral("Init model failed");
        return nullptr;
    }
    return model;
}

void LdChunkResStateFiles::write(const QDir& dir, const LdGameChunkResourceModel& game,
                                 const ChunkResConfig& config)
{
    QElapsedTimer timer;
    timer.start();
    const Paths paths = in(dir);
    writeLogged(game.resourceJson, paths.resource);
    // Hashed from the bytes in memory, not from the file written above. If that write failed and
    // older, different content is still on disk, load finds the difference and refuses it.
    const QString resourceMd5 = QString::fromLatin1(LdMd5::hashHex(game.resourceJson));
    writeLogged(game.chunkJson, paths.chunk);

    QJsonObject info;
    info.insert(QStringLiteral("resourceJsonId"), game.resourceJsonId);
    info.insert(QStringLiteral("resourceJsonMD5"), resourceMd5);
    // Unlike the file list's MD5, this one is taken from config and not computed. game.chunkJson
    // must therefore be the very document that config.md5 names, or the next load refuses the set.
    info.insert(QStringLiteral("chunkJsonMD5"), config.md5);
    info.insert(QStringLiteral("version"), config.version);
    const QByteArray infoBytes = QJsonDocument(info).toJson(QJsonDocument::Compact);
    writeLogged(infoBytes, paths.resInfo);
    LD_CHUNK_LOGI("game res info content: %s", infoBytes.constData());
    LD_CHUNK_LOGI("write game res info elapsed %lldms", static_cast<long long>(timer.elapsed()));
}
