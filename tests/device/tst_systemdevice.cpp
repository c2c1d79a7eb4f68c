/*
 * Checks the device identity and hardware texts of LdSystemDevice against made-up machine answers.
 * Most tests build the device over a fresh temporary folder and a fake platform whose answers live
 * in a FakeSources on the test's stack, then compare return values, read counts and the exact
 * bytes of the id file. Two tests need a fresh process instead, so they start a probe program with
 * a private home and read its key=value output. The id rules build on each other: a stored id
 * survives restarts, a newly made one also serves as that run's login id, and it stands in when
 * the machine UUID is unusable.
 */
#include "LdTestHome.h"
#include "Platform/LdPlatformDevice.h"
#include "System/LdSystemDevice.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {
// Answers set by the test; counts how often each source is asked.
struct FakeSources
{
    // The defaults stand for a machine that answers nothing: empty texts and zero numbers. A test
    // sets just the answers it cares about, and missingSourcesGiveEmptyValues uses the defaults as
    // they are.
    QString uuid;
    QString serial;
    QString cpu;
    int cores = 0;
    quint64 memoryKiB = 0;
    quint64 diskBytes = 0;
    QString bios;
    qint64 bootTime = 0;
    QString os;
    quint16 languageId = 0;
    // Mutable because FakePlatform holds a const reference and counts inside const methods. Atomic
    // because concurrentFirstCallsAgree reaches these sources from eight threads at once.
    mutable std::atomic<int> uuidReads{0};
    mutable std::atomic<int> serialReads{0};
    mutable std::atomic<int> cpuReads{0};
};

// Answers each query from the shared FakeSources at the moment of the call. The device takes
// ownership of this object, so the answers and counters are kept outside it, where the test can
// still change and read them.
class FakePlatform : public LdPlatformDevice
{
public:
    explicit FakePlatform(const FakeSources& sources) : m_sources(sources) {}
    QString machineUuid() const override
    {
        ++m_sources.uuidReads;
        return m_sources.uuid;
    }
    QString diskSerial() const override
    {
        ++m_sources.serialReads;
        return m_sources.serial;
    }
    QString cpuModelName() const override
    {
        ++m_sources.cpuReads;
        return m_sources.cpu;
    }
    int cpuCoreCount() const override { return m_sources.cores; }
    quint64 totalMemoryKiB() const override { return m_sources.memoryKiB; }
    quint64 totalDiskBytes() const override { return m_sources.diskBytes; }
    QString biosReleaseDate() const override { return m_sources.bios; }
    qint64 bootTimeSeconds() const override { return m_sources.bootTime; }
    QString osVersionText() const override { return m_sources.os; }
    quint16 uiLanguageId() const override { return m_sources.languageId; }

private:
    // A reference, not a copy: a test may change an answer after the device is built and the next
    // read sees it. The FakeSources must therefore outlive the device, which the tests ensure by
    // declaring it first.
    const FakeSources& m_sources;
};

// Takes the file name from the class's own constant, so the tests look at the same file the device
// uses, even if that name changes.
QString cachedFile(const QString& folder)
{
    return folder + "/" + LdSystemDevice::kCachedFileName;
}

// An absent or unreadable file gives the same empty result as an empty file, so a comparison with
// expected content fails in each of these cases.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates, so old content is gone before the new bytes arrive. A short write counts as
// failure, and the file is closed when the local QFile goes out of scope.
bool writeAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Accepts the 36-character form with hyphens and no braces. QUuid::toString() gives 38 characters
// with braces by default, which the length check turns down, and the isNull() test turns down both
// malformed text and the all-zero UUID.
bool isBareUuid(const QString& text)
{
    return text.size() == 36 && !text.contains('{') && !QUuid::fromString(text).isNull();
}

