/*
 * Checks what a tracking event looks like from its creation to the message that is sent. An
 * LdTrackEventData turns its own fields into JSON, an LdTrackReportThread adds fields about the
 * game and the device, and an LdTestEventSink picks up what was sent. Some tests stop at the JSON
 * object or at getTrackPostBody, while others push events through a channel and wait for the sink.
 * Devices are built over a FakePlatform and one shared cache directory, so a test can choose the
 * machine facts it expects back. A reporter is given bare pointers to its device and channel,
 * which therefore have to outlive it.
 */
#include "IPC/LdIPCManager.h"
#include "LdTestEventSink.h"
#include "Platform/LdPlatformDevice.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdSystemDevice.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// A machine with chosen facts; the empty default reports nothing.
class FakePlatform : public LdPlatformDevice
{
public:
    // Set these before the platform is moved into makeDevice, because the test gives up its
    // pointer there.
    QString uuid;
    QString serial;
    QString cpu;
    int cores = 0;
    quint64 memoryKiB = 0;
    quint64 diskBytes = 0;
    QString bios;
    qint64 boot = 0;
    QString os;
    quint16 languageId = 0;

    QString machineUuid() const override { return uuid; }
    QString diskSerial() const override { return serial; }
    QString cpuModelName() const override { return cpu; }
    int cpuCoreCount() const override { return cores; }
    quint64 totalMemoryKiB() const override { return memoryKiB; }
    quint64 totalDiskBytes() const override { return diskBytes; }
    QString biosReleaseDate() const override { return bios; }
    qint64 bootTimeSeconds() const override { return boot; }
    QString osVersionText() const override { return os; }
    quint16 uiLanguageId() const override { return languageId; }
};

// Keys of an event that has both a code and a message. Without a result, "code" and "msg" are
// absent, so this list fits only a test that calls setResult with both.
const QStringList kEventKeys = {"event_id", "event_name", "code", "msg", "event_time_ms", "local_time"};
// Keys that getTrackPostBody adds whatever the device reports.
const QStringList kFixedKeys = {"game_name", "os", "starter_version", "game_version", "game_id", "app_id"};

// Device keys with the getter each one reports.
QList<QPair<QString, QString>> deviceValues(LdSystemDevice& device)
{
    // "dpi", "cpu_core" and "event_uuid" are not in this list: they are sent even when nothing is
    // known, while a key listed here is left out when its getter returns empty text.
    return {{"did", device.getDid()},
            {"uuid", device.getLocalGuid()},
            {"device_name", device.getDeviceName()},
            {"win_uuid", device.getWinuuid()},
            {"win_serial", device.winSerial()},
            {"os_version", device.getOsVersion()},
            {"language", device.getLanguage()},
            {"timezone", device.getTimeZone()},
            {"last_phone_open_ts", device.getLastBootTime()},
            {"last_os_update_ts", device.getBiosReleaseDate()},
            {"cpu_hardware", device.getCpuHardware()},
            {"cpu_ghz", device.getCpuGhz()},
            {"ram", device.getRam()},
            {"rom", device.getRom()},
            {"login_id", device.getLoginId()}};
}
} // namespace

class TestTrackReport : public QObject
{
    Q_OBJECT

private:
    // Shared by the devices of the whole run, so anything one device stores there is still present
    // for the next. The directory is removed with the test object.
    QTemporaryDir m_cache;

    // Takes over the platform and hands it to the new device, which the caller then owns.
    std::unique_ptr<LdSystemDevice> makeDevice(std::unique_ptr<FakePlatform> platform)
    {
        return std::make_unique<LdSystemDevice>(m_cache.path(), std::move(platform));
    }

private slots:
    // Qt runs this before the tests, and a failure here keeps them from running without a usable
    // directory.
    void initTestCase() { QVERIFY(m_cache.isValid()); }

