// An install killed with SIGKILL at random moments (in its check, its download, its move) and
// started again completes, on each route: afterwards every file of the version lies in the install
// folder with its MD5, the version is committed and no staging folder is left.
#include "File/LdFilePreference.h"
#include "LdTestNginx.h"
#include "LdTestPublisherCdn.h"
#include "LdTestWait.h"
#include "Utils/LdMd5.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {
constexpr int kWaitMs = 120000;

// The install program, run once and watched through its lines.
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

    void start(const QStringList& args) { m_process.start(QStringLiteral(LD_GAMEE2E_INSTALL_CHILD), args); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    QStringList phases() const { return m_phases; }
    bool saidFinished() const { return m_bFinished; }
    QProcess& process() { return m_process; }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    void readLines()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("phase "))
                m_phases << QString::fromUtf8(line.mid(6));
            else if (line == "finished")
                m_bFinished = true;
        }
    }

    QProcess m_process;
    QStringList m_phases;
    bool m_bFinished = false;
};

// Bytes below folder, all files.
qint64 bytesUnder(const QString& folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

QByteArray md5OfFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? LdMd5::hashHex(file.readAll()) : QByteArray();
}

// Every file below folder, relative, sorted.
QStringList filesUnder(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << "/" + QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}
} // namespace

class TestGameKillResume : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void killedInstallResumes_data();
    void killedInstallResumes();
};

void TestGameKillResume::initTestCase()
{
    if (!LdTestNginx::isAvailable())
        QSKIP("nginx is not installed (scripts/setup.sh installs it)");
}

void TestGameKillResume::killedInstallResumes_data()
{
    QTest::addColumn<QString>("route");
    QTest::newRow("chunk") << "chunk";
    QTest::newRow("whole file") << "whole";
}

void TestGameKillResume::killedInstallResumes()
{
    QFETCH(QString, route);
    quint32 seed = QRandomGenerator::system()->generate();
    if (qEnvironmentVariableIsSet("LD_TEST_SEED"))
        seed = quint32(qEnvironmentVariableIntValue("LD_TEST_SEED"));
    qInfo("seed %u (LD_TEST_SEED=%u repeats this run)", seed, seed);
    QRandomGenerator random(seed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Every answer comes slowly enough that a download is still running when its kill comes (the
    // chunk route asks for up to eight chunks at once, the whole-file route for up to four files).
    LdTestNginx nginx(dir.path() + "/cdn");
    nginx.setRateLimit(route == "chunk" ? 16 * 1024 : 96 * 1024);
    QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));
    LdTestPublisherCdn cdn(dir.path() + "/cdn");
    LdTestPublisherCdn::Switches switches;
    switches.chunkDownload = route == "chunk";
    QString error;
    QVERIFY2(cdn.write(nginx.url("/"), switches, &error), qPrintable(error));
    const LdTestRelease& release = cdn.v1;

    const QString root = dir.path() + "/work";
    const QString install = root + "/install";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", dir.path() + "/home/data");
    environment.insert("XDG_CONFIG_HOME", dir.path() + "/home/config");
    environment.insert("XDG_RUNTIME_DIR", dir.path() + "/home/run");
    QVERIFY(QDir().mkpath(dir.path() + "/home/run"));
    QFile::setPermissions(dir.path() + "/home/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QStringList args{route, nginx.url("/" + LdTestPublisherCdn::indexPath()), release.version, root};
    const qint64 total = release.totalSize;

    // Each round kills the install at one moment: in the middle of its download, during its check,
    // and as its move begins.
    const QStringList moments{"download", "check", "move"};
    int kills = 0;
    bool finishedEarly = false;
    QElapsedTimer clock;
    clock.start();
    for (const QString& moment : moments) {
        Child child(environment);
        child.start(args);
        QVERIFY2(child.process().waitForStarted(10000), qPrintable(child.process().errorString()));
        const QString staged = install + "/launcherDownload";
        const QString chunks = install + "/launcherDownloadChunk";
        const qint64 target = total * (10 + random.bounded(50)) / 100;
        ldWaitUntil(
            [&] {
                if (!child.running() || !child.phases().contains(moment))
                    return !child.running();
                return moment != "download" || bytesUnder(staged) + bytesUnder(chunks) >= target;
            },
            kWaitMs);
        if (!child.running()) {
            // Nothing was left to do at that moment: the install is complete.
            QCOMPARE(child.process().exitCode(), 0);
            finishedEarly = true;
            qInfo("round %s: the install ended before the kill", qPrintable(moment));
            break;
        }
        // The download is killed as its bytes reach the target; the other steps anywhere in their
        // next few milliseconds.
        const int delayMs = moment == "download" ? 0 : int(random.bounded(30));
        QElapsedTimer delay;
        delay.start();
        ldWaitUntil([&] { return !child.running() || delay.elapsed() >= delayMs; }, delayMs + 1000);
        if (!child.running()) {
            QCOMPARE(child.process().exitCode(), 0);
            finishedEarly = true;
            qInfo("round %s: the install ended before the kill", qPrintable(moment));
            break;
        }
        child.process().kill();
        QVERIFY(child.process().waitForFinished(10000));
        QCOMPARE(child.process().exitStatus(), QProcess::CrashExit);
        ++kills;
        qInfo("killed in %s (+%d ms) after phases %s, %lld ms in", qPrintable(moment), delayMs,
              qPrintable(child.phases().join(",")), static_cast<long long>(clock.elapsed()));
    }
    QVERIFY(kills >= 1);

    // Run again to its end.
    {
        Child last(environment);
        last.start(args);
        QVERIFY2(last.process().waitForStarted(10000), qPrintable(last.process().errorString()));
        QVERIFY(ldWaitUntil([&] { return !last.running(); }, kWaitMs));
        QCOMPARE(last.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(last.process().exitCode() == 0, qPrintable(last.errors()));
        QVERIFY(last.saidFinished());
    }
    qInfo("%d kills%s, all runs %lld ms", kills, finishedEarly ? " (one run ended first)" : "",
          static_cast<long long>(clock.elapsed()));

    // Every file of the version with its MD5, nothing else, nothing staged.
    QStringList expected;
    for (const LdTestReleaseFile& file : release.files) {
        expected << file.dest;
        QCOMPARE(QFileInfo(install + file.dest).size(), file.size);
        QCOMPARE(QString::fromLatin1(md5OfFile(install + file.dest)), release.md5ByDest.value(file.dest));
    }
    expected.sort();
    QCOMPARE(filesUnder(install), expected);
    LdFilePreference preference(root + "/cache");
    QString committed;
    QCOMPARE(preference.read("currentVersion", committed), 0);
    QCOMPARE(committed, release.version);
}

QTEST_GUILESS_MAIN(TestGameKillResume)
#include "tst_gamekillresume.moc"
