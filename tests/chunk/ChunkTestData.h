#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

// File and chunk lists as a CDN serves them, made from file contents.
namespace ChunkTestData {

inline QString md5Of(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

inline QByteArray content(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i * 7);
    return data;
}

struct File
{
    QString dest;
    QByteArray content;
    int chunkSize;
};

struct Lists
{
    QByteArray fileList;
    QByteArray chunkList;
};

// The file list is indented and the chunk list compact, so that a byte-for-byte copy shows.
inline Lists makeLists(const QList<File>& files)
{
    QJsonArray resource;
    QJsonObject data;
    for (const File& f : files) {
        resource.append(QJsonObject{{"dest", f.dest},
                                    {"md5", md5Of(f.content)},
                                    {"size", f.content.size()},
                                    {"sampleHash", md5Of(f.content.left(16))}});
        QJsonArray chunks;
        // Listed last to first: the model sorts them.
        for (int offset = (f.content.size() - 1) / f.chunkSize * f.chunkSize; offset >= 0;
             offset -= f.chunkSize) {
            const QByteArray slice = f.content.mid(offset, f.chunkSize);
            chunks.append(QJsonObject{{"offset", offset}, {"size", slice.size()}, {"md5", md5Of(slice)}});
        }
        data.insert(f.dest, chunks);
    }
    Lists lists;
    lists.fileList =
        QJsonDocument(
            QJsonObject{{"resource", resource},
                        {"sampleHashInfo", QJsonObject{{"sampleNum", 10}, {"sampleBlockMaxSize", 4096}}}})
            .toJson(QJsonDocument::Indented);
    lists.chunkList = QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact);
    return lists;
}

inline QList<File> threeFiles()
{
    return {{"/Game/a.pak", content(10000, 1), 4096},
            {"/Game/b.pak", content(300, 2), 100},
            {"readme.txt", content(5, 3), 4096}};
}

// A one-file list written out by hand, for entries a generator would never make.
inline Lists oneFile(const QByteArray& destJson, const QByteArray& md5, const QByteArray& sizeJson,
                     const QByteArray& chunksJson)
{
    Lists lists;
    lists.fileList =
        R"({"resource":[{"dest":)" + destJson + R"(,"md5":")" + md5 + R"(","size":)" + sizeJson + "}]}";
    lists.chunkList = R"({"data":{)" + destJson + ":" + chunksJson + "}}";
    return lists;
}

} // namespace ChunkTestData