    void codeAndMessageOnlyWhenSet_data()
    {
        QTest::addColumn<bool>("setResult");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<bool>("hasCode");
        QTest::addColumn<bool>("hasMsg");
        QTest::newRow("untouched") << false << 0 << QString() << false << false;
        // A code of -10000 means "no code". Together with an empty message it must give the same
        // JSON as an event whose setResult was never called.
        QTest::newRow("unset code, empty msg") << true << -10000 << QString() << false << false;
        // Zero is a real result, so it must be sent and not be taken for an unset code.
        QTest::newRow("code zero") << true << 0 << QString() << true << false;
        QTest::newRow("code and msg") << true << -1 << "x" << true << true;
        QTest::newRow("msg only") << true << -10000 << "why" << false << true;
    }
    void codeAndMessageOnlyWhenSet()
    {
        QFETCH(bool, setResult);
        QFETCH(int, code);
        QFETCH(QString, msg);
        QFETCH(bool, hasCode);
        QFETCH(bool, hasMsg);
        LdTrackEventData data(10043, "starter_exit");
        // The "untouched" row skips the call, which tests the state left by the constructor.
        if (setResult)
            data.setResult(code, msg);
        QJsonObject object;
        data.toJson(object);
        QCOMPARE(object.value("event_id").toInt(), 10043);
        QCOMPARE(object.value("event_name").toString(), "starter_exit");
        QCOMPARE(object.contains("code"), hasCode);
        QCOMPARE(object.contains("msg"), hasMsg);
        if (hasCode)
            QCOMPARE(object.value("code").toInt(), code);
        if (hasMsg)
            QCOMPARE(object.value("msg").toString(), msg);
    }

    void timeFieldsComeFromOneClockReading()
    {
        LdTrackEventData data(10006, "starter_init_begin");
        // The two readings bracket toJson, so the event's time must lie between them. This also
        // shows that the time is taken when the JSON is made, not when the event is created.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QJsonObject object;
        data.toJson(object);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(object.value("event_time_ms").isDouble());
        // JSON numbers are doubles, which hold today's millisecond counts exactly, so the cast
        // loses nothing.
        const qint64 ms = qint64(object.value("event_time_ms").toDouble());
        QVERIFY(ms >= before && ms <= after);
        const QString local = object.value("local_time").toString();
        QVERIFY(QRegularExpression("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$").match(local).hasMatch());
        // Rebuilding the text from the number ties the two fields together. With two clock
        // readings, one could fall at 12:00:00.999 and the other at 12:00:01.000, and the seconds
        // would differ.
        QCOMPARE(local, QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy-MM-dd hh:mm:ss"));
    }

    // Properties share one JSON object with the event's own fields. On a clash the event's own
    // field wins, and between two properties with the same key the later one wins.
    void propertiesNeverReplaceEventFields()
    {
        LdTrackEventData data(10073, "setting_status");
        data.setResult(0, "m");
        data.addProperty("event_id", "9");
        data.addProperty("event_name", "other");
        data.addProperty("code", "5");
        data.addProperty("msg", "other");
        data.addProperty("local_time", "never");
        // A property without a key must be dropped, not written under an empty name.
        data.addProperty("", "empty key");
        data.addProperty("is_first_open", "0");
        data.addProperty("is_first_open", "1");
        QJsonObject object;
        data.toJson(object);
        QCOMPARE(object.value("event_id").toInt(), 10073);
        QCOMPARE(object.value("event_name").toString(), "setting_status");
        QCOMPARE(object.value("code").toInt(), 0);
        QCOMPARE(object.value("msg").toString(), "m");
        QVERIFY(object.value("local_time").toString() != "never");
        QVERIFY(!object.contains(""));
        QCOMPARE(object.value("is_first_open").toString(), "1");
    }

    void listPropertyBecomesArrayOfObjects()
    {
        LdTrackEventData data(10073, "setting_status");
        QVariantMap a;
        a.insert("config", "autostart");
        a.insert("autostart_after", "false");
        QVariantMap b;
        b.insert("config", "speedLimit");
        b.insert("speedLimit_after", "0");
        // The same key is set twice, first with one map and then with two. The size check below
        // expects 2, so the second list replaces the first; appending would give 3.
        data.addProperty("changes", QList<QVariantMap>() << QVariantMap());
        data.addProperty("changes", QList<QVariantMap>() << a << b);
        data.addProperty("", QList<QVariantMap>() << a);
        QJsonObject object;
        data.toJson(object);
        const QJsonArray changes = object.value("changes").toArray();
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(0).toObject().value("config").toString(), "autostart");
        // toString() gives an empty string for a JSON bool or number, so this also proves that
        // "false" stayed text.
        QCOMPARE(changes.at(0).toObject().value("autostart_after").toString(), "false");
        QCOMPARE(changes.at(1).toObject().value("speedLimit_after").toString(), "0");
    }

