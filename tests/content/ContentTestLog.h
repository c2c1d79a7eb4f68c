/*
 * Lets a test see what was logged during a stretch of its run. Construction and each query go
 * through sync(), which logs a unique mark, then rereads and decodes the log files until the mark
 * turns up. The line count at construction is the offset where later results begin.
 */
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

// Lines of the process-wide log written since the cursor was made, read back from disk.
class ContentLogCursor
{
public:
    ContentLogCursor() { m_nStart = sync().size(); }

    // The result also holds the marks logged by this call and by earlier queries.
    QList<QByteArray> lines() { return sync().mid(m_nStart); }

    int count(const QByteArray& needle)
    {
        int n = 0;
        for (const QByteArray& line : lines())
            n += line.contains(needle) ? 1 : 0;
        return n;
    }

private:
    static QList<QByteArray> allLines()
    {
        QList<QByteArray> out;
        const QString root = LdAppInfo::instance()->getCachePathWithGameIdAppId() + "/log";
        QStringList files;
        QDirIterator it(root, {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        // The start offset is an index into the joined list, so the files need a fixed order,
        // which directory iteration does not promise.
        files.sort();
        for (const QString& path : qAsConst(files)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (QByteArray line : file.readAll().split('\n')) {
                if (line.isEmpty())
                    continue;
                // XOR with the same key byte undoes itself; line breaks are matched before
                // decoding, in the raw bytes.
                for (int i = 0; i < line.size(); ++i)
                    line[i] = char(static_cast<unsigned char>(line[i]) ^ LdXorCodec::kLogKey);
                out << line;
            }
        }
        return out;
    }

    // Logs a unique mark and waits until the writer has put it on disk with every line before it.
    static QList<QByteArray> sync()
    {
        const QByteArray mark = "log mark " + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        LD_LOGI("%s", mark.constData());
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            const QList<QByteArray> lines = allLines();
            for (const QByteArray& line : lines) {
                if (line.contains(mark))
                    return lines;
            }
            QTest::qWait(20);
        }
        // On timeout the caller still gets whatever is on disk, with only a warning.
        qWarning("log mark not written");
        return allLines();
    }

    int m_nStart = 0;
};