// One run of the probe program; its "key=value" lines.
QMap<QString, QString> runProbe(const LdTestHome& home, const QMap<QString, QString>& extra = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        // An empty value means the variable is removed, not set to empty text. The language tests
        // depend on this to hide settings inherited from the developer's own session.
        if (it.value().isEmpty())
            environment.remove(it.key());
        else
            environment.insert(it.key(), it.value());
    }
    // Set after the extra entries, so a caller cannot accidentally point the probe away from the
    // test home and into the real user's data.
    environment.insert("XDG_DATA_HOME", home.dataHome());
    environment.insert("XDG_CONFIG_HOME", home.configHome());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LD_DEVICE_PROBE), QStringList());
    QMap<QString, QString> values;
    // A probe that fails to start, runs longer than 60 seconds or exits with a nonzero code gives
    // an empty map. Callers check for that first, so a launch failure is not mistaken for a wrong
    // value.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return values;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        // Splits at the first equals sign, so a value may itself contain one. Lines without a key,
        // such as the empty piece after the last newline, are skipped.
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}
} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class TestSystemDevice : public QObject
{
    Q_OBJECT
private slots:
    void firstRunCreatesIdFile();
    void laterObjectReusesId();
    void damagedFileIsReplaced_data();
    void damagedFileIsReplaced();
    void objectWithoutDidGetsOneAdded();
    void unusableDidIsReplaced_data();
    void unusableDidIsReplaced();
    void unusableFolderGivesEmptyId();
    void idFileAcrossProcesses();
    void didPrefersUsableMachineUuid();
    void unusableMachineUuidFallsBackToLocalId_data();
    void unusableMachineUuidFallsBackToLocalId();
    void eventUuidCountsFromOne();
    void eventUuidsDistinctAcrossThreads();
    void concurrentFirstCallsAgree();
    void textsAreCachedOnlyWhenNonEmpty();
    void hardwareTexts();
    void missingSourcesGiveEmptyValues();
    void oneLanguageForUiAndTracking_data();
    void oneLanguageForUiAndTracking();
};

void TestSystemDevice::firstRunCreatesIdFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeSources sources;
    LdSystemDevice device(dir.path(), std::make_unique<FakePlatform>(sources));
    const QString guid = device.getLocalGuid();
    QVERIFY2(isBareUuid(guid), qPrintable(guid));
    // On the run that creates the id, the login id is the same value; laterObjectReusesId shows
    // that they differ once the id comes from the file.
    QCOMPARE(guid, device.getLoginId());
    QCOMPARE(readAll(cachedFile(dir.path())), QByteArray("{\"did\":\"") + guid.toUtf8() + "\"}");
}

void TestSystemDevice::laterObjectReusesId()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeSources sources;
    QString first;
    {
        LdSystemDevice device(dir.path(), std::make_unique<FakePlatform>(sources));
        first = device.getLocalGuid();
    }
    // Kept to show that reading a good file leaves its content unchanged.
    const QByteArray before = readAll(cachedFile(dir.path()));
    LdSystemDevice again(dir.path(), std::make_unique<FakePlatform>(sources));
    QCOMPARE(again.getLocalGuid(), first);
    QVERIFY(again.getLoginId() != first);
    QCOMPARE(readAll(cachedFile(dir.path())), before);
}

void TestSystemDevice::damagedFileIsReplaced_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not json") << QByteArray("did=123");
    QTest::newRow("truncated") << QByteArray("{\"did\":\"4c4c");
    QTest::newRow("array") << QByteArray("[\"did\"]");
    QTest::newRow("whitespace") << QByteArray("  \n");
    // Well-formed JSON with a text did, but 100 KiB long. It must be replaced like the broken
    // rows, so size alone is enough to reject a file.
    QTest::newRow("oversized") << QByteArray("{\"did\":\"") + QByteArray(100 * 1024, 'a') + "\"}";
}

void TestSystemDevice::damagedFileIsReplaced()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeAll(cachedFile(dir.path()), content));
    FakeSources sources;
    LdSystemDevice device(dir.path(), std::make_unique<FakePlatform>(sources));
    const QString guid = device.getLocalGuid();
    QVERIFY(isBareUuid(guid));
    QCOMPARE(guid, device.getLoginId());
    // Comparing the whole content also catches leftovers: after the oversized row, a rewrite that
    // did not shorten the file would leave a long tail of old bytes.
    QCOMPARE(readAll(cachedFile(dir.path())), QByteArray("{\"did\":\"") + guid.toUtf8() + "\"}");
}

