// Prints one line per figure:
//   limit_<n>MiB rate=<MiB/s> ratio=<rate / limit> max_step=<largest progress step / (limit / 10)>
//   unlimited rate=<MiB/s> curl=<MiB/s> ratio=<ours / curl>
// Everything runs against nginx on 127.0.0.1 started here; curl is the reference client.
#include "Common/LdLog.h"
#include "LdTestNginx.h"
#include "Network/LdClientDownload.h"
#include "System/LdAppInfo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kFileBytes = 256 * kMiB;
// Length of a throttled run in seconds of data at the limit: 5 MiB/s asks for 15 MiB. The highest
// limit, 20 MiB/s, needs 60 MiB, which must stay within kFileBytes.
constexpr int kLimitSeconds = 3;
constexpr int kRuns = 3;

struct Run
{
    bool ok = false;
    double seconds = 0;
    qint64 bytes = 0;
    // Largest single progress report in bytes; a high value means the throttle lets data through
    // in bursts.
    qint64 maxStep = 0;
};

bool makeFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Uninitialized memory is fine here: the block length is a multiple of 4, so the inner loop
    // fills every byte. The fixed seed gives the same file on every run.
    QByteArray block(int(kMiB), Qt::Uninitialized);
    QRandomGenerator gen(99);
    for (qint64 done = 0; done < size; done += block.size()) {
        for (int i = 0; i < block.size(); i += 4)
            *reinterpret_cast<quint32*>(block.data() + i) = gen.generate();
        if (f.write(block.constData(), qMin<qint64>(block.size(), size - done)) < 0)
            return false;
    }
    return true;
}

// Runs one download to its end in a local event loop. A limitKb of 0 leaves the client's speed
// limit alone. On failure ok stays false, and seconds may still be 0, so callers must test ok
// before dividing.
Run download(const QString& url, const QString& target, qint64 end, qint64 limitKb)
{
    QFile::remove(target);
    Run run;
    LdClientDownload client(url);
    client.m_bDisabledCompressed = true;
    if (limitKb > 0)
        client.updateSpeedLimit(limitKb);
    QEventLoop loop;
    // The values are summed, so each report has to be an increment, not a running total.
    QObject::connect(&client, &LdClientDownload::ldProgress, [&](qlonglong n) {
        run.bytes += n;
        run.maxStep = qMax<qint64>(run.maxStep, n);
    });
    QObject::connect(&client, &LdClientDownload::ldFinished, [&](int code, int ldCode) {
        // Only 206 counts as success, so even the run over the whole file has to be answered as
        // partial content.
        run.ok = code == 206 && ldCode == 0;
        loop.quit();
    });
    QObject::connect(&client, &LdClientDownload::ldError, [&](int code, const QString& msg) {
        std::fprintf(stderr, "download error %d: %s\n", code, msg.toUtf8().constData());
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    // Returns before the event loop when the start is refused, as nothing might then arrive to
    // quit it.
    if (client.startDownloadFile(0, target, end) != 0)
        return run;
    loop.exec();
    run.seconds = clock.nsecsElapsed() / 1e9;
    return run;
}

double curlSeconds(const QString& url, const QString& target)
{
    QFile::remove(target);
    QElapsedTimer clock;
    clock.start();
    const int rc = QProcess::execute("curl", {"-s", "-f", "-o", target, url});
    const double seconds = clock.nsecsElapsed() / 1e9;
    // The exit code alone is not enough: the size check also rejects a short file. The time
    // includes starting the curl process.
    return rc == 0 && QFile(target).size() == kFileBytes ? seconds : -1;
}
} // namespace

int main(int argc, char** argv)
{
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
    // The log and any state go to a throw-away home, never the user's.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    QCoreApplication app(argc, argv);

    QTemporaryDir root;
    if (!root.isValid() || !makeFile(root.filePath("big.bin"), kFileBytes)) {
        std::fprintf(stderr, "cannot create the test file\n");
        return 1;
    }
    LdTestNginx nginx(root.path());
    if (!nginx.start()) {
        std::fprintf(stderr, "%s\n", nginx.errorText().toUtf8().constData());
        return 1;
    }
    const QString url = nginx.url("/big.bin");
    const QString target = home.filePath("download.bin");
    int failures = 0;

    for (qint64 limitMiB : {1, 5, 20}) {
        const qint64 limitBytes = limitMiB * kMiB;
        const Run run = download(url, target, limitBytes * kLimitSeconds, limitMiB * 1024);
        // The exact match treats the end argument as exclusive: for 5 MiB/s it is 15728640, and
        // that many bytes must be reported.
        if (!run.ok || run.bytes != limitBytes * kLimitSeconds) {
            std::printf("limit_%lldMiB failed\n", limitMiB);
            ++failures;
            continue;
        }
        // For example, 15 MiB in 3.1 s gives 4.84 MiB/s and a ratio of 0.968. A largest step of
        // 524288 bytes, a tenth of 5 MiB, prints max_step=1.00.
        const double rate = run.bytes / run.seconds;
        std::printf("limit_%lldMiB rate=%.2fMiB/s ratio=%.3f max_step=%.2f\n", limitMiB, rate / kMiB,
                    rate / double(limitBytes), double(run.maxStep) / double(limitBytes / 10));
        std::fflush(stdout);
    }

    double ours = 1e9;
    double curl = 1e9;
    // The two clients take turns, so a change in machine load touches both. Each keeps its best
    // time, and a failed round is ignored as long as another one succeeds.
    for (int i = 0; i < kRuns; ++i) {
        const Run run = download(url, target, 0, 0);
        if (run.ok && run.bytes == kFileBytes)
            ours = qMin(ours, run.seconds);
        const double c = curlSeconds(url, target);
        if (c > 0)
            curl = qMin(curl, c);
    }
    if (ours < 1e9 && curl < 1e9) {
        // Times are inverse to rates, hence curl / ours: 0.5 s against curl's 0.4 s is 512 against
        // 640 MiB/s, a ratio of 0.8.
        std::printf("unlimited rate=%.1fMiB/s curl=%.1fMiB/s ratio=%.3f\n", kFileBytes / ours / kMiB,
                    kFileBytes / curl / kMiB, curl / ours);
    } else {
        std::printf("unlimited failed\n");
        ++failures;
    }
    nginx.stop();
    if (LdLog::isCreated())
        LdLog::instance()->stop();
    // Only failed downloads affect the exit code; a poor ratio does not.
    return failures == 0 ? 0 : 1;
}
