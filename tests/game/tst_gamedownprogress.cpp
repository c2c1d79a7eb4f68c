/*
 * Drives the download progress and the check progress with hand-written tick values, so no case
 * waits for a real clock. Bytes go in through addReceived() and addChecked(), tick() turns the
 * received ones into a speed over a window, and view() joins progress, speed and the byte count on
 * disk into what is shown. A first tick has to come before the bytes to be measured, because it
 * sets the start of the window. The later cases cover the file check's elapsed time, log spacing
 * and reset.
 */
#include "Game/LdGameCheckProgress.h"
#include "Game/LdGameDownProgress.h"

#include <QtTest>

class TestGameDownProgress : public QObject
{
    Q_OBJECT
private slots:
    void speedOverTheWindow();
    void windowRestartsEveryTickWhileStopped();
    void speedAcrossTheTickWrap();
    void shownProgress_data();
    void shownProgress();
    void progressNeverBelowZero();
    void checkedBytesStartFromZero();
    void checkElapsedAcrossTheWrap_data();
    void checkElapsedAcrossTheWrap();
    void checkLogSpacedPerRoute();
    void checkResetKeepsTheStamps();
};

void TestGameDownProgress::speedOverTheWindow()
{
    LdGameDownProgress p(3000);
    LdGameDownProgress::Tick t = p.tick(1000, true);
    QCOMPARE(t.bytes, qint64(0));
    QCOMPARE(t.speedText, QString("0KB"));
    p.addReceived(10240, 0);
    t = p.tick(2000, true);
    QCOMPARE(t.bytes, qint64(10240));
    QCOMPARE(p.speed(), qint64(10240));
    QCOMPARE(t.speedText, QString("10.00KB"));
    p.addReceived(10240, 0);
    QCOMPARE(p.tick(3000, true).bytes, qint64(10240));
    QCOMPARE(p.speed(), qint64(10240));
    // A quiet tick lowers the mean; the full window then starts again.
    t = p.tick(4000, true);
    QCOMPARE(t.bytes, qint64(0));
    // The window still starts at 1000, so 20480 bytes over 3000 ms give 6826 by integer division.
    QCOMPARE(p.speed(), qint64(20480 * 1000 / 3000));
    p.addReceived(2048, 0);
    p.tick(5000, true);
    // Tick 4000 filled the 3000 ms window, so the mean now covers 4000 to 5000 alone: 2048 bytes
    // in 1000 ms.
    QCOMPARE(p.speed(), qint64(2048));
    p.restartWindow(5500);
    QCOMPARE(p.speed(), qint64(0));
    QCOMPARE(p.tick(5500, true).speedText, QString("0KB"));
}

void TestGameDownProgress::windowRestartsEveryTickWhileStopped()
{
    LdGameDownProgress p(15000);
    p.tick(1000, false);
    p.addReceived(4096, 0);
    p.tick(2000, false);
    // With false the window is one tick long: 4096 bytes between 1000 and 2000.
    QCOMPARE(p.speed(), qint64(4096));
    // The bytes of the last tick are not carried into the next.
    p.tick(3000, false);
    QCOMPARE(p.speed(), qint64(0));
}

void TestGameDownProgress::speedAcrossTheTickWrap()
{
    LdGameDownProgress p(15000);
    // 256 ms before the 32-bit counter wraps. The second tick comes out as 744, and the unsigned
    // difference is still 1000 ms.
    const quint32 start = 0xFFFFFF00u;
    p.tick(start, true);
    p.addReceived(1000, 0);
    p.tick(start + 1000u, true);
    QCOMPARE(p.speed(), qint64(1000));
}

void TestGameDownProgress::shownProgress_data()
{
    QTest::addColumn<qint64>("speed");
    QTest::addColumn<qint64>("progress");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<float>("percent");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<qint64>("shown");

    QTest::newRow("no speed yet") << qint64(0) << qint64(500) << qint64(500) << qint64(1000) << 50.0f
                                  << "--:--:--" << qint64(500);
    // 500 bytes left at 300 per second take 1.67 s, shown as 2.
    QTest::newRow("rest time rounds up")
        << qint64(300) << qint64(500) << qint64(500) << qint64(1000) << 50.0f << "00:00:02" << qint64(500);
    QTest::newRow("hours") << qint64(1) << qint64(0) << qint64(0) << qint64(3725) << 0.0f << "01:02:05"
                           << qint64(0);
    // Progress of 1500 is past the total, but done is not, so the view stops one byte and a tenth
    // of a percent short.
    QTest::newRow("progress ahead of the disk")
        << qint64(0) << qint64(1500) << qint64(900) << qint64(1000) << 99.9f << "--:--:--" << qint64(999);
    // Done decides completion: a progress of 700 is replaced by the total.
    QTest::newRow("done") << qint64(0) << qint64(700) << qint64(1000) << qint64(1000) << 100.0f << "00:00:00"
                          << qint64(1000);
    QTest::newRow("more on disk than listed")
        << qint64(0) << qint64(0) << qint64(1200) << qint64(1000) << 100.0f << "00:00:00" << qint64(1000);
}