void TestSystemDevice::objectWithoutDidGetsOneAdded()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Valid JSON with loose spacing and trailing blanks, so the file has to be parsed and
    // rewritten as a whole; appending a did to the old text would not pass.
    QVERIFY(writeAll(cachedFile(dir.path()), "{ \"other\" : 7 }                              "));
    FakeSources sources;
    LdSystemDevice device(dir.path(), std::make_unique<FakePlatform>(sources));
    const QString guid = device.getLocalGuid();
    QVERIFY(isBareUuid(guid));
    const QByteArray written = readAll(cachedFile(dir.path()));
    // Exactly one compact object, the old key kept.
    const QJsonDocument document = QJsonDocument::fromJson(written);
    QVERIFY(document.isObject());
    // Serialising the parsed object again must give the stored bytes, which rules out surviving
    // spaces. A second object after the first would already have failed to parse.
    QCOMPARE(QJsonDocument(document.object()).toJson(QJsonDocument::Compact), written);
    QCOMPARE(document.object().value("did").toString(), guid);
    QCOMPARE(document.object().value("other").toInt(), 7);
}

// In each row the object itself is sound and just the did is of the wrong type or empty. The other
// key must survive, unlike in damagedFileIsReplaced, where the whole content is dropped.
void TestSystemDevice::unusableDidIsReplaced_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("number") << QByteArray("{\"did\":12345,\"other\":7}");
    QTest::newRow("empty text") << QByteArray("{\"did\":\"\",\"other\":7}");
    QTest::newRow("null") << QByteArray("{\"did\":null,\"other\":7}");
    QTest::newRow("object") << QByteArray("{\"did\":{},\"other\":7}");
}

void TestSystemDevice::unusableDidIsReplaced()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeAll(cachedFile(dir.path()), content));
    FakeSources sources;
    LdSystemDevice device(dir.path(), std::make_unique<FakePlatform>(sources));
    const QString guid = device.getLocalGuid();
    QVERIFY(isBareUuid(guid));
    const QJsonDocument document = QJsonDocument::fromJson(readAll(cachedFile(dir.path())));
    QCOMPARE(document.object().value("did").toString(), guid);
    QCOMPARE(document.object().value("other").toInt(), 7);

    // A second device must accept the replacement, which shows that the new did was stored in a
    // usable form and is not made afresh on each start.
    LdSystemDevice again(dir.path(), std::make_unique<FakePlatform>(sources));
    QCOMPARE(again.getLocalGuid(), guid);
}

void TestSystemDevice::unusableFolderGivesEmptyId()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A file where the folder should be.
    QVERIFY(writeAll(dir.path() + "/blocked", "x"));
    FakeSources sources;
    // No folder can be created below a regular file, so the id cannot be saved. The result must be
    // empty instead of an id that would differ on the next start. The machine UUID is empty too,
    // so getDid() has nothing to fall back on.
    LdSystemDevice device(dir.path() + "/blocked/cache", std::make_unique<FakePlatform>(sources));
    QCOMPARE(device.getLocalGuid(), QString());
    QCOMPARE(device.getDid(), QString());
}

void TestSystemDevice::idFileAcrossProcesses()
{
    LdTestHome home;
    QVERIFY(home.isValid());
    const QMap<QString, QString> first = runProbe(home);
    QVERIFY2(!first.isEmpty(), "probe did not run");
    const QString folder = first.value("folder");
    // Confirms that the probe works inside the test home before the test overwrites a file there.
    // The added slash stops a sibling folder with the same prefix from matching.
    QVERIFY2(folder.startsWith(home.dataHome() + "/"), qPrintable(folder));
    QVERIFY(isBareUuid(first.value("guid")));
    QCOMPARE(first.value("guid"), first.value("login"));
    QCOMPARE(readAll(cachedFile(folder)), QByteArray("{\"did\":\"") + first.value("guid").toUtf8() + "\"}");

    const QMap<QString, QString> second = runProbe(home);
    QCOMPARE(second.value("guid"), first.value("guid"));
    QVERIFY(second.value("login") != first.value("login"));

    // The hex escape ends before the letter g, which is not a hex digit, so the file starts with
    // one control byte. The third run must then behave like a first run: a new id, equal to the
    // login id.
    QVERIFY(writeAll(cachedFile(folder), "\x01garbage"));
    const QMap<QString, QString> third = runProbe(home);
    QVERIFY(isBareUuid(third.value("guid")));
    QVERIFY(third.value("guid") != first.value("guid"));
    QCOMPARE(third.value("guid"), third.value("login"));
    QCOMPARE(readAll(cachedFile(folder)), QByteArray("{\"did\":\"") + third.value("guid").toUtf8() + "\"}");
}

