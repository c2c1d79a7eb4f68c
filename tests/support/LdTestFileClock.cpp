/*
 * Rewrites a tiny probe file in the same folder as the given path until its change time passes the
 * one that path had at the start.
 */
#include "LdTestFileClock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>

namespace {
bool changeTime(const QString& path, timespec* out)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    *out = info.st_ctim;
    return true;
}

bool later(const timespec& a, const timespec& b)
{
    // Equal stamps don't count as later: 5 s 10 ns is later than 5 s 9 ns, not than 5 s 10 ns.
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}
} // namespace

bool ldWaitForFileClockPast(const QString& path, int timeoutMs)
{
    timespec reference{};
    // Read once, before the loop, so the target stays fixed while the probe's stamp advances.
    if (!changeTime(path, &reference))
        return false;
    const QString probe = QFileInfo(path).absolutePath() + QStringLiteral("/.ld_file_clock_probe");
    QDeadlineTimer deadline(timeoutMs);
    bool passed = false;
    while (!passed && !deadline.hasExpired()) {
        QFile file(probe);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("x", 1) != 1)
            break;
        file.close();
        timespec stamped{};
        passed = changeTime(probe, &stamped) && later(stamped, reference);
        if (!passed)
            QThread::yieldCurrentThread();
    }
    QFile::remove(probe);
    return passed;
}
