/*
 * Reads the scrambled log files back as plain lines and drops those older than the cursor. The
 * constructor stores how many lines there are once its own mark is on disk; lines() logs another
 * mark, reads everything again and skips that many, and messages() and count() filter what it
 * returns.
 */
#include "LdTestLogCursor.h"

#include "Common/LdLog.h"
#include "Encrypt/LdXorCodec.h"
#include "LdTestWait.h"
#include "System/LdAppInfo.h"

#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QUuid>

namespace {
QList<QByteArray> allLines()
{
    QList<QByteArray> out;
    const QString root = LdAppInfo::instance()->getCachePathWithGameIdAppId() + "/log";
    QStringList files;
    QDirIterator it(root, {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // The iterator promises no order. The stored start is a plain index into the joined lines, so
    // each read has to join the files in the same sequence.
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
            out << line;
        }
    }
    return out;
}

QList<QByteArray> syncedLines()
{
    const QByteArray mark = "log mark " + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    LD_LOGI("%s", mark.constData());
    QList<QByteArray> lines;
    const bool found = ldWaitUntil(
        [&] {
            // Assigned on each try, so the caller gets the very read that showed the mark, or the
            // last one when the wait ran out.
            lines = allLines();
            for (const QByteArray& line : qAsConst(lines)) {
                if (line.contains(mark))
                    return true;
            }
            return false;
        },
        20000);
    if (!found)
        qWarning("log mark not written");
    return lines;
}
} // namespace

LdTestLogCursor::LdTestLogCursor()
{
    m_nStart = syncedLines().size();
}

QList<QByteArray> LdTestLogCursor::lines()
{
    // The mark logged by this read, and those of earlier reads through the cursor, are among the
    // lines returned.
    return syncedLines().mid(m_nStart);
}

QList<QByteArray> LdTestLogCursor::messages(const QByteArray& function)
{
    const QByteArray tag = "[" + function + "] ";
    QList<QByteArray> out;
    for (const QByteArray& line : lines()) {
        const int at = line.indexOf(tag);
        if (at >= 0)
            out << line.mid(at + tag.size());
    }
    return out;
}

int LdTestLogCursor::count(const QByteArray& needle)
{
    int n = 0;
    for (const QByteArray& line : lines())
        n += line.contains(needle) ? 1 : 0;
    return n;
}