    void commonFieldsFollowTheDevice()
    {
        auto platform = std::make_unique<FakePlatform>();
        platform->bios = "01/02/2020";
        platform->cores = 6;
        platform->cpu = "Fake Maker(R) Core(TM) X5 CPU @ 3.20GHz";
        auto device = makeDevice(std::move(platform));
        // getTrackPostBody is called directly and nothing is pushed, so the reporter needs no
        // channel here.
        LdTrackReportThread reporter(nullptr, device.get(), nullptr);

        LdTrackEventData data(10006, "starter_init_begin");
        // Both keys clash with fixed fields. Unlike the clash inside toJson, here the later writer
        // wins: the body must carry "win" and "G153", not the event's own values.
        data.addProperty("os", "linux");
        data.addProperty("game_id", "mine");
        QJsonObject object;
        data.toJson(object);
        QCOMPARE(object.value("os").toString(), "linux");
        // Old text in the body must be replaced, not added to.
        QString body = "stale";
        // The call fills both arguments: the fields are added to the object, and the body becomes
        // that same object as compact JSON. The checks below can therefore read the object.
        QCOMPARE(reporter.getTrackPostBody(body, object), 0);
        QCOMPARE(body.toUtf8(), QJsonDocument(object).toJson(QJsonDocument::Compact));

        QCOMPARE(object.value("game_name").toString(), "Tev");
        QCOMPARE(object.value("os").toString(), "win");
        QCOMPARE(object.value("starter_version").toString(), "1.7.1.0");
        QCOMPARE(object.value("game_version").toString(), "1.0.0.0");
        QCOMPARE(object.value("game_id").toString(), "G153");
        QVERIFY(object.value("app_id").isString());
        QCOMPARE(object.value("app_id").toString(), "50004");
        // Always present, even without a screen or a known core count.
        QCOMPARE(object.value("dpi").toString(), "0x0");
        QCOMPARE(object.value("cpu_core").toString(), "6");
        QCOMPARE(object.value("last_os_update_ts").toString(), device->getBiosReleaseDate());
        // Only the start is fixed; what follows the login id is left open.
        QVERIFY(object.value("event_uuid").toString().startsWith(device->getLoginId()));

        // Every other device field is there exactly when its getter has text.
        const QList<QPair<QString, QString>> values = deviceValues(*device);
        for (const auto& kv : values) {
            // Checks both directions: a getter with text must have its key, and a getter without
            // text must not leave an empty value behind.
            QCOMPARE(object.contains(kv.first), !kv.second.isEmpty());
            if (!kv.second.isEmpty())
                QCOMPARE(object.value(kv.first).toString(), kv.second);
        }
    }

    void emptyDeviceFactsAreLeftOut()
    {
        auto device = makeDevice(std::make_unique<FakePlatform>());
        LdTrackReportThread reporter(nullptr, device.get(), nullptr);
        QJsonObject object;
        LdTrackEventData(10006, "starter_init_begin").toJson(object);
        QString body;
        QCOMPARE(reporter.getTrackPostBody(body, object), 0);
        for (const char* key : {"win_uuid", "win_serial", "cpu_hardware", "cpu_ghz", "last_os_update_ts"})
            QVERIFY2(!object.contains(key), key);
        // An unknown core count is sent as "0", unlike the facts above, which disappear.
        QCOMPARE(object.value("cpu_core").toString(), "0");
        QCOMPARE(object.value("dpi").toString(), "0x0");
        // Without a machine UUID the device id is the per-installation id.
        QCOMPARE(object.value("did").toString(), device->getLocalGuid());
    }

    void gameVersionComesFromItsProvider()
    {
        auto device = makeDevice(std::make_unique<FakePlatform>());
        LdTrackReportThread reporter(nullptr, device.get(), nullptr);
        reporter.setGameVersionProvider([]() { return QString("2.3.0.1"); });
        QJsonObject object;
        QString body;
        QCOMPARE(reporter.getTrackPostBody(body, object), 0);
        QCOMPARE(object.value("game_version").toString(), "2.3.0.1");
        reporter.setGameVersionProvider([]() { return QString(); });
        QCOMPARE(reporter.getTrackPostBody(body, object), 0);
        QCOMPARE(object.value("game_version").toString(), "1.0.0.0");
    }

