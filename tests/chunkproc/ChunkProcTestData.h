#pragma once

#include "ChunkDown/LdChunkDownModel.h"
#include "Utils/LdMd5.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace ChunkProcTest {

// Bytes that differ for every seed and position, so that chunks never share an MD5 by accident.
inline QByteArray pattern(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed * 2654435761u + 12345u;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

inline QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(LdMd5::hashHex(bytes));
}

// A model of dest whose chunks are the given pieces, one after the other.
inline LdChunkDownModel makeModel(const QString& dest, const QList<QByteArray>& pieces)
{
    QJsonArray chunks;
    QByteArray whole;
    for (const QByteArray& piece : pieces) {
        QJsonObject chunk;
        chunk.insert(QStringLiteral("offset"), qint64(whole.size()));
        chunk.insert(QStringLiteral("size"), qint64(piece.size()));
        chunk.insert(QStringLiteral("md5"), md5Of(piece));
        chunks.append(chunk);
        whole += piece;
    }
    return LdChunkDownModel(dest, md5Of(whole), quint64(whole.size()), chunks);
}

inline QByteArray join(const QList<QByteArray>& pieces)
{
    QByteArray whole;
    for (const QByteArray& piece : pieces)
        whole += piece;
    return whole;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Every file under folder, relative to it, sorted.
inline QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace ChunkProcTest
