#pragma once

#include "Common/LdLog.h"
#include "Encrypt/LdXorCodec.h"
#include "System/LdAppInfo.h"

#include <QByteArray>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QUuid>
#include <QtTest>

// The process-wide log as the writer put it on disk, read back for assertions on log lines.
namespace ChunkTestLog {

inline QList<QByteArray> allLines()
{
    QList<QByteArray> lines;
    const QString root = LdAppInfo::instance()->getCachePathWithGameIdAppId() + "/log";
    QStringList files;
    QDirIterator it(root, {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString& path : qAsConst(files)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (QByteArray line : file.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            for (int i = 0; i < line.size(); ++i)
                line[i] = char(static_cast<unsigned char>(line[i]) ^ LdXorCodec::kLogKey);
            lines << line;
        }
    }
    return lines;
}

// Logs a unique line and waits until it is on disk; every line logged before it is then there too.
// Returns the lines logged since the previous mark (all lines on the first call).
class Cursor
{
public:
    Cursor() { m_nStart = sync().size(); }

    QList<QByteArray> linesSinceStart()
    {
        const QList<QByteArray> lines = sync();
        return lines.mid(m_nStart);
    }

    static int count(const QList<QByteArray>& lines, const QByteArray& needle)
    {
        int n = 0;
        for (const QByteArray& line : lines)
            n += line.contains(needle) ? 1 : 0;
        return n;
    }

    static int indexOf(const QList<QByteArray>& lines, const QByteArray& needle, int from = 0)
    {
        for (int i = from; i < lines.size(); ++i) {
            if (lines.at(i).contains(needle))
                return i;
        }
        return -1;
    }

private:
    static QList<QByteArray> sync()
    {
        const QByteArray marker = "log mark " + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        LD_LOGI("%s", marker.constData());
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            const QList<QByteArray> lines = allLines();
            if (indexOf(lines, marker) >= 0)
                return lines;
            QTest::qWait(20);
        }
        qWarning("log mark not written");
        return allLines();
    }

    int m_nStart = 0;
};

} // namespace ChunkTestLog
