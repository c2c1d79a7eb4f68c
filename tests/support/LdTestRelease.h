#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// One file of a generated game release. Its bytes are a pure function of (size, seed, chunk size,
// changed chunks), so two versions that share a file differ exactly in the chunks listed.
struct LdTestReleaseFile
{
    QString dest; // as the file list names it, e.g. "/Data/level1.pak"
    qint64 size = 0;
    quint32 seed = 1;
    QSet<int> changedChunks; // chunk indexes whose bytes differ from the seed's base content
};

// A game release written to disk the way the CDN serves it:
//   <root>/<version>/files/<dest>     the game files
//   <root>/<version>/resource.json    the file list
//   {"resource":[{"dest","md5","size","sampleHash"}],"sampleHashInfo"} <root>/<version>/resourceChunk.json
//   the chunk list {"data":{dest:[{"offset","size","md5"}]}}
// plus the "default" section of the game index that points at them.
class LdTestRelease
{
public:
    static constexpr int kSampleNum = 10;
    static constexpr qint64 kSampleBlockMaxSize = 4096;

    QString version;
    QString root;
    qint64 chunkSize = 1024 * 1024;
    QList<LdTestReleaseFile> files;
    // Files whose bytes are given rather than generated (their size must be the bytes' size).
    QHash<QString, QByteArray> givenBytes;

    // Filled by write().
    QByteArray resourceJson;
    QByteArray chunkJson;
    QString chunkJsonMd5;
    QHash<QString, QString> md5ByDest;
    qint64 totalSize = 0;

    // Writes files and lists; false with a message in error on failure.
    bool write(QString* error = nullptr);

    // Relative paths as the index uses them.
    QString resourcesPath() const { return version + "/resource.json"; }
    QString resourceChunkPath() const { return version + "/resourceChunk.json"; }
    QString resourcesBasePath() const { return version + "/files"; }
    QString filePath(const QString& dest) const;

    // The "default" (or "predownload") section of the game index for this release, its files served
    // under each CDN base URL (which must end in "/"). With a last release, its lists are named as
    // the installed version's ("lastVersion", "lastResources", ...).
    QJsonObject indexSection(const QStringList& cdnUrls, const LdTestRelease* last = nullptr) const;
    // A whole game index with chunk download on, this release as "default" and optionally a
    // pre-download release.
    static QByteArray indexJson(const LdTestRelease& current, const QStringList& cdnUrls,
                                const LdTestRelease* preDownload = nullptr,
                                const LdTestRelease* last = nullptr);

    // The bytes of one file of this release.
    QByteArray fileBytes(const LdTestReleaseFile& file) const;
    // A copy of this release as a new version in which the given chunks of the given files changed.
    LdTestRelease nextVersion(const QString& newVersion, const QHash<QString, QSet<int>>& changes) const;
};
