// The download manager's own arithmetic and bookkeeping: rest time, percent, workers and the split
// speed limit, the final values of a stop, the download time, the CDN-switch report and the
// forwards of the chunk engine.
#include "DownloadTestUtil.h"
#include "GameTestUtil.h"
#include "LdTestEventSink.h"
#include "LdTestRunState.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdUIManager.h"

#include <QSignalSpy>
#include <QtTest>

using namespace DownloadTestUtil;

namespace {
// Arguments of one updateDownloadUISpeed emission. The percent starts at -1, a value no test
// expects, so a missing emission can't pass for a real 0 percent.
struct UiValues
{
    float percent = -1;
    QString speed;
    QString rest;
    QString size;
};

// Reads the newest emission by position: percent, speed, rest time, size. An empty spy gives the
// defaults, because calling last() on an empty list is not allowed; the comparison in the test
// then fails with a readable value.
UiValues lastUi(const QSignalSpy& spy)
{
    UiValues v;
    if (spy.isEmpty())
        return v;
    const QList<QVariant> args = spy.last();
    v.percent = args.at(0).toFloat();
    v.speed = args.at(1).toString();
    v.rest = args.at(2).toString();
    v.size = args.at(3).toString();
    return v;
}
} // namespace

// Most tests build their own Fixture and drive the manager by direct calls or by emitting the
// signals of the chunk engine. Time comes from captured variables where a result depends on it, so
// those tests need no real waiting. The event sink and the LdUIManager singleton outlive a single
// test, so what a test changes there has to be cleared or put back.
class TestGameDownManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void restTime_data();
    void restTime();
    void percentCappedBelowDone();
    void workerCount_data();
    void workerCount();
    void speedLimitSplit_data();
    void speedLimitSplit();
    void speedLimitFollowsPreference();
    void stopEmitsFinalValues();
    void downloadTimeAfter31Ticks();
    void downloadTimeFlushWhenStopped();
    void switchReportAtOnceAndPerTimer();
    void switchReportStoppedByDone();
    void chunkFinishForwards_data();
    void chunkFinishForwards();
    void chunkProgressForwards();
    void chunkRetryForwarded();
    void startEvents_data();
    void startEvents();

private:
    // Made once in initTestCase() and shared by every test, so tests that count events clear it
    // just before the action they measure.
    std::unique_ptr<LdTestEventSink> m_pSink;
};

void TestGameDownManager::initTestCase()
{
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode(QStringLiteral("en"));
    m_pSink = std::make_unique<LdTestEventSink>();
    // Every test here drives the whole-file route.
    LdUIManager::getInstance()->setChunkRoute(false);
}

// Qt Test runs this before every test function and again before every data row, so each row starts
// with the sink hooked up.
void TestGameDownManager::init()
{
    GameTestUtil::takeReports(*m_pSink);
}

// Rest time is the bytes missing locally divided by the speed, rounded up: 250 / 100 = 2.5 gives 3
// s, and 3600001 / 1000 gives 3601 s, shown as 01:00:01. Speeds are divided by 1024, so 100 B/s
// reads 0.10KB. The percent stays 0 with 750 of 1000 bytes local, because it follows the counted
// progress and not the local size until that is complete.
void TestGameDownManager::restTime_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("local");
    QTest::addColumn<qint64>("windowBytes");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<float>("percent");
    QTest::addColumn<QString>("speed");
    // The window spans 1000 ms, so windowBytes is the speed in bytes per second.
    QTest::newRow("250 B at 100 B/s")
        << qint64(1000) << qint64(750) << qint64(100) << "00:00:03" << 0.0f << "0.10KB";
    QTest::newRow("200 B at 100 B/s")
        << qint64(1000) << qint64(800) << qint64(100) << "00:00:02" << 0.0f << "0.10KB";
    // With speed 0 there is nothing to divide by, so dashes stand for an unknown time.
    QTest::newRow("speed 0") << qint64(1000) << qint64(800) << qint64(0) << "--:--:--" << 0.0f << "0KB";
    QTest::newRow("hours") << qint64(3600 * 1000 + 1) << qint64(0) << qint64(1000) << "01:00:01" << 0.0f
                           << "0.98KB";
    QTest::newRow("done") << qint64(1000) << qint64(1000) << qint64(100) << "00:00:00" << 100.0f << "0.10KB";
}

