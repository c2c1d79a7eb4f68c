#pragma once

#include "LdTestNginx.h"
#include "LdTestRelease.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// What the end-to-end tests look at after an install: the files, the state files and what nginx
// served.
namespace ChunkE2e {

// One request of nginx's access log.
struct Served
{
    QString uri;
    int status = 0;
    qint64 bytes = 0;
    QString range; // "bytes=a-b", empty for none

    QString key() const { return uri + QLatin1Char(' ') + range; }
};

struct ServedSummary
{
    QList<Served> requests;
    qint64 bytes = 0;
    // Requests per "<uri> <range>".
    QHash<QString, int> countByKey;

    // Requests beyond the first of each range: fetched again.
    int repeated() const
    {
        int extra = 0;
        for (int n : countByKey)
            extra += n - 1;
        return extra;
    }
    QSet<QString> keys() const
    {
        QSet<QString> out;
        for (auto it = countByKey.cbegin(); it != countByKey.cend(); ++it)
            out.insert(it.key());
        return out;
    }
    bool allPartialContent() const
    {
        for (const Served& request : requests) {
            if (request.status != 206)
                return false;
        }
        return true;
    }
};

// The uri nginx logs for a file of release.
inline QString uriOf(const LdTestRelease& release, const QString& dest)
{
    return QLatin1Char('/') + release.resourcesBasePath() +
           (dest.startsWith(QLatin1Char('/')) ? dest : QLatin1Char('/') + dest);
}

// The requests for the game files of release that the servers logged (the lists are not counted).
inline ServedSummary servedFiles(const QList<const LdTestNginx*>& servers, const LdTestRelease& release)
{
    const QString prefix = QLatin1Char('/') + release.resourcesBasePath() + QLatin1Char('/');
    ServedSummary summary;
    for (const LdTestNginx* server : servers) {
        for (const QString& line : server->accessLog()) {
            // "<method> <uri> <status> <bytes> "<range>""
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() < 5 || !parts.at(1).startsWith(prefix))
                continue;
            Served request;
            request.uri = parts.at(1);
            request.status = parts.at(2).toInt();
            request.bytes = parts.at(3).toLongLong();
            request.range = parts.at(4);
            request.range.remove(QLatin1Char('"'));
            if (request.range == QLatin1String("-"))
                request.range.clear();
            summary.requests << request;
            summary.bytes += request.bytes;
            ++summary.countByKey[request.key()];
        }
    }
    return summary;
}

inline ServedSummary servedFiles(const LdTestNginx& server, const LdTestRelease& release)
{
    return servedFiles(QList<const LdTestNginx*>{&server}, release);
}

// "<uri> bytes=a-b" of every chunk of release for which wanted(file, chunk bytes, offset) holds,
// with the chunk's size.
inline QHash<QString, qint64>
chunkRanges(const LdTestRelease& release,
            const std::function<bool(const LdTestReleaseFile&, const QByteArray&, qint64)>& wanted = {})
{
    QHash<QString, qint64> ranges;
    for (const LdTestReleaseFile& file : release.files) {
        const QByteArray bytes = wanted ? release.fileBytes(file) : QByteArray();
        for (qint64 offset = 0; offset < file.size; offset += release.chunkSize) {
            const qint64 size = qMin(release.chunkSize, file.size - offset);
            if (wanted && !wanted(file, bytes.mid(int(offset), int(size)), offset))
                continue;
            ranges.insert(QStringLiteral("%1 bytes=%2-%3")
                              .arg(uriOf(release, file.dest))
                              .arg(offset)
                              .arg(offset + size - 1),
                          size);
        }
    }
    return ranges;
}

// served with every request that asked for the rest of a chunk (its end, from a later start: a
// request that resumed the bytes kept of an earlier one) counted under that chunk's own range.
inline ServedSummary byWholeChunk(const ServedSummary& served, const QHash<QString, qint64>& chunks)
{
    // "<uri> <last byte>" -> the chunk's key and first byte.
    QHash<QString, QPair<QString, qint64>> byEnd;
    for (auto it = chunks.cbegin(); it != chunks.cend(); ++it) {
        const int space = it.key().lastIndexOf(QLatin1Char(' '));
        const QStringList ends = it.key().mid(space + 7).split(QLatin1Char('-'));
        byEnd.insert(it.key().left(space) + QLatin1Char(' ') + ends.value(1),
                     qMakePair(it.key(), ends.value(0).toLongLong()));
    }
    ServedSummary out = served;
    out.countByKey.clear();
    for (const Served& request : served.requests) {
        QString key = request.key();
        const QStringList ends = request.range.mid(6).split(QLatin1Char('-'));
        const auto chunk = byEnd.constFind(request.uri + QLatin1Char(' ') + ends.value(1));
        if (!chunks.contains(key) && chunk != byEnd.constEnd() && ends.value(0).toLongLong() > chunk->second)
            key = chunk->first;
        ++out.countByKey[key];
    }
    return out;
}

inline QSet<QString> keysOf(const QHash<QString, qint64>& ranges)
{
    QSet<QString> out;
    for (auto it = ranges.cbegin(); it != ranges.cend(); ++it)
        out.insert(it.key());
    return out;
}

inline qint64 sumOf(const QHash<QString, qint64>& ranges)
{
    qint64 total = 0;
    for (qint64 size : ranges)
        total += size;
    return total;
}

inline qint64 largestOf(const QHash<QString, qint64>& ranges)
{
    qint64 largest = 0;
    for (qint64 size : ranges)
        largest = qMax(largest, size);
    return largest;
}

inline QString md5OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

inline QString under(const QString& folder, const QString& dest)
{
    return folder + QLatin1Char('/') + (dest.startsWith(QLatin1Char('/')) ? dest.mid(1) : dest);
}

// The files of release that are missing or wrong under folder, each with what is wrong.
inline QStringList wrongFiles(const LdTestRelease& release, const QString& folder)
{
    QStringList wrong;
    for (const LdTestReleaseFile& file : release.files) {
        const QString path = under(folder, file.dest);
        const QFileInfo info(path);
        if (!info.isFile())
            wrong << file.dest + QStringLiteral(" missing");
        else if (info.size() != file.size)
            wrong << QStringLiteral("%1 has %2 bytes, not %3").arg(file.dest).arg(info.size()).arg(file.size);
        else if (md5OfFile(path) != release.md5ByDest.value(file.dest))
            wrong << file.dest + QStringLiteral(" has other bytes");
    }
    return wrong;
}

// Every file under folder, as "/relative/path", sorted.
inline QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QLatin1Char('/') + QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

inline QStringList destsOf(const LdTestRelease& release)
{
    QStringList dests;
    for (const LdTestReleaseFile& file : release.files)
        dests << file.dest;
    dests.sort();
    return dests;
}

inline QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace ChunkE2e
