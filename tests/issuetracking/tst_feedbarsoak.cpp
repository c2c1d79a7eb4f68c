// Ten minutes of a feed bar against a refusing loopback port, with time compressed a hundredfold:
// the retries back off, each bar has at most one request thread alive, and the process's threads,
// heap and resident memory stay steady. Two bars keep retrying; a third is refreshed every
// second, each refresh failing at once.
#include "LdTestHttpServer.h"
#include "Widget/IssueTracking/LdIssueSetting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#if defined(__SANITIZE_ADDRESS__)
#include <cstddef>
// From the sanitizer runtime's allocator interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <functional>

namespace {
constexpr int kCompression = 100;
constexpr qint64 kSimulatedMs = 10 * 60 * 1000;
constexpr int kTickSimulatedMs = 1000;

class SoakBar : public LdIssueSetting
{
public:
    explicit SoakBar(std::function<QString(int)> url) : m_url(std::move(url)) {}
    QList<qint64> askedAt; // simulated ms
    std::function<qint64()> now;

protected:
    QString nextFeedUrl() override
    {
        askedAt << (now ? now() : 0);
        return m_url(askedAt.size());
    }

private:
    std::function<QString(int)> m_url;
};

int threadCount()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

qint64 rssKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Bytes the program holds on the heap now (under AddressSanitizer without its quarantine).
qint64 heapBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    return qint64(mallinfo2().uordblks);
#endif
}

struct Sample
{
    qint64 simMs;
    int threads;
    qint64 rss;
    qint64 heap;
};
} // namespace

class TestFeedBarSoak : public QObject
{
    Q_OBJECT

private slots:
    void tenMinutesAgainstARefusingPort()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QString refused = QString("http://127.0.0.1:%1/issue.json").arg(probe.serverPort());
        probe.close();
        LdTestHttpServer server;
        QVERIFY(server.start());
        server.addData("/bad.json", "not a feed");

        const int threadsBefore = threadCount();
        QElapsedTimer clock;
        clock.start();
        auto now = [&clock] { return clock.elapsed() * kCompression; };
        auto compressed = [](LdFeedBar* bar, int ms, std::function<void()> fire) {
            QTimer::singleShot(qMax(1, ms / kCompression), Qt::PreciseTimer, bar, std::move(fire));
        };

        SoakBar retrying1([&](int) { return refused; });
        SoakBar retrying2([&](int) { return refused; });
        // The first answer is no feed (the bar settles idle), every later one is refused.
        SoakBar refreshed([&](int n) { return n == 1 ? server.url("/bad.json") : refused; });
        QList<SoakBar*> bars{&retrying1, &retrying2, &refreshed};
        for (SoakBar* bar : bars) {
            bar->now = now;
            bar->setScheduler(compressed);
        }

        QList<Sample> samples;
        int maxLive = 0;
        qint64 nextSample = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(kTickSimulatedMs / kCompression);
        connect(&tick, &QTimer::timeout, this, [&] {
            for (SoakBar* bar : bars) {
                maxLive = qMax(maxLive, bar->liveRequestThreads());
                bar->refresh();
                maxLive = qMax(maxLive, bar->liveRequestThreads());
            }
            if (now() >= nextSample) {
                samples << Sample{now(), threadCount(), rssKiB(), heapBytes()};
                nextSample += 10000;
            }
        });
        tick.start();
        QTRY_VERIFY_WITH_TIMEOUT(now() >= kSimulatedMs, int(kSimulatedMs / kCompression) * 20);
        tick.stop();