void TestGameDownManager::restTime()
{
    QFETCH(qint64, total);
    QFETCH(qint64, local);
    QFETCH(qint64, windowBytes);
    QFETCH(QString, rest);
    QFETCH(float, percent);
    QFETCH(QString, speed);

    Fixture fx;
    quint32 now = 5000;
    fx.down->setTickSource([&now] { return now; });
    fx.files->setLocalSize(total, local, false);
    fx.down->enableDownload(true, false);
    QSignalSpy ui(fx.down.get(), &LdGameDownManager::updateDownloadUISpeed);
    fx.down->updateDownloadInfo(); // opens the window
    // The first argument feeds the speed window and the second the progress behind the percent.
    // Passing 0 there keeps the percent at 0 in every row but the completed one.
    fx.down->addProgressDownloadSize(windowBytes, 0);
    // Exactly one second passes between the two updates, so the bytes added in between equal the
    // speed: 100 bytes give 100 B/s.
    now += 1000;
    fx.down->updateDownloadInfo();
    const UiValues v = lastUi(ui);
    QCOMPARE(v.rest, rest);
    QCOMPARE(v.percent, percent);
    QCOMPARE(v.speed, speed);
    QCOMPARE(fx.down->getSpeed(), windowBytes);
}

// Progress can overshoot the total, for example when a file is fetched again. Here 20000 of 10000
// bytes would be 200 percent and is held at 99.99; only a local size equal to the total lifts it
// to 100.
void TestGameDownManager::percentCappedBelowDone()
{
    Fixture fx;
    fx.files->setLocalSize(10000, 5000, false);
    QSignalSpy ui(fx.down.get(), &LdGameDownManager::updateDownloadUISpeed);
    fx.down->addProgressDownloadSize(20000, 20000);
    fx.down->caculateDownloadSpeed(0, QStringLiteral("0KB"));
    QCOMPARE(lastUi(ui).percent, 99.99f);
    // Bytes counted twice never show 100 before the local size is complete.
    fx.down->addProgressDownloadSize(5000, 5000);
    fx.down->caculateDownloadSpeed(0, QStringLiteral("0KB"));
    QVERIFY(lastUi(ui).percent < 100.0f);
    fx.files->addLocalSize(5000);
    fx.down->caculateDownloadSpeed(0, QStringLiteral("0KB"));
    QCOMPARE(lastUi(ui).percent, 100.0f);
    // 25000 bytes have been counted by now, yet the size text stops at the total: 10000 / 1024 =
    // 9.77 on both sides.
    QCOMPARE(lastUi(ui).size, QStringLiteral("9.77KB/9.77KB"));
}

// One worker per queued file, up to four: ten files still give 4.
void TestGameDownManager::workerCount_data()
{
    QTest::addColumn<int>("queued");
    QTest::addColumn<int>("workers");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("three") << 3 << 3;
    QTest::newRow("four") << 4 << 4;
    QTest::newRow("ten") << 10 << 4;
}

void TestGameDownManager::workerCount()
{
    QFETCH(int, queued);
    QFETCH(int, workers);
    Fixture fx;
    for (int i = 0; i < queued; ++i)
        fx.queue(QStringLiteral("/f%1.bin").arg(i), content(10, i));
    fx.down->createDownloadThread();
    // The list is copied before the second call, so comparing it with the later list shows that
    // the same thread objects are still there in the same order, not new ones of equal number.
    const QList<LdGameFileDownloadThread*> threads = fx.down->downloadThreads();
    QCOMPARE(threads.size(), workers);
    for (int i = 0; i < threads.size(); ++i)
        QCOMPARE(threads.at(i)->threadName(), QStringLiteral("thread:LD-Game-Down-%1").arg(i));
    QVERIFY(!fx.store->getDownloadEventId().isEmpty());
    // A second call during the same download keeps them.
    fx.down->createDownloadThread();
    QCOMPARE(fx.down->downloadThreads(), threads);
}

