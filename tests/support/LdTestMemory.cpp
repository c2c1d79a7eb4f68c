/*
 * Measures the process through two files under /proc: one is parsed for a named field, the other
 * is written to restart the peak.
 */
#include "LdTestMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <malloc.h>

namespace LdTestMemory {

qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith(prefix)) {
            // "VmRSS:    1234 kB" leaves "1234 kB" after simplified(), and the first part gives
            // 1234.
            const QList<QByteArray> parts = line.mid(prefix.size()).simplified().split(' ');
            return parts.isEmpty() ? -1 : parts.first().toLongLong();
        }
    }
    return -1;
}

bool resetPeak()
{
    // Trimming comes first, as the new peak starts from whatever is resident at the write below.
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace LdTestMemory
