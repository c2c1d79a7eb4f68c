// Unpacks one archive in a process of its own and prints what that cost, so that a test can bound
// the memory an unpack takes without the rest of a test process in the figure.
//
//     ld_unpack_probe <archive> <folder> <maxEntries> <maxEntryBytes> <maxTotalBytes>
//
// prints one line: "ok=<0|1> restKb=<VmRSS before> peakKb=<VmHWM after> ms=<elapsed> reason=<why>".
#include "Update/LdZipArchive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {
qint64 statusKb(const char* key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sets the peak to what is in use now, so the peak read later is the unpack's alone.
void resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr,
                     "usage: ld_unpack_probe archive folder maxEntries maxEntryBytes maxTotalBytes\n");
        return 2;
    }
    LdZipArchive::Limits limits;
    limits.maxEntries = args.at(3).toInt();
    limits.maxEntryBytes = args.at(4).toLongLong();
    limits.maxTotalBytes = args.at(5).toLongLong();

    resetPeak();
    const qint64 rest = statusKb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    LdZipArchive::UnpackReport report;
    const bool ok = LdZipArchive::unpackEntries(args.at(1), args.at(2), limits, &report);
    const qint64 elapsed = clock.elapsed();
    const qint64 peak = statusKb("VmHWM:");
    std::printf("ok=%d restKb=%lld peakKb=%lld ms=%lld reason=%s\n", ok ? 1 : 0, rest, peak, elapsed,
                report.reason.toUtf8().constData());
    return 0;
}