// The limit is divided by the number of workers, not of queued files: with nine files there are
// four workers, so 1000 gives 250. The division drops the remainder, as in 1000 / 3 = 333. Without
// a usable limit the result is 0, so 2 / 3 is raised to 1 to keep a very small limit apart from no
// limit.
void TestGameDownManager::speedLimitSplit_data()
{
    QTest::addColumn<QString>("preference");
    QTest::addColumn<int>("queued");
    QTest::addColumn<qint64>("perThread");
    QTest::newRow("1000 over 3") << "1000" << 3 << qint64(333);
    QTest::newRow("1000 over 4") << "1000" << 9 << qint64(250);
    QTest::newRow("empty") << "" << 3 << qint64(0);
    QTest::newRow("zero") << "0" << 3 << qint64(0);
    QTest::newRow("not a number") << "fast" << 3 << qint64(0);
    QTest::newRow("below thread count") << "2" << 3 << qint64(1);
}

void TestGameDownManager::speedLimitSplit()
{
    QFETCH(QString, preference);
    QFETCH(int, queued);
    QFETCH(qint64, perThread);
    Fixture fx;
    // The empty row leaves the preference unwritten, which covers a missing entry and not a stored
    // empty text.
    if (!preference.isEmpty())
        QCOMPARE(fx.preference->update("speedLimit", preference), 0);
    QCOMPARE(fx.down->calcSpeedLimit(), qint64(0)); // no download yet
    for (int i = 0; i < queued; ++i)
        fx.queue(QStringLiteral("/f%1.bin").arg(i), content(10, i));
    fx.down->createDownloadThread();
    QCOMPARE(fx.down->calcSpeedLimit(), perThread);
    // Workers get their share when they are created, with no signal needed.
    for (LdGameFileDownloadThread* thread : fx.down->downloadThreads())
        QCOMPARE(thread->speedLimit(), perThread);
}

void TestGameDownManager::speedLimitFollowsPreference()
{
    Fixture fx;
    for (int i = 0; i < 2; ++i)
        fx.queue(QStringLiteral("/f%1.bin").arg(i), content(10, i));
    fx.down->createDownloadThread();
    QCOMPARE(fx.down->downloadThreads().first()->speedLimit(), qint64(0));
    // The preference is stored before the signal goes out, so both carry the same 500 when the
    // share of 500 / 2 = 250 is worked out. The check follows the emit without an event loop, so
    // the workers must be updated during the emit itself.
    QCOMPARE(fx.preference->update("speedLimit", "500"), 0);
    emit LdUIManager::getInstance()->SignalSpeedLimitUpdate(500);
    for (LdGameFileDownloadThread* thread : fx.down->downloadThreads())
        QCOMPARE(thread->speedLimit(), qint64(250));
    // A change of the running workers splits the limit again.
    QCOMPARE(fx.preference->update("speedLimit", "300"), 0);
    emit fx.down->SignalDownloadingThreadChanged(2, 2);
    for (LdGameFileDownloadThread* thread : fx.down->downloadThreads())
        QCOMPARE(thread->speedLimit(), qint64(150));
}

// A speed of 50000 B/s is measured first, so the zero speed and the dashes must come from the stop
// and not from a download that never ran. The percent keeps its last value: 50000 of 100000 bytes
// is 50.
void TestGameDownManager::stopEmitsFinalValues()
{
    Fixture fx;
    quint32 now = 1000;
    fx.down->setTickSource([&now] { return now; });
    fx.files->setLocalSize(100000, 0, false);
    fx.down->enableDownload(true, false);
    fx.down->updateDownloadInfo();
    fx.down->addProgressDownloadSize(50000, 50000);
    now += 1000;
    fx.down->updateDownloadInfo();
    // Spying starts after the two updates, so the expected count of 1 covers the stop alone.
    QSignalSpy ui(fx.down.get(), &LdGameDownManager::updateDownloadUISpeed);
    QSignalSpy stopped(fx.down.get(), &LdGameDownManager::SignalDownloadStop);
    fx.down->stopDownload(true, false);
    QCOMPARE(ui.count(), 1);
    const UiValues v = lastUi(ui);
    QCOMPARE(v.speed, QStringLiteral("0KB"));
    QCOMPARE(v.rest, QStringLiteral("--:--:--"));
    QCOMPARE(v.percent, 50.0f);
    QCOMPARE(stopped.count(), 1);
    QVERIFY(!fx.down->isInfoTimerActive());
    QCOMPARE(LdUIManager::getInstance()->getGameStatus(), 0);
}

