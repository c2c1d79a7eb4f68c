// An install killed with SIGKILL at a random moment of its download and started again completes,
// and fetches again at most the chunks that were in flight when it died.
#include "ChunkE2eChecks.h"
#include "ChunkE2eDriver.h"
#include "LdTestNginx.h"
#include "LdTestRelease.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace ChunkE2e;

namespace {
constexpr qint64 kMiB = 1024 * 1024;
constexpr int kWaitMs = 120000;

// The install program, run once and watched through its progress lines.
class Child
{
public:
    explicit Child(const QProcessEnvironment& environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    void start(const QStringList& args) { m_process.start(QStringLiteral(LD_CHUNKE2E_INSTALL_CHILD), args); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    quint64 done() const { return m_llDone; }
    quint64 total() const { return m_llTotal; }
    bool saidFinished() const { return m_bFinished; }
    QStringList retries() const { return m_retries; }
    QProcess& process() { return m_process; }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    void readLines()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 3 && parts.at(0) == "progress") {
                m_llDone = parts.at(1).toULongLong();
                m_llTotal = parts.at(2).toULongLong();
            } else if (line.startsWith("retry ")) {
                m_retries << QString::fromUtf8(line.mid(6));
            } else if (line == "finished") {
                m_bFinished = true;
            }
        }
    }

    QProcess m_process;
    quint64 m_llDone = 0;
    quint64 m_llTotal = 0;
    bool m_bFinished = false;
    QStringList m_retries;
};

QList<LdTestReleaseFile> killLayout(qint64 chunk)
{
    return {
        {"/Data/a.pak", 3 * chunk, 1, {}},      {"/Data/b.pak", 3 * chunk + chunk / 2, 2, {}},
        {"/Data/c.pak", 2 * chunk + 1, 3, {}},  {"/Data/d.pak", 4 * chunk - 1, 4, {}},
        {"/Data/e.pak", chunk, 5, {}},          {"/Data/f.pak", 2 * chunk + chunk / 4, 6, {}},
        {"/Media/intro.bin", 3 * chunk, 7, {}}, {"/Media/outro.bin", chunk / 2 + 77, 8, {}},
        {"/Config/settings.ini", 4000, 9, {}},  {"/Config/empty.ini", 0, 10, {}},
        {"/game.bin", 2 * chunk + 3, 11, {}},
    };
}

// Files of one chunk each, over a few folders: each is stored whole in the staging folder and
// recorded only once a batch of them has been synced, so many may lie there unrecorded at the kill.
QList<LdTestReleaseFile> smallFilesLayout(QRandomGenerator& random)
{
    QList<LdTestReleaseFile> files;
    for (int i = 0; i < 60; ++i) {
        const QString dest = QStringLiteral("/Data/set%1/f%2.bin").arg(i % 4).arg(i);
        files.append({dest, 4096 + qint64(random.bounded(28 * 1024)), quint32(100 + i), {}});
    }
    return files;
}
} // namespace

class TestChunkE2eResume : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void killedInstallResumes_data();
    void killedInstallResumes();
};

void TestChunkE2eResume::initTestCase()
{
    if (!LdTestNginx::isAvailable())
        QSKIP("nginx is not installed (scripts/setup.sh installs it)");
}

void TestChunkE2eResume::killedInstallResumes_data()
{
    QTest::addColumn<bool>("smallFiles");
    QTest::newRow("files of several chunks") << false;
    QTest::newRow("files of one chunk") << true;
}

