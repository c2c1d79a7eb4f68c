// A chunked install from nginx on 127.0.0.1 under the speed limit the settings announce: the UI
// manager's signal (KB/s) reaches the engine through the start-up wiring, and the install's
// average rate never goes more than 5 % over the limit. Below the limit the test only asks for
// half of it: a busy machine can hold the job's thread back past the limiter's short burst, so a
// rate a little under the limit is the machine's, while a unit mistake (bits for bytes) or a
// limiter that halves the rate still fails.
#include "ChunkE2eDriver.h"
#include "LdTestNginx.h"
#include "LdTestRelease.h"
#include "UiState/LdUIManager.h"
#include "Widget/Home/LdStartupWiring.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace ChunkE2e;

namespace {
constexpr qint64 kKiB = 1024;
constexpr int kWaitMs = 120000;
constexpr qlonglong kLimitKiB = 2000;
} // namespace

class TestChunkE2eSpeedLimit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!LdTestNginx::isAvailable())
            QSKIP("nginx is not installed (scripts/setup.sh installs it)");
    }

    void installFollowsTheAnnouncedLimit()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Layout layout;
        layout.root = dir.path() + "/work";
        LdTestNginx nginx(dir.path() + "/cdn");
        LdTestRelease release;
        release.root = dir.path() + "/cdn";
        release.version = "1.0.0";
        release.chunkSize = 256 * kKiB;
        // About 12 s at the limit: the start and the end weigh little.
        for (int i = 0; i < 12; ++i)
            release.files.append(
                {QStringLiteral("/Data/pack%1.bin").arg(i), 2 * 1000 * kKiB, quint32(300 + i), {}});
        QString error;
        QVERIFY2(release.write(&error), qPrintable(error));
        QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));

        Installer installer(layout);
        LdUIManager ui;
        const QMetaObject::Connection wired =
            LdStartupWiring::connectSpeedLimitUpdates(&ui, &installer.manager());
        emit ui.SignalSpeedLimitUpdate(kLimitKiB);
        QCOMPARE(installer.manager().SpeedLimit(), kLimitKiB * 1024);
        QVERIFY2(installer.loadIndex(LdTestRelease::indexJson(release, {nginx.url("/")}), kWaitMs, &error),
                 qPrintable(error));

        QElapsedTimer clock;
        qint64 firstMs = -1;
        quint64 firstBytes = 0;
        qint64 lastMs = 0;
        quint64 lastBytes = 0;
        const RunResult run = installer.run(kWaitMs, [&](quint64 done, quint64) {
            if (firstMs < 0) {
                clock.start();
                firstMs = 0;
                firstBytes = done;
                return;
            }
            lastMs = clock.elapsed();
            lastBytes = done;
        });
        QObject::disconnect(wired);
        QVERIFY2(run.finished && run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY(lastMs > 5000);
        const double rate = double(lastBytes - firstBytes) / (double(lastMs) / 1000.0);
        const double limit = double(kLimitKiB * 1024);
        qInfo("installed %llu bytes in %lld ms: %.0f B/s against a limit of %.0f B/s (%.1f %%)",
              static_cast<unsigned long long>(lastBytes - firstBytes), static_cast<long long>(lastMs), rate,
              limit, 100.0 * rate / limit);
        QVERIFY2(rate <= limit * 1.05 && rate >= limit * 0.5,
                 qPrintable(QString("%1 B/s against %2 B/s").arg(rate, 0, 'f', 0).arg(limit, 0, 'f', 0)));
    }
};

QTEST_MAIN(TestChunkE2eSpeedLimit)
#include "tst_chunke2espeedlimit.moc"