// While the download is enabled, true as the first argument does not force a write: thirty calls
// leave both the value and the store untouched. The 31st adds the whole span at once, 31 * 2000 =
// 62000 ms.
void TestGameDownManager::downloadTimeAfter31Ticks()
{
    Fixture fx;
    qint64 clock = 1000000;
    fx.down->setClock([&clock] { return clock; });
    fx.down->enableDownload(true, false);
    // Restarts the measurement at the current clock, so the span begins at 1000000.
    fx.down->updateDownloadTime(false, true);
    for (int tick = 1; tick <= 30; ++tick) {
        clock += 2000;
        fx.down->updateDownloadTime(true, false);
    }
    QString stored;
    QVERIFY(fx.params->readParams("downloadTime", stored) != 0); // nothing written yet
    QCOMPARE(fx.down->getDownloadTime(), qint64(0));
    clock += 2000;
    fx.down->updateDownloadTime(true, false); // the 31st
    QCOMPARE(fx.down->getDownloadTime(), qint64(62000));
    QCOMPARE(fx.params->readParams("downloadTime", stored), 0);
    QCOMPARE(stored, QStringLiteral("62000"));
}

void TestGameDownManager::downloadTimeFlushWhenStopped()
{
    Fixture fx;
    // Stored before enabling, since enabling is the moment when the value is loaded.
    QCOMPARE(fx.params->updateParams("downloadTime", "5000"), 0);
    qint64 clock = 1000000;
    fx.down->setClock([&clock] { return clock; });
    // Enabling takes the stored time as the start.
    fx.down->enableDownload(true, false);
    QCOMPARE(fx.down->getDownloadTime(), qint64(5000));
    // The restart moves the start of the span but keeps the 5000 ms already loaded.
    fx.down->updateDownloadTime(false, true);
    clock += 7000;
    fx.down->enableDownload(false, false);
    fx.down->updateDownloadTime(false, false); // no flush: nothing
    QCOMPARE(fx.down->getDownloadTime(), qint64(5000));
    // The call without a flush did not lose the 7000 ms; they are added now to the loaded 5000,
    // giving 12000.
    fx.down->updateDownloadTime(true, false);
    QCOMPARE(fx.down->getDownloadTime(), qint64(12000));
    QString stored;
    QCOMPARE(fx.params->readParams("downloadTime", stored), 0);
    QCOMPARE(stored, QStringLiteral("12000"));
}

void TestGameDownManager::switchReportAtOnceAndPerTimer()
{
    LdGameDownManager::Timing timing = fastTiming();
    timing.cdnReportMs = 200;
    Fixture fx(timing);
    fx.setCdns({"http://127.0.0.1:1/", "http://127.0.0.1:2/"}, true);
    // The event ID has to exist before the report is sent, because the report carries it.
    fx.store->createDownloadEventId();
    // The second argument numbers the CDNs from 1. The higher one is recorded first on purpose of
    // order: the report still lists CDN 1 at index 0 and CDN 2 at index 1.
    fx.store->recordRetryReason("/a.bin", 2, LdEXE::DownloadError);
    fx.store->recordRetryReason("/a.bin", 1, LdEXE::SizeInvalid);
    m_pSink->clear();
    // A record taken again reports at once.
    fx.queue("/a.bin", content(10), 1);
    // Taking the record triggers the report. The caller owns the returned object, so it is deleted
    // here.
    delete fx.store->getMode();
    QVERIFY(m_pSink->waitForEvent(10067));
    const LdTestMessage event = m_pSink->last(10067);
    QCOMPARE(event.eventName(), QStringLiteral("starter_game_download_switchCdn_v2"));
    QCOMPARE(event.property("download_event_id"), fx.store->getDownloadEventId());
    const QJsonArray times = event.object.value("cdn_switch_times").toArray();
    QCOMPARE(times.size(), 2);
    QCOMPARE(times.at(0).toObject().value("SizeInvalid").toString(), QStringLiteral("1"));
    QCOMPARE(times.at(0).toObject().value("DownloadError").toString(), QStringLiteral("0"));
    QCOMPARE(times.at(1).toObject().value("DownloadError").toString(), QStringLiteral("1"));
    // Reasons with no hits are listed too, as the "0" above shows, so each entry has its full set
    // of 9 keys.
    QCOMPARE(times.at(1).toObject().size(), 9);
    QVERIFY(fx.down->isCDNReportActive());
    // Then once per interval; a second retry signal starts nothing new.
    emit fx.chunk.SignalRetryDownload(1, 0);
    // Three events are the immediate one and two from the 200 ms timer. No installed version was
    // set in this test, so the event for an update, 10068, must stay absent.
    QVERIFY(m_pSink->waitForCount(10067, 3, 10000));
    QCOMPARE(m_pSink->countOf(10068), 0);
}