void TestGameDownProgress::shownProgress()
{
    QFETCH(qint64, speed);
    QFETCH(qint64, progress);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(float, percent);
    QFETCH(QString, rest);
    QFETCH(qint64, shown);

    LdGameDownProgress p(15000);
    p.addChecked(progress);
    if (speed > 0) {
        p.tick(1000, true);
        // One second with this many bytes makes the speed equal the row's value. The second
        // argument is the progress change, 0 here so that the value added above stays.
        p.addReceived(speed, 0);
        p.tick(2000, true);
        QCOMPARE(p.speed(), speed);
    }
    const LdGameDownProgress::View v = p.view(done, total);
    QCOMPARE(v.percent, percent);
    QCOMPARE(v.restTime, rest);
    QCOMPARE(v.progress, shown);
    // Below done the panels never show 100.
    if (done < total)
        QVERIFY(v.percent < 100.0f);
}

void TestGameDownProgress::progressNeverBelowZero()
{
    LdGameDownProgress p(15000);
    p.addChecked(100);
    p.addReceived(10, -500);
    // 100 - 500 stops at 0. Adding 0 reads the progress back without changing it.
    QCOMPARE(p.addChecked(0), qint64(0));
    // Nothing received moves nothing.
    p.addReceived(0, 50);
    QCOMPARE(p.addChecked(0), qint64(0));
}

void TestGameDownProgress::checkedBytesStartFromZero()
{
    LdGameDownProgress p(15000);
    QCOMPARE(p.addChecked(300), qint64(300));
    QCOMPARE(p.addChecked(200), qint64(500));
    p.resetProgress();
    QCOMPARE(p.addChecked(5), qint64(5));
}

void TestGameDownProgress::checkElapsedAcrossTheWrap_data()
{
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("end");
    QTest::addColumn<qint64>("elapsed");
    QTest::newRow("plain") << 1000u << 4500u << qint64(3500);
    // 0x100 - 0xFFFFF000 in 32-bit unsigned arithmetic is 0x1100, or 4352 ms.
    QTest::newRow("wrapped") << 0xFFFFF000u << 0x100u << qint64(0x1100);
    QTest::newRow("same tick") << 7u << 7u << qint64(0);
}

void TestGameDownProgress::checkElapsedAcrossTheWrap()
{
    QFETCH(quint32, start);
    QFETCH(quint32, end);
    QFETCH(qint64, elapsed);
    LdGameCheckProgress c;
    c.markStart(start);
    c.markEnd(end);
    QCOMPARE(c.startTick(), start);
    QCOMPARE(c.elapsed(), elapsed);
}

void TestGameDownProgress::checkLogSpacedPerRoute()
{
    using Route = LdGameCheckProgress::Route;
    LdGameCheckProgress c;
    const quint32 gap = LdGameCheckProgress::kLogIntervalMs;
    // The first request on a route is due whatever the tick is, and it starts that route's
    // spacing.
    QVERIFY(c.logDue(Route::WholeFile, 0xFFFFFFF0u));
    QVERIFY(!c.logDue(Route::WholeFile, 0xFFFFFFF0u + gap - 1));
    // Each route keeps its own spacing.
    QVERIFY(c.logDue(Route::Chunk, 0xFFFFFFF0u + 10));
    // Exactly one interval after its own last log the route is due again; the Chunk log in between
    // did not push it back.
    QVERIFY(c.logDue(Route::WholeFile, 0xFFFFFFF0u + gap));
    QVERIFY(!c.logDue(Route::Chunk, 0xFFFFFFF0u + 11));
}

void TestGameDownProgress::checkResetKeepsTheStamps()
{
    LdGameCheckProgress c;
    c.markStart(100);
    c.addFile();
    c.addFile();
    c.setNeedDownload(true);
    QCOMPARE(c.fileCount(), qint64(2));
    QVERIFY(c.needDownload());
    c.reset();
    QCOMPARE(c.fileCount(), qint64(0));
    QVERIFY(!c.needDownload());
    // Only the counters and the flag are cleared, so a start marked before reset() still serves
    // elapsed().
    QCOMPARE(c.startTick(), 100u);
}

QTEST_GUILESS_MAIN(TestGameDownProgress)
#include "tst_gamedownprogress.moc"