void TestSystemDevice::didPrefersUsableMachineUuid()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeSources sources;
    sources.uuid = "4C4C4544-0051-3610-8052-B4C04F4A3732";
    LdSystemDevice device(dir.path(), std::make_unique<FakePlatform>(sources));
    QCOMPARE(device.getDid(), sources.uuid);
    QCOMPARE(device.getWinuuid(), sources.uuid);
    // The local id stays separate from the machine UUID even while getDid() reports the latter.
    QVERIFY(device.getLocalGuid() != sources.uuid);
    // The count is taken after both getters have run once. How many reads that took is left open;
    // what matters is that repeating the calls adds none, because a usable UUID is kept.
    const int reads = sources.uuidReads.load();
    QCOMPARE(device.getDid(), sources.uuid);
    QCOMPARE(device.getWinuuid(), sources.uuid);
    QCOMPARE(sources.uuidReads.load(), reads);
}

void TestSystemDevice::unusableMachineUuidFallsBackToLocalId_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::newRow("letter F only") << "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF";
    QTest::newRow("zero only") << "00000000-0000-0000-0000-000000000000";
    QTest::newRow("unreadable") << "";
}

void TestSystemDevice::unusableMachineUuidFallsBackToLocalId()
{
    QFETCH(QString, uuid);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeSources sources;
    sources.uuid = uuid;
    LdSystemDevice device(dir.path(), std::make_unique<FakePlatform>(sources));
    // Asked first, so the local id already exists when getDid() has to fall back to it.
    const QString guid = device.getLocalGuid();
    QVERIFY(!guid.isEmpty());
    QCOMPARE(device.getDid(), guid);
    QCOMPARE(device.getWinuuid(), QString());
    // An unusable UUID is not kept: the next call asks again.
    const int reads = sources.uuidReads.load();
    QCOMPARE(device.getWinuuid(), QString());
    QCOMPARE(sources.uuidReads.load(), reads + 1);
    QCOMPARE(device.getDid(), guid);
    // Still one read more than before: getDid() keeps its fallback answer and does not ask for the
    // UUID again, whereas getWinuuid() asked anew. The did therefore stays the same for this
    // object's lifetime.
    QCOMPARE(sources.uuidReads.load(), reads + 1);
}

void TestSystemDevice::eventUuidCountsFromOne()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeSources sources;
    LdSystemDevice device(dir.path(), std::make_unique<FakePlatform>(sources));
    const QString login = device.getLoginId();
    QVERIFY(isBareUuid(login));
    // The event id is the login id followed directly by a counter, with no separator. Asking for
    // it must not alter the login id itself.
    QCOMPARE(device.getEventUuid(), login + "1");
    QCOMPARE(device.getEventUuid(), login + "2");
    QCOMPARE(device.getLoginId(), login);
}

void TestSystemDevice::eventUuidsDistinctAcrossThreads()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeSources sources;
    LdSystemDevice device(dir.path(), std::make_unique<FakePlatform>(sources));
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    // Sized before the threads start, so each thread appends to its own list and neither a lock
    // nor a reallocation comes into play.
    std::vector<QStringList> results(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while earlier threads run;
        // the rest is shared by reference. Each thread waits until all eight have arrived, so that
        // their calls overlap as much as possible.
        threads.emplace_back([&, t]() {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int i = 0; i < kPerThread; ++i)
                results[size_t(t)].append(device.getEventUuid());
        });
    }
    // Joined before any check, because a failing QVERIFY returns from the function, and destroying
    // a thread that is still joinable ends the program.
    for (std::thread& thread : threads)
        thread.join();

    const QString login = device.getLoginId();
    QSet<QString> seen;
    QSet<int> numbers;
    for (const QStringList& list : results) {
        for (const QString& id : list) {
            QVERIFY(id.startsWith(login));
            seen.insert(id);
            numbers.insert(id.mid(login.size()).toInt());
        }
    }
    // 8 threads times 500 calls give 4000 ids. Both the full texts and the numbers after the login
    // id must be 4000 different values, so two threads that got the same count would shrink the
    // sets. Finding 1 and 4000 shows that the count begins at one and reaches the number of calls.
    QCOMPARE(seen.size(), kThreads * kPerThread);
    QCOMPARE(numbers.size(), kThreads * kPerThread);
    QVERIFY(numbers.contains(1));
    QVERIFY(numbers.contains(kThreads * kPerThread));
}