        // Retries: 2, 3, 4, 5 s, then once a minute.
        for (SoakBar* bar : {&retrying1, &retrying2}) {
            const int lastFiveMinutes = int(std::count_if(bar->askedAt.cbegin(), bar->askedAt.cend(),
                                                          [](qint64 t) { return t >= kSimulatedMs / 2; }));
            QVERIFY2(lastFiveMinutes <= 6, qPrintable(QString::number(lastFiveMinutes)));
            QVERIFY(bar->askedAt.size() >= 6);
            QVERIFY(bar->askedAt.size() <= 16);
            QCOMPARE(bar->lastRetryDelayMs(), LdFeedBar::kBackOffDelayMs);
            QVERIFY(!bar->isIdle());
        }
        // The refreshed bar never retries: at most one request per refresh (one a simulated second).
        QVERIFY2(refreshed.askedAt.size() > 60, qPrintable(QString::number(refreshed.askedAt.size())));
        QVERIFY(refreshed.askedAt.size() <= int(kSimulatedMs / kTickSimulatedMs) + 2);
        QCOMPARE(refreshed.lastRetryDelayMs(), 0);
        QCOMPARE(maxLive, 1);

        // Steady: the second half stays at the first half's most (after a minute to warm up),
        // give or take a little.
        QVERIFY(samples.size() >= 40);
        auto maxOf = [&](qint64 from, qint64 to, auto field) {
            qint64 most = 0;
            for (const Sample& s : samples)
                if (s.simMs >= from && s.simMs < to)
                    most = qMax(most, qint64(field(s)));
            return most;
        };
        const qint64 half = kSimulatedMs / 2;
        const qint64 threadsFirst = maxOf(60000, half, [](const Sample& s) { return s.threads; });
        const qint64 threadsSecond = maxOf(half, kSimulatedMs + 1, [](const Sample& s) { return s.threads; });
        // The second half's typical count: one sample catches whatever threads are just then
        // leaving, and a busy machine can keep a few of them a while.
        QList<int> secondHalfThreads;
        for (const Sample& s : samples)
            if (s.simMs >= half)
                secondHalfThreads << s.threads;
        std::sort(secondHalfThreads.begin(), secondHalfThreads.end());
        const int threadsSecondTypical = secondHalfThreads.value(secondHalfThreads.size() / 2);
        const qint64 heapFirst = maxOf(60000, half, [](const Sample& s) { return s.heap; });
        const qint64 heapSecond = maxOf(half, kSimulatedMs + 1, [](const Sample& s) { return s.heap; });
        const qint64 rssFirst = maxOf(60000, half, [](const Sample& s) { return s.rss; });
        const qint64 rssSecond = maxOf(half, kSimulatedMs + 1, [](const Sample& s) { return s.rss; });
        const qint64 threadsMost = maxOf(0, kSimulatedMs + 1, [](const Sample& s) { return s.threads; });
        qInfo("requests: %d, %d retrying, %d refreshed; threads %d before, %lld -> %lld (typically %d), at "
              "most %lld; heap %lld -> %lld KiB; rss %lld -> %lld KiB",
              int(retrying1.askedAt.size()), int(retrying2.askedAt.size()), int(refreshed.askedAt.size()),
              threadsBefore, threadsFirst, threadsSecond, threadsSecondTypical, threadsMost, heapFirst / 1024,
              heapSecond / 1024, rssFirst, rssSecond);
        // Each bar's one request thread brings Qt's HTTP thread along; a thread that has signalled
        // its end may still be leaving as the bar's next one starts. Threads that never end would
        // raise the whole second half, not one sample of it.
        QVERIFY(threadsMost <= threadsBefore + 4 * int(bars.size()) + 2);
        QVERIFY2(threadsSecondTypical <= threadsFirst + 1,
                 qPrintable(QString("%1 -> %2").arg(threadsFirst).arg(threadsSecondTypical)));
        QVERIFY2(heapSecond <= heapFirst + 2 * 1024 * 1024,
                 qPrintable(QString("%1 -> %2").arg(heapFirst).arg(heapSecond)));
        QVERIFY2(rssSecond <= rssFirst + 4 * 1024,
                 qPrintable(QString("%1 -> %2").arg(rssFirst).arg(rssSecond)));
    }
};

QTEST_MAIN(TestFeedBarSoak)
#include "tst_feedbarsoak.moc"