void TestGameDownManager::switchReportStoppedByDone()
{
    LdGameDownManager::Timing timing = fastTiming();
    timing.cdnReportMs = 100;
    Fixture fx(timing);
    // The installed version is stored before initializeData() runs, and the report then goes out
    // as 10068 in place of 10067.
    QCOMPARE(fx.preference->update("currentVersion", "1.0.0.0"), 0);
    fx.files->initializeData();
    fx.setCdns({"http://127.0.0.1:1/"}, true);
    m_pSink->clear();
    emit fx.chunk.SignalRetryDownload(1, 3);
    QVERIFY(m_pSink->waitForEvent(10068)); // an installed game: the update event
    QTRY_VERIFY(fx.down->isCDNReportActive());
    QVERIFY(fx.down->isCDNReportTimerActive());
    // Paused with the download, resumed with it.
    emit fx.down->SignalDownloadStop();
    QTRY_VERIFY(!fx.down->isCDNReportTimerActive());
    emit fx.down->SignalDownloadStart();
    QTRY_VERIFY(fx.down->isCDNReportTimerActive());
    emit fx.down->downloadFilesDone();
    QTRY_VERIFY(!fx.down->isCDNReportActive());
    // Checked without waiting: once the report is no longer active, its timer must already be
    // stopped.
    QVERIFY(!fx.down->isCDNReportTimerActive());
    // Started afresh by the next retry.
    m_pSink->clear();
    emit fx.chunk.SignalRetryDownload(1, 3);
    QVERIFY(m_pSink->waitForEvent(10068));
}

void TestGameDownManager::chunkFinishForwards_data()
{
    QTest::addColumn<bool>("aborted");
    QTest::newRow("finished") << false;
    QTest::newRow("aborted") << true;
}

// The flag is turned round on its way: the engine says aborted, the manager's finish signal says
// success. That signal goes out in both cases, but downloadFilesDone only after success. The
// engine's time is kept either way.
void TestGameDownManager::chunkFinishForwards()
{
    QFETCH(bool, aborted);
    Fixture fx;
    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    QSignalSpy finish(fx.down.get(), &LdGameDownManager::SignalDownloadGameFinish);
    emit fx.chunk.SignalChunkDownFinish(aborted, 123456);
    QCOMPARE(done.count(), aborted ? 0 : 1);
    QCOMPARE(finish.count(), 1);
    QCOMPARE(finish.first().at(0).toBool(), !aborted);
    QCOMPARE(fx.down->getChunkDownloadTime(), qint64(123456));
}

// The engine sends rest time, progress and speed as separate signals. Each one causes a UI update
// that combines the new value with those remembered from before, so three signals give three
// updates and the last holds all the values.
void TestGameDownManager::chunkProgressForwards()
{
    Fixture fx;
    QSignalSpy ui(fx.down.get(), &LdGameDownManager::updateDownloadUISpeed);
    emit fx.chunk.SignalRestTimeUpdate(QStringLiteral("00:01:00"));
    // With a total of 0 the percent is 0 and the size text empty, so nothing is divided by the
    // missing total.
    QCOMPARE(lastUi(ui).size, QString()); // no total yet
    QCOMPARE(lastUi(ui).percent, 0.0f);
    emit fx.chunk.SignalDownloadProgressUpdate(2048, 8192);
    emit fx.chunk.SignalDownloadSpeedUpdate(4096);
    QCOMPARE(ui.count(), 3);
    const UiValues v = lastUi(ui);
    QCOMPARE(v.percent, 25.0f);
    QCOMPARE(v.speed, QStringLiteral("4.00KB"));
    QCOMPARE(v.rest, QStringLiteral("00:01:00"));
    QCOMPARE(v.size, QStringLiteral("2.00KB/8.00KB"));
}