void TestSystemDevice::concurrentFirstCallsAgree()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeSources sources;
    // The machine UUID is left empty on purpose, so getDid() has to create the local id and its
    // file while eight threads race for it.
    sources.serial = "WD-WX1234";
    LdSystemDevice device(dir.path(), std::make_unique<FakePlatform>(sources));
    constexpr int kThreads = 8;
    std::vector<QString> dids(kThreads);
    std::vector<QString> logins(kThreads);
    std::vector<QString> serials(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            dids[size_t(t)] = device.getDid();
            logins[size_t(t)] = device.getLoginId();
            serials[size_t(t)] = device.winSerial();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        QCOMPARE(dids[size_t(t)], dids[0]);
        QCOMPARE(logins[size_t(t)], logins[0]);
        QCOMPARE(serials[size_t(t)], QString("WD-WX1234"));
    }
    // The id agreed on by the threads must also be the one in the file; otherwise the next start
    // would report a different device.
    QCOMPARE(dids[0], device.getLocalGuid());
    QCOMPARE(readAll(cachedFile(dir.path())), QByteArray("{\"did\":\"") + dids[0].toUtf8() + "\"}");
}

void TestSystemDevice::textsAreCachedOnlyWhenNonEmpty()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeSources sources;
    LdSystemDevice device(dir.path(), std::make_unique<FakePlatform>(sources));
    QCOMPARE(device.winSerial(), QString());
    QCOMPARE(device.winSerial(), QString());
    // Two calls, two reads: an empty answer is not kept, so a source that becomes readable later
    // can still be picked up.
    QCOMPARE(sources.serialReads.load(), 2);

    // Surrounding blanks, the newline and the final dot are expected to be stripped. This third
    // read gives a non-empty text, which is kept, so the later change goes unseen and the count
    // stays at 3.
    sources.serial = "  S3Z9NB0K123.  \n";
    QCOMPARE(device.winSerial(), QString("S3Z9NB0K123"));
    sources.serial = "CHANGED";
    QCOMPARE(device.winSerial(), QString("S3Z9NB0K123"));
    QCOMPARE(sources.serialReads.load(), 3);
}

void TestSystemDevice::hardwareTexts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeSources sources;
    sources.cpu = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
    sources.cores = 6;
    sources.memoryKiB = 16318412;
    sources.diskBytes = 512110190592ull;
    sources.bios = "07/14/2021";
    sources.bootTime = 1700000123;
    sources.os = "Linux 6.1.0";
    sources.languageId = 1028; // Chinese (Taiwan)
    LdSystemDevice device(dir.path(), std::make_unique<FakePlatform>(sources));
    // All spaces are removed from the model name. The hardware part then ends before "CPU@" and
    // the clock part starts after the at sign.
    QCOMPARE(device.getCpuName(), QString("Intel(R)Core(TM)i7-8700CPU@3.20GHz"));
    QCOMPARE(device.getCpuHardware(), QString("Intel(R)Core(TM)i7-8700"));
    QCOMPARE(device.getCpuGhz(), QString("3.20GHz"));
    // The three processor getters share one read of the model name.
    QCOMPARE(sources.cpuReads.load(), 1);
    QCOMPARE(device.getCpuCoreCount(), 6);
    QCOMPARE(device.getRam(), QString("16318412"));
    // Disk size is given in whole MiB: 512110190592 / 1048576 is about 488386.3, and the fraction
    // is dropped. Memory, in contrast, is passed on in KiB unchanged.
    QCOMPARE(device.getRom(), QString("488386"));
    QCOMPARE(device.getBiosReleaseDate(), QString("07/14/2021"));
    QCOMPARE(device.getLastBootTime(), QString("1700000123"));
    QCOMPARE(device.getOsVersion(), QString("Linux 6.1.0"));
    QCOMPARE(device.getLanguage(), QString("zh-Hant"));
    // The real time zone of the test machine is used, so just the shape is checked. The plus sign
    // is fixed text: an offset is either two digits, as in GMT+08:00, or a minus with its digits
    // after the plus, as in GMT+-5:00. Minutes read as 00.
    QVERIFY(QRegularExpression("^GMT\\+(\\d\\d|-\\d+):00$").match(device.getTimeZone()).hasMatch());
    QVERIFY(!device.getDeviceName().isEmpty());
    // No GUI application here: no screen to measure.
    QCOMPARE(device.getScreenWidth(), 0);
    QCOMPARE(device.getScreenHeight(), 0);
}