    void sentEventIsIndentedJsonWithSortedKeys()
    {
        auto platform = std::make_unique<FakePlatform>();
        platform->uuid = "4C4C4544-0042-3510-8052-B4C04F595433";
        platform->bios = "01/02/2020";
        auto device = makeDevice(std::move(platform));
        // Declared before the reporter that points to it. Locals are destroyed in reverse order,
        // so the reporter goes first, then the channel, then the device.
        LdIPCManager ipc{LdIPCManager::Options()};
        LdTrackReportThread reporter(nullptr, device.get(), &ipc);
        LdTestEventSink sink(ipc.sendChannel());

        auto* data = new LdTrackEventData(10086, "game_exit");
        data->setResult(3, "exit");
        data->addProperty("duration", "42");
        // The raw pointer is handed over here; the test neither uses nor deletes the event
        // afterwards.
        reporter.pushReportTrackData(data);
        QVERIFY(sink.waitForEvent(10086));
        const LdTestMessage message = sink.last(10086);
        QCOMPARE(message.type, 1017);
        QCOMPARE(message.subType, 0);
        QVERIFY(message.isObject);

        // Byte for byte the indented form: four spaces per level, one key per line, keys sorted.
        QCOMPARE(message.raw, QJsonDocument(message.object).toJson(QJsonDocument::Indented));
        // Splitting the raw bytes keeps the order in which the keys were sent, which a parsed
        // object would not show.
        const QList<QByteArray> lines = message.raw.split('\n');
        QCOMPARE(lines.first(), QByteArray("{"));
        QStringList keysInOrder;
        for (const QByteArray& line : lines) {
            if (line.startsWith("    \"")) {
                QVERIFY(!line.startsWith("     "));
                // In a line such as four spaces followed by "code": 3, the opening quote is at
                // index 4 and the name starts at 5. The closing quote is at 9, so 9 - 5 = 4
                // characters are taken.
                keysInOrder << QString::fromUtf8(line.mid(5, line.indexOf('"', 5) - 5));
            }
        }
        QStringList sorted = keysInOrder;
        sorted.sort();
        QCOMPARE(keysInOrder, sorted);

        // Exactly the event's fields, the fixed fields and the device fields that have text.
        QSet<QString> expected;
        for (const QString& k : kEventKeys)
            expected.insert(k);
        for (const QString& k : kFixedKeys)
            expected.insert(k);
        expected << "dpi"
                 << "cpu_core"
                 << "event_uuid"
                 << "duration";
        const QList<QPair<QString, QString>> values = deviceValues(*device);
        for (const auto& kv : values) {
            if (!kv.second.isEmpty())
                expected.insert(kv.first);
        }
        // Comparing whole sets makes a missing key fail as well as an unexpected one.
        QCOMPARE(QSet<QString>(keysInOrder.begin(), keysInOrder.end()), expected);
        QCOMPARE(message.code(), 3);
        QCOMPARE(message.msg(), "exit");
        QCOMPARE(message.property("duration"), "42");
        QCOMPARE(message.property("win_uuid"), "4C4C4544-0042-3510-8052-B4C04F595433");
        // With a machine UUID the device id is that UUID; without one it is the local GUID, as
        // emptyDeviceFactsAreLeftOut checks.
        QCOMPARE(message.property("did"), "4C4C4544-0042-3510-8052-B4C04F595433");
    }

