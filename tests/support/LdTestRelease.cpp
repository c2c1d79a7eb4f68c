/*
 * Generates a fake game release on disk together with the JSON that describes it. write() makes
 * each file's bytes with fileBytes(), stores them, hashes them whole and per chunk, then writes
 * the two lists. indexSection() and indexJson() only read fields, so write() has to run first on
 * each release passed to them, or the checksums in the index stay empty. nextVersion() derives a
 * further release that needs its own write().
 */
#include "LdTestRelease.h"

#include "Utils/LdFileHash.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
// A small, fast generator: the content only has to be deterministic and not repetitive.
void fillChunk(char* out, qint64 size, quint64 state)
{
    // Spreads nearby states far apart and turns a state of 0 into a nonzero one; the shifts below
    // would keep 0 at 0 and fill the chunk with zeros.
    state = state * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    qint64 i = 0;
    while (i < size) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Takes the low byte first by shifting, so the content doesn't depend on the machine's
        // byte order. The last word may be cut: a size of 10 uses 8 bytes of the first word and 2
        // of the second.
        for (int b = 0; b < 8 && i < size; ++b, ++i)
            out[i] = char((state >> (b * 8)) & 0xFF);
    }
}

QString md5Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

bool writeFile(const QString& path, const QByteArray& data, QString* error)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        if (error)
            *error = QString("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
} // namespace

QString LdTestRelease::filePath(const QString& dest) const
{
    QString relative = dest;
    // A leading slash is dropped so that "/Data/level1.pak" lands in "files/Data/level1.pak"
    // without a double slash.
    while (relative.startsWith('/'))
        relative.remove(0, 1);
    return QString("%1/%2/files/%3").arg(root, version, relative);
}

QByteArray LdTestRelease::fileBytes(const LdTestReleaseFile& file) const
{
    // Given bytes win over generated ones; size, seed and changedChunks have no influence on them.
    const auto given = givenBytes.constFind(file.dest);
    if (given != givenBytes.constEnd())
        return given.value();
    // Left uninitialized because the loop below fills every byte. The size has to fit an int.
    QByteArray data(int(file.size), Qt::Uninitialized);
    // Without a positive chunkSize the whole file is one chunk, with index 0.
    const qint64 step = chunkSize > 0 ? chunkSize : file.size;
    int index = 0;
    for (qint64 offset = 0; offset < file.size; offset += step, ++index) {
        const qint64 size = qMin(step, file.size - offset);
        const quint64 salt = file.changedChunks.contains(index) ? 0xA5A5A5A5ull : 0;
        // The seed fills the upper 32 bits and the index the lower ones, so each chunk is
        // generated independently of the others. Seed 1 and index 2 start at 0x100000002; marked
        // as changed, the same chunk starts at 0xA5A4A5A50002 and gets different bytes.
        fillChunk(data.data() + offset, size, (quint64(file.seed) << 32) ^ quint64(index) ^ (salt << 16));
    }
    return data;
}

bool LdTestRelease::write(QString* error)
{
    QJsonArray resources;
    QJsonObject chunkData;
    // Reset so that a repeated write() doesn't add to the former totals. After a failure part-way
    // they cover only the files done so far.
    md5ByDest.clear();
    totalSize = 0;
    for (const LdTestReleaseFile& file : qAsConst(files)) {
        const QByteArray data = fileBytes(file);
        const QString path = filePath(file.dest);
        if (!writeFile(path, data, error))
            return false;
        const QString md5 = md5Hex(data);
        md5ByDest.insert(file.dest, md5);
        totalSize += file.size;

        QJsonObject entry;
        entry.insert("dest", file.dest);
        entry.insert("md5", md5);
        entry.insert("size", double(file.size));
        // The sample hash is read back from the path, so the file must already be written at this
        // point.
        entry.insert("sampleHash",
                     QString::fromLatin1(GetFileSampleMd5(path, kSampleBlockMaxSize, kSampleNum)));
        resources.append(entry);

        QJsonArray chunks;
        // Has to cut at the same offsets as fileBytes(), or a changed chunk would alter the
        // checksums of its neighbours. With a chunkSize of 1048576, a file of 2621440 bytes gives
        // offsets 0, 1048576 and 2097152, the last with size 524288. An empty file gets an empty
        // list.
        const qint64 step = chunkSize > 0 ? chunkSize : qMax<qint64>(file.size, 1);
        for (qint64 offset = 0; offset < file.size; offset += step) {
            const qint64 size = qMin(step, file.size - offset);
            QJsonObject chunk;
            chunk.insert("offset", double(offset));
            chunk.insert("size", double(size));
            chunk.insert("md5", md5Hex(data.mid(int(offset), int(size))));
            chunks.append(chunk);
        }
        chunkData.insert(file.dest, chunks);
    }

    QJsonObject sampleInfo;
    sampleInfo.insert("sampleNum", kSampleNum);
    sampleInfo.insert("sampleBlockMaxSize", double(kSampleBlockMaxSize));
    QJsonObject resourceRoot;
    resourceRoot.insert("resource", resources);
    resourceRoot.insert("sampleHashInfo", sampleInfo);
    resourceJson = QJsonDocument(resourceRoot).toJson(QJsonDocument::Compact);

    QJsonObject chunkRoot;
    chunkRoot.insert("data", chunkData);
    chunkJson = QJsonDocument(chunkRoot).toJson(QJsonDocument::Compact);
    // Hashes the same bytes that are written below, so the index's checksum matches the chunk list
    // on disk.
    chunkJsonMd5 = md5Hex(chunkJson);

    return writeFile(QString("%1/%2").arg(root, resourcesPath()), resourceJson, error) &&
           writeFile(QString("%1/%2").arg(root, resourceChunkPath()), chunkJson, error);
}