void TestChunkE2eResume::killedInstallResumes()
{
    QFETCH(bool, smallFiles);
    quint32 seed = QRandomGenerator::system()->generate();
    if (qEnvironmentVariableIsSet("LD_TEST_SEED"))
        seed = quint32(qEnvironmentVariableIntValue("LD_TEST_SEED"));
    qInfo("seed %u (LD_TEST_SEED=%u repeats this run)", seed, seed);
    QRandomGenerator random(seed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LdTestRelease release;
    release.root = dir.path() + "/cdn";
    release.version = "3.1.0";
    release.chunkSize = kMiB;
    release.files = smallFiles ? smallFilesLayout(random) : killLayout(release.chunkSize);
    QString error;
    QVERIFY2(release.write(&error), qPrintable(error));

    // The first run's CDN answers each request in parts, one at each of nginx's one-second marks,
    // so that requests stay in flight for a while and the kill finds them there. The second run
    // gets another CDN address without a limit, as a new start of the launcher may.
    LdTestNginx slowCdn(release.root);
    slowCdn.setRateLimit(smallFiles ? 8 * 1024 : release.chunkSize / 2);
    QVERIFY2(slowCdn.start(), qPrintable(slowCdn.errorText()));
    LdTestNginx fastCdn(release.root);
    QVERIFY2(fastCdn.start(), qPrintable(fastCdn.errorText()));

    Layout layout;
    layout.root = dir.path() + "/work";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", dir.path() + "/home/data");
    environment.insert("XDG_CONFIG_HOME", dir.path() + "/home/config");
    const auto argsFor = [&](const LdTestNginx& cdn) {
        return QStringList{cdn.url("/"), release.version, release.chunkJsonMd5, layout.root};
    };

    // A moment after 10 % to 55 % of the set have come in, anywhere in the second after a
    // chunk has completed.
    const quint64 target = quint64(release.totalSize) * (10 + random.bounded(46)) / 100;
    const int delayMs = int(random.bounded(1000));
    QElapsedTimer clock;
    clock.start();
    {
        Child first(environment);
        first.start(argsFor(slowCdn));
        QVERIFY2(first.process().waitForStarted(10000), qPrintable(first.process().errorString()));
        ldWaitUntil([&] { return !first.running() || first.done() >= target; }, kWaitMs);
        QVERIFY2(first.running(), qPrintable("the install ended before the kill: " + first.errors()));
        QVERIFY2(first.done() >= target, "no progress to the kill moment in time");
        QElapsedTimer delay;
        delay.start();
        ldWaitUntil([&] { return !first.running() || delay.elapsed() >= delayMs; }, delayMs + 1000);
        QVERIFY2(first.running(), "the install ended before the kill");
        first.process().kill();
        QVERIFY(first.process().waitForFinished(10000));
        QCOMPARE(first.process().exitStatus(), QProcess::CrashExit);
        QCOMPARE(first.retries(), QStringList());
        qInfo("killed at %llu of %llu bytes (+%d ms), after %lld ms", first.done(), first.total(), delayMs,
              static_cast<long long>(clock.elapsed()));
    }
    const QJsonObject killedState = readJson(layout.mainState());
    QCOMPARE(killedState.value("downloadVer").toString(), release.version);
    QCOMPARE(killedState.value("downloadStatus").toString(), QString("downloading"));
    QVERIFY(!wrongFiles(release, layout.staging()).isEmpty());

    {
        Child second(environment);
        second.start(argsFor(fastCdn));
        QVERIFY2(second.process().waitForStarted(10000), qPrintable(second.process().errorString()));
        QVERIFY(ldWaitUntil([&] { return !second.running(); }, kWaitMs));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.process().exitCode() == 0, qPrintable(second.errors()));
        QVERIFY(second.saidFinished());
        QCOMPARE(second.retries(), QStringList());
    }
    qInfo("both runs: %lld ms", static_cast<long long>(clock.elapsed()));

    QCOMPARE(wrongFiles(release, layout.staging()), QStringList());
    QVERIFY2(!QFileInfo::exists(layout.chunks()), "the chunk folder is left behind");
    const QJsonObject mainState = readJson(layout.mainState());
    QCOMPARE(mainState.value("downloadVer").toString(), release.version);
    QCOMPARE(mainState.value("downloadStatus").toString(), QString("finished"));
    QCOMPARE(readJson(layout.stagingState()).value("version").toString(), release.version);
    QStringList staged = destsOf(release);
    staged << "/" + QString::fromLatin1(LdChunkDownloadJob::kDestStateFileName);
    staged.sort();
    QCOMPARE(filesUnder(layout.staging()), staged);

    // Chunks fetched again: those in flight at the kill (at most the job's limit of requests in
    // flight), and in each run the one request of the CDN test cut off at the end of the
    // measurement (each run knows one CDN). A chunk whose request had been under way for a while
    // is asked for only from where the kept bytes end.
    const int runs = 2;
    const int cdns = 1;
    const int mayRepeat = LdChunkDownloadJob::kMaxRunningChunks + runs * cdns;
    const QHash<QString, qint64> chunks = chunkRanges(release);
    const ServedSummary served = byWholeChunk(servedFiles({&slowCdn, &fastCdn}, release), chunks);
    qInfo("served %lld bytes for %lld, %d requests repeated", static_cast<long long>(served.bytes),
          static_cast<long long>(release.totalSize), served.repeated());
    QVERIFY(served.allPartialContent());
    QCOMPARE(served.keys(), keysOf(chunks));
    QVERIFY(served.repeated() <= mayRepeat);
    QVERIFY(served.bytes >= release.totalSize);
    QVERIFY(served.bytes <= release.totalSize + mayRepeat * largestOf(chunks));
}

QTEST_GUILESS_MAIN(TestChunkE2eResume)
#include "tst_chunke2eresume.moc"