void TestSystemDevice::missingSourcesGiveEmptyValues()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeSources sources;
    LdSystemDevice device(dir.path(), std::make_unique<FakePlatform>(sources));
    QCOMPARE(device.getCpuName(), QString());
    QCOMPARE(device.getCpuHardware(), QString());
    QCOMPARE(device.getCpuGhz(), QString());
    // The core count is a number and stays 0, while a memory size, disk size or boot time of 0
    // turns into empty text, so a missing value is not reported as a real zero.
    QCOMPARE(device.getCpuCoreCount(), 0);
    QCOMPARE(device.getRam(), QString());
    QCOMPARE(device.getRom(), QString());
    QCOMPARE(device.getBiosReleaseDate(), QString());
    QCOMPARE(device.getLastBootTime(), QString());
    QCOMPARE(device.getOsVersion(), QString());
    // A language without an id reads as its number, as an unlisted id does.
    QCOMPARE(device.getLanguage(), QString("0"));
}

void TestSystemDevice::oneLanguageForUiAndTracking_data()
{
    QTest::addColumn<QString>("language"); // LANGUAGE; empty: unset
    QTest::addColumn<QString>("all");      // LC_ALL
    QTest::addColumn<QString>("lang");     // LANG
    QTest::addColumn<QString>("ui");
    QTest::addColumn<QString>("tracking");
    QTest::newRow("LANGUAGE before LANG") << "fr_CA"
                                          << ""
                                          << "en_US.UTF-8"
                                          << "fr"
                                          << "fr";
    QTest::newRow("LANGUAGE list, first entry") << "de_AT:en"
                                                << ""
                                                << "ja_JP.UTF-8"
                                                << "de"
                                                << "de";
    // The one row where the two results differ. The interface has no match for zh_CN and uses
    // English, not the French from LANG, because LANGUAGE has already decided; tracking still
    // reports the language that was asked for.
    QTest::newRow("LANGUAGE unsupported in the UI") << "zh_CN"
                                                    << ""
                                                    << "fr_FR.UTF-8"
                                                    << "en"
                                                    << "zh-Hans";
    QTest::newRow("LANG alone") << ""
                                << ""
                                << "ko_KR.UTF-8"
                                << "ko"
                                << "ko";
    QTest::newRow("LC_ALL before LANG") << ""
                                        << "es_ES.UTF-8"
                                        << "en_GB.UTF-8"
                                        << "es"
                                        << "es";
    // The C locale names no language, and both results are then English.
    QTest::newRow("C") << ""
                       << ""
                       << "C"
                       << "en"
                       << "en";
}

void TestSystemDevice::oneLanguageForUiAndTracking()
{
    QFETCH(QString, language);
    QFETCH(QString, all);
    QFETCH(QString, lang);
    QFETCH(QString, ui);
    QFETCH(QString, tracking);
    LdTestHome home;
    QVERIFY(home.isValid());
    const QMap<QString, QString> values =
        runProbe(home, {{"LANGUAGE", language}, {"LC_ALL", all}, {"LC_MESSAGES", QString()}, {"LANG", lang}});
    QVERIFY2(!values.isEmpty(), "probe did not run");
    QCOMPARE(values.value("tracking"), tracking);
    QCOMPARE(values.value("ui"), ui);
}

// Creates a QCoreApplication without GUI support, so the tests run without a display; the zero
// screen sizes in hardwareTexts depend on this.
QTEST_GUILESS_MAIN(TestSystemDevice)
#include "tst_systemdevice.moc"