QJsonObject LdTestRelease::indexSection(const QStringList& cdnUrls, const LdTestRelease* last) const
{
    QJsonArray cdnList;
    int weight = 1;
    for (const QString& url : cdnUrls) {
        QJsonObject cdn;
        cdn.insert("url", url);
        cdn.insert("P", weight++);
        cdn.insert("K1", 1);
        cdn.insert("K2", 1);
        cdnList.append(cdn);
    }
    QJsonObject chunk;
    chunk.insert("resourceChunkPath", resourceChunkPath());
    chunk.insert("md5", chunkJsonMd5);
    // The last release must have been written too, since its chunkJsonMd5 is copied here.
    if (last) {
        chunk.insert("lastVersion", last->version);
        chunk.insert("lastResources", last->resourcesPath());
        chunk.insert("lastResourceChunkPath", last->resourceChunkPath());
        chunk.insert("lastMd5", last->chunkJsonMd5);
    }

    QJsonObject section;
    section.insert("version", version);
    section.insert("resources", resourcesPath());
    section.insert("resourcesBasePath", resourcesBasePath());
    section.insert("cdnList", cdnList);
    section.insert("changelog", QJsonObject{{"en", QString("Version %1").arg(version)}});
    section.insert("changelogVisible", 1);
    section.insert("sampleHashSwitch", 1);
    section.insert("resourcesExcludePath", QJsonArray());
    section.insert("resourcesExcludePathNeedUpdate", QJsonArray());
    section.insert("resourceChunk", chunk);
    return section;
}

QByteArray LdTestRelease::indexJson(const LdTestRelease& current, const QStringList& cdnUrls,
                                    const LdTestRelease* preDownload, const LdTestRelease* last)
{
    QJsonObject root;
    root.insert("default", current.indexSection(cdnUrls, last));
    root.insert("chunkDownloadSwitch", 1);
    root.insert("predownloadSwitch", preDownload ? 1 : 0);
    // This section is built without a last release, so it carries no "last..." entries even when
    // the default one does.
    if (preDownload)
        root.insert("predownload", preDownload->indexSection(cdnUrls));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// The results of write() are not carried over. Both versions share the root and are kept apart by
// the version folder, so newVersion must differ from this version.
LdTestRelease LdTestRelease::nextVersion(const QString& newVersion,
                                         const QHash<QString, QSet<int>>& changes) const
{
    LdTestRelease next;
    next.version = newVersion;
    next.root = root;
    next.chunkSize = chunkSize;
    next.files = files;
    next.givenBytes = givenBytes;
    // Iterating by non-const reference detaches the shared list, so this release's own entries
    // stay as they are.
    for (LdTestReleaseFile& file : next.files) {
        const auto it = changes.constFind(file.dest);
        if (it != changes.constEnd()) {
            for (int index : it.value()) {
                // Changing a chunk twice restores it: versions alternate between two contents.
                if (file.changedChunks.contains(index))
                    file.changedChunks.remove(index);
                else
                    file.changedChunks.insert(index);
            }
        }
    }
    return next;
}
