/*
 * Builds small game releases, writes the index JSON that names them, and puts their lists on a
 * loopback server. A test makes a Release, registers it with serve() under one or more CDN names,
 * and gives the matching base addresses to index(). A Release holds paths without the CDN part,
 * and serve(), resourcePath() and chunkPath() add the same prefix, so a test can look up requests
 * by the path they were served under.
 */
#pragma once

#include "ChunkTestData.h"
#include "LdTestHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

// Game releases served by loopback CDNs, and the game index that names them.
namespace ModelJobTestData {

using namespace ChunkTestData;

// Paths and md5 are worked out on each call. An index built earlier keeps the old md5 if lists is
// changed afterwards.
struct Release
{
    QString version;
    Lists lists;

    QString chunkMd5() const { return md5Of(lists.chunkList); }
    QString resources() const { return version + "/resource.json"; }
    QString chunkPath() const { return version + "/chunk.json"; }
};

// The 3000 bytes split into chunks of 1024, 1024 and 952; the 40-byte file fits in one. Releases
// that should differ in content need different seeds.
inline Release release(const QString& version, char seed)
{
    Release r;
    r.version = version;
    r.lists = makeLists(
        {{"/Game/a.pak", content(3000, seed), 1024}, {"readme.txt", content(40, char(seed + 1)), 64}});
    return r;
}

// Without last, the four "last..." keys are left out entirely, not written empty. Every CDN gets
// the same weight as its P.
inline QJsonObject section(const Release& r, const QStringList& cdns, const Release* last = nullptr,
                           int weight = 1)
{
    QJsonArray cdnList;
    for (const QString& url : cdns)
        cdnList.append(QJsonObject{{"url", url}, {"P", weight}, {"K1", 1}, {"K2", 100}});
    QJsonObject chunk{{"resourceChunkPath", r.chunkPath()}, {"md5", r.chunkMd5()}};
    if (last) {
        chunk.insert("lastVersion", last->version);
        chunk.insert("lastResources", last->resources());
        chunk.insert("lastResourceChunkPath", last->chunkPath());
        chunk.insert("lastMd5", last->chunkMd5());
    }
    return QJsonObject{{"version", r.version},
                       {"resources", r.resources()},
                       {"resourcesBasePath", r.version + "/files"},
                       {"cdnList", cdnList},
                       {"resourcesExcludePath", QJsonArray{"Saved/"}},
                       {"resourceChunk", chunk}};
}

inline QByteArray index(const Release& current, const QStringList& cdns, const Release* preDownload = nullptr,
                        const Release* last = nullptr, int weight = 1)
{
    QJsonObject root{{"chunkDownloadSwitch", 1},
                     {"predownloadSwitch", preDownload ? 1 : 0},
                     {"default", section(current, cdns, last, weight)}};
    // The pre-download section takes neither last nor weight, so its CDNs have P = 1.
    if (preDownload)
        root.insert("predownload", section(*preDownload, cdns));
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Serves a release under "/<cdn>/" of the server.
inline void serve(LdTestHttpServer& server, const QString& cdn, const Release& r)
{
    // Only the two lists are served; the game files under resourcesBasePath are not.
    server.addData("/" + cdn + "/" + r.resources(), r.lists.fileList, "application/json");
    server.addData("/" + cdn + "/" + r.chunkPath(), r.lists.chunkList, "application/json");
}

inline QString resourcePath(const QString& cdn, const Release& r)
{
    return "/" + cdn + "/" + r.resources();
}

inline QString chunkPath(const QString& cdn, const Release& r)
{
    return "/" + cdn + "/" + r.chunkPath();
}

} // namespace ModelJobTestData