    void errorReportsCarryCodeAndMessage_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("eventId");
        QTest::addColumn<QString>("eventName");
        QTest::newRow("self") << false << QByteArray("x") << -1 << 90001 << "exe_error";
        QTest::newRow("server") << true << QByteArray("bad index json") << -1 << 90002 << "server_error";
        // The text must arrive unchanged. Used as a printf format, it would make %s and %d read
        // arguments that were never passed.
        QTest::newRow("format characters") << false << QByteArray("100%s %d %n") << 7 << 90001 << "exe_error";
        // The bytes are UTF-8 and must be decoded as such on the way. The row also shows that code
        // 0 is still sent with an error.
        QTest::newRow("utf-8") << true << QByteArray("d\xc3\xa9j\xc3\xa0 vu") << 0 << 90002 << "server_error";
    }
    void errorReportsCarryCodeAndMessage()
    {
        QFETCH(bool, server);
        QFETCH(QByteArray, message);
        QFETCH(int, code);
        QFETCH(int, eventId);
        QFETCH(QString, eventName);
        // These reports go through static functions, so there is no reporter or channel to pass
        // in. The sink is created first so that it is in place when the report is made.
        LdTestEventSink sink;
        if (server)
            LdEventReport::reportServerErrorMessage(message.constData(), code);
        else
            LdEventReport::reportSelfErrorMessage(message.constData(), code);
        QVERIFY(sink.waitForEvent(eventId));
        const LdTestMessage event = sink.last(eventId);
        QCOMPARE(event.eventName(), eventName);
        QVERIFY(event.hasCode());
        QCOMPARE(event.code(), code);
        QCOMPARE(event.msg(), QString::fromUtf8(message));
        // One call must produce exactly one event, not an extra copy or a second kind.
        QCOMPARE(sink.events().size(), 1);
    }

    void nullRecordSendsNothing()
    {
        LdIPCManager ipc{LdIPCManager::Options()};
        LdTrackReportThread reporter(nullptr, nullptr, &ipc);
        LdTestEventSink sink(ipc.sendChannel());
        reporter.pushReportTrackData(nullptr);
        // This event is a marker. It is pushed after the null, so once it has arrived, a message
        // caused by the null should have arrived too, and the count of 1 shows there was none.
        reporter.pushReportTrackData(new LdTrackEventData(10007, "starter_init_end"));
        QVERIFY(sink.waitForEvent(10007));
        QCOMPARE(sink.messages().size(), 1);
    }

    void manyThreadsLoseNoEvent()
    {
        LdIPCManager ipc{LdIPCManager::Options()};
        LdTrackReportThread reporter(nullptr, nullptr, &ipc);
        LdTestEventSink sink(ipc.sendChannel());
        constexpr int kThreads = 4;
        constexpr int kPerThread = 100;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The loop variable is captured by value because it changes while the thread runs. The
            // reporter is captured by reference, so the threads must end before it is destroyed.
            threads.emplace_back(QThread::create([&reporter, t]() {
                for (int i = 0; i < kPerThread; ++i) {
                    auto* data = new LdTrackEventData(10105, "download_progress");
                    data->addProperty("thread", QString::number(t));
                    data->addProperty("seq", QString::number(i));
                    reporter.pushReportTrackData(data);
                }
            }));
            threads.back()->start();
        }
        // Joining first means that every push has been made before the test waits for the 4 * 100
        // = 400 events.
        for (auto& thread : threads)
            QVERIFY(thread->wait(30000));
        QVERIFY(sink.waitForCount(10105, kThreads * kPerThread, 30000));

        const QList<LdTestMessage> messages = sink.messages();
        // Exactly 400 messages, so duplicates and strays fail as well as losses.
        QCOMPARE(messages.size(), kThreads * kPerThread);
        QSet<QString> seen;
        QHash<QString, int> nextPerThread;
        for (const LdTestMessage& m : messages) {
            QCOMPARE(m.type, 1017);
            QVERIFY(m.isObject);
            QCOMPARE(m.raw, QJsonDocument(m.object).toJson(QJsonDocument::Indented));
            QCOMPARE(m.eventName(), "download_progress");
            const QString thread = m.property("thread");
            const int seq = m.property("seq").toInt();
            // Each thread's events leave in the order it posted them.
            QCOMPARE(seq, nextPerThread.value(thread));
            nextPerThread[thread] = seq + 1;
            seen.insert(thread + ":" + QString::number(seq));
        }
        // The pairs run from "0:0" to "3:99"; 400 different ones mean that none was lost or sent
        // twice.
        QCOMPARE(seen.size(), kThreads * kPerThread);
    }
};

// Runs on a QCoreApplication, so there is no screen, which matches the "0x0" dpi expected above.
QTEST_GUILESS_MAIN(TestTrackReport)
#include "tst_trackreport.moc"