void TestGameDownManager::chunkRetryForwarded()
{
    Fixture fx;
    QSignalSpy retry(fx.down.get(), &LdGameDownManager::SignalDownloadRetry);
    emit fx.chunk.SignalNeedRetryDownload(QStringLiteral("/a.pak"), 2, LdEXE::ChunkMD5WrongError);
    // wait() sees only emissions that arrive while it runs. The count accepts one that was already
    // delivered during the emit above.
    QVERIFY(retry.wait(5000) || retry.count() == 1);
    QCOMPARE(retry.first().at(0).toString(), QStringLiteral("/a.pak"));
    QCOMPARE(retry.first().at(1).toInt(), 2);
    QCOMPARE(retry.first().at(2).value<LdEXE::DOWNLOAD_RETRY_REASON>(), LdEXE::ChunkMD5WrongError);
    // A merge statistic becomes an error report with its text.
    emit fx.chunk.SignalReportMergeFailedStat(QStringLiteral("merge stat 42"));
    // Looks through all the error reports, since others may share this event ID, and picks the one
    // with the right text before checking its code.
    const auto reported = [this] {
        for (const LdTestMessage& m : m_pSink->eventsWithId(LdEventReport::kSelfErrorId)) {
            if (m.msg() == QStringLiteral("merge stat 42"))
                return m.code() == -1;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reported(), 10000);
}

// The origin decides between repair (2) and a normal download, and resume decides between
// continuing and starting afresh. In the last column -1 means that none of the three event IDs
// checked below may appear, as for a resumed pre-download.
void TestGameDownManager::startEvents_data()
{
    QTest::addColumn<bool>("resume");
    QTest::addColumn<bool>("preDownload");
    QTest::addColumn<int>("origin");
    QTest::addColumn<int>("eventId");
    QTest::newRow("continue") << true << false << 0 << 10023;
    QTest::newRow("continue update") << true << false << 3 << 10023;
    QTest::newRow("continue pre-download") << true << true << 4 << -1;
    QTest::newRow("continue repair") << true << false << 2 << 10054;
    QTest::newRow("fresh repair") << false << false << 2 << 10051;
    QTest::newRow("fresh start") << false << false << 0 << -1;
}

void TestGameDownManager::startEvents()
{
    QFETCH(bool, resume);
    QFETCH(bool, preDownload);
    QFETCH(int, origin);
    QFETCH(int, eventId);
    Fixture fx;
    fx.store->setConfigJsonData(indexJson({"http://127.0.0.1:9/"}));
    LdUIManager* ui = LdUIManager::getInstance();
    // The chunk route: only the manager's own part of the start runs.
    ui->setChunkRoute(true);
    ui->setGameCheckStatusFrom(origin);
    // The download home page's run is paused: the game status and the paused flag follow from it
    // alone, whatever the manager starts.
    LdTestRunState::publish(LdDownRunState::Paused);
    // Cleared after the setup, so that the counts below cover just the start itself.
    m_pSink->clear();
    QSignalSpy started(fx.down.get(), &LdGameDownManager::SignalDownloadStart);
    fx.down->startDownload(resume, preDownload);
    // Put back before the first check, because a failing QCOMPARE leaves the function at once and
    // the other tests need the whole-file route.
    ui->setChunkRoute(false);
    QCOMPARE(started.count(), 1);
    QCOMPARE(ui->getGameStatus(), 0);
    QVERIFY(ui->isDownloadPaused());
    // The run state is shared beyond this fixture, so the pause is lifted before the next row.
    LdTestRunState::publish(LdDownRunState::Idle);
    // Events arrive in the order sent: once the marker is here, every start event is.
    LdEventReport::reportSelfErrorMessage("start events marker", -7);
    const auto marked = [this] {
        for (const LdTestMessage& m : m_pSink->eventsWithId(LdEventReport::kSelfErrorId)) {
            if (m.msg() == QStringLiteral("start events marker"))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(marked(), 10000);
    // Each ID is counted, so a wrong event and a repeated one both fail. For a row with -1 all
    // three counts must be 0.
    for (int id : {10023, 10054, 10051})
        QCOMPARE(m_pSink->countOf(id), id == eventId ? 1 : 0);
    if (eventId == 10023)
        QCOMPARE(m_pSink->last(10023).property("game_targetversion"), QStringLiteral("1.0.0.1"));
}

// Supplies main() with an application object, whose event loop the waiting checks above depend on.
QTEST_MAIN(TestGameDownManager)
#include "tst_gamedownmanager.moc"
