// Hashes one large file with GetFileMd5Sign and md5sum, and samples it with GetFileSampleMd5.
// Usage: ld_bench_md5 [size in MiB, default 1024] [rounds, default 3]
// The file is made in a temporary folder under /tmp and removed at the end. Every figure is the
// best of the rounds with the file in the page cache (it was just written and read).

#include "Utils/LdFileHash.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

namespace {
bool makeFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::vector<quint64> block(512 * 1024); // 4 MiB
    // The xorshift state must start non-zero, since zero would only ever yield zero. It carries on
    // from block to block, so the blocks do not repeat.
    quint64 x = 0x9e3779b97f4a7c15ull;
    for (qint64 written = 0; written < bytes;) {
        for (quint64& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        // Trims the last write: a 1 MiB file takes only the first quarter of one 4 MiB block.
        const qint64 n = qMin<qint64>(bytes - written, qint64(block.size() * sizeof(quint64)));
        if (file.write(reinterpret_cast<const char*>(block.data()), n) != n)
            return false;
        written += n;
    }
    // Pushes out what QFile still buffers, so a late write error is reported here as well.
    return file.flush();
}

// Returns the shortest round, as disturbances only add time, or -1 as soon as one round fails. It
// needs rounds > 0, which main checks; otherwise the starting maximum would come back as a time.
double bestSeconds(int rounds, const std::function<bool()>& run)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run())
            return -1;
        best = qMin(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

QByteArray md5sumOf(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("md5sum"), {path});
    // No timeout: hashing a large file may outlast the default 30 seconds. A program that cannot
    // be started also ends here.
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QByteArray();
    // md5sum prints the digest first and then the file name, so the first 32 characters are the
    // hash.
    return process.readAllStandardOutput().left(32);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args.at(1).toLongLong() : 1024;
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 3;
    // Text that is not a number converts to 0 and so ends here too.
    if (mib <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: ld_bench_md5 [MiB > 0] [rounds > 0]\n");
        return 2;
    }
    const qint64 bytes = mib * 1024 * 1024;

    QTemporaryDir dir(QStringLiteral("/tmp/ld-bench-md5-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    if (!dir.isValid() || !makeFile(path, bytes)) {
        std::fprintf(stderr, "cannot make the %lld MiB file under /tmp\n", static_cast<long long>(mib));
        return 1;
    }

    // Keeps the digest of the last round, against which GetFileMd5Sign is checked below.
    QByteArray reference;
    const double md5sumSeconds = bestSeconds(rounds, [&] {
        reference = md5sumOf(path);
        return reference.size() == 32;
    });
    if (md5sumSeconds < 0) {
        std::fprintf(stderr, "md5sum failed\n");
        return 1;
    }
    // 32 hex digits and the terminating zero, which the conversion to QByteArray below relies on
    // to find the end.
    char digest[33] = {};
    const double ourSeconds = bestSeconds(rounds, [&] { return GetFileMd5Sign(path, digest) == 0; });
    if (ourSeconds < 0 || reference != QByteArray(digest)) {
        std::fprintf(stderr, "GetFileMd5Sign failed or differs from md5sum\n");
        return 1;
    }

    const double mibD = double(mib);
    std::printf("md5sum, %lld MiB file: %.3f s (%.0f MiB/s)\n", static_cast<long long>(mib), md5sumSeconds,
                mibD / md5sumSeconds);
    // A time ratio above 1 means slower than md5sum: 3 s against 2 s prints 1.50.
    std::printf("GetFileMd5Sign, %lld MiB file: %.3f s (%.0f MiB/s), time ratio to md5sum %.2f\n",
                static_cast<long long>(mib), ourSeconds, mibD / ourSeconds, ourSeconds / md5sumSeconds);

    struct Sampling
    {
        qint64 blockMax;
        double sampleNum;
    };
    // 4096 appears with both 10 and 1000, so those two lines show the effect of the second
    // argument alone.
    const Sampling samplings[] = {{4 * 1024 * 1024, 10}, {4096, 10}, {65536, 100}, {4096, 1000}};
    for (const Sampling& s : samplings) {
        QByteArray sample;
        const double seconds = bestSeconds(rounds, [&] {
            sample = GetFileSampleMd5(path, s.blockMax, s.sampleNum);
            // Only the length is tested; the sampled digest has no reference value here.
            return sample.size() == 32;
        });
        if (seconds < 0) {
            std::fprintf(stderr, "GetFileSampleMd5 failed\n");
            return 1;
        }
        // The base is md5sum over the whole file, so 0.01 s against 2 s prints 0.005.
        std::printf(
            "GetFileSampleMd5 (sampleBlockMaxSize %lld, sampleNum %g), %lld MiB file: %.4f s, time ratio to "
            "md5sum of the whole file %.3f\n",
            static_cast<long long>(s.blockMax), s.sampleNum, static_cast<long long>(mib), seconds,
            seconds / md5sumSeconds);
    }
    return 0;
}
