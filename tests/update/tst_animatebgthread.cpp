// Fetching the animated background from loopback endpoints: download, cached archive, tamper
// repair, endpoint rotation, bounds on wrong archives, abort, and unsafe archives.
#include "LdTestAnimateBg.h"
#include "LdTestEventSink.h"
#include "LdTestHttpServer.h"
#include "Thread/LdAnimateBgUpdateThread.h"
#include "Update/LdAnimateBgManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Relative, as the index gives it. The address requested is a CDN URL followed by this path.
const char kArchivePath[] = "bg/en.zip";

// False on a short write as well as on a failed open. QFile creates no missing directories, so
// tests that write into the background folder call mkpath first.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads the same as an empty one, so compare the result with bytes
// that are not empty.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The same size and seed give the same bytes on each run, so the MD5 of an archive built from them
// is repeatable. Random bytes also hardly compress, which keeps such an archive close to the size
// asked for.
QByteArray noise(int size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (int i = 0; i < size; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

// Every path below root with its size (links with their target), sorted.
QStringList snapshot(const QString& root, const QString& skipPrefix = QString())
{
    QStringList out;
    // Without FollowSymlinks the walk lists a link but does not enter it. Hidden and System also
    // bring in dot files and broken links, which a plain listing would miss.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // The slash keeps the match to whole names: skipping "animate_bg" drops "animate_bg/x" but
        // would keep "animate_bg2".
        if (!skipPrefix.isEmpty() && (relative == skipPrefix || relative.startsWith(skipPrefix + "/")))
            continue;
        const QFileInfo info(path);
        // Files are recorded by size, not content, so a rewrite of equal length goes unnoticed
        // here. Where that matters, the test reads the file too.
        out << relative +
                   (info.isSymLink() ? " -> " + info.symLinkTarget() : " " + QString::number(info.size()));
    }
    // The iterator promises no order, and two snapshots are compared as lists.
    out.sort();
    return out;
}

struct Outcome
{
    bool success = false;
    QString path;
    int frameRate = 0;
    int duration = 0;
};

// One update thread with its results, delivered to the test's thread as the manager gets them.
class Run
{
public:
    // The receiver object lives in the test's thread, so a signal emitted on the worker is queued
    // and the lambda runs only while the test's thread handles events. That is why m_outcomes
    // needs no lock. The manager is only borrowed and must outlive this object, so tests declare
    // their Scene before their Run.
    Run(const LdAnimateBgModel& model, LdAnimateBgManager* manager, int pauseUnitMs)
        : m_thread(new LdAnimateBgUpdateThread(model))
    {
        m_thread->setAnimateBgManager(manager);
        m_thread->setPauseUnitMs(pauseUnitMs);
        QObject::connect(m_thread.get(), &LdAnimateBgUpdateThread::downloadFinshed, &m_receiver,
                         [this](bool ok, const QString& path, int frameRate, int duration) {
                             m_outcomes.append({ok, path, frameRate, duration});
                         });
    }

    void start() { m_thread->start(); }
    LdAnimateBgUpdateThread* thread() const { return m_thread.get(); }

    // Waits for the end; true when exactly one result came and the thread has ended.
    bool waitForEnd(int ms = 60000)
    {
        // qWaitFor handles events while it waits, which is what lets the queued result arrive.
        if (!QTest::qWaitFor([this] { return !m_outcomes.isEmpty(); }, ms))
            return false;
        if (!m_thread->wait(10000))
            return false;
        // A second result sent just before the thread ended may still be queued. Delivering it now
        // makes the size 2 and the check below fail.
        QCoreApplication::processEvents();
        return m_outcomes.size() == 1;
    }
    // With no result yet this is a default Outcome, whose success is false. Check waitForEnd()
    // first, or a missing result looks like a reported failure.
    Outcome outcome() const { return m_outcomes.value(0); }

private:
    // Declared before the thread, so it is destroyed after it: signals sent while the thread is
    // being shut down still have a live receiver. Calls still queued for it are dropped when it
    // goes.
    QObject m_receiver;
    std::unique_ptr<LdAnimateBgUpdateThread> m_thread;
    QList<Outcome> m_outcomes;
};
} // namespace

// Most tests follow one pattern: build an archive from a recipe, take its MD5, serve the bytes
// under one or more endpoint paths, run one thread, then check the result, the requests the server
// counted and what is on disk. The request count is the main evidence, as it tells a cached answer
// from a download and a bounded retry from an endless one.
class TestAnimateBgThread : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests, which reuse the same endpoint names. A test that sets a fault clears it
    // again so that the next one does not meet it.
    LdTestHttpServer m_server;

    // A private background folder for each test. Members are destroyed in reverse order, so the
    // manager goes before the temporary directory is removed.
    struct Scene
    {
        QTemporaryDir dir;
        QString base;
        std::unique_ptr<LdAnimateBgManager> manager;

        Scene()
        {
            base = dir.path() + "/animate_bg";
            // Tests that put files into the folder themselves create it first and do not rely on
            // the manager for that.
            manager.reset(new LdAnimateBgManager(base));
        }
        QString folder(const QString& md5) const { return base + "/" + md5; }
        QString archive(const QString& md5) const { return base + "/" + md5 + ".zip"; }
    };

    // Frame rate and duration are copied from the recipe, so the record agrees with the archive
    // unless a test changes it afterwards. The order of the endpoints is the order in which they
    // are expected to be tried.
    LdAnimateBgModel model(const QString& md5, const QStringList& endpoints,
                           const LdTestAnimateBg& recipe) const
    {
        LdAnimateBgModel m;
        m.url = kArchivePath;
        m.md5 = md5;
        m.frameRate = recipe.frameRate;
        m.durationInSecond = recipe.durationInSecond;
        for (const QString& e : endpoints)
            m.cdnUrls << m_server.url("/" + e + "/");
        return m;
    }

    // Must match what the thread puts together from model(): "cdn1" gives "/cdn1/bg/en.zip".
    static QString servedPath(const QString& endpoint) { return "/" + endpoint + "/" + kArchivePath; }

private slots:
    // The server has to be listening before model() asks it for URLs. If this fails, Qt Test runs
    // none of the tests.
    void initTestCase() { QVERIFY(m_server.start()); }

    // Runs before each test and each data row, so request counts start at zero.
    void init() { m_server.clearRequests(); }

    void pausesGrowToFourThenStartAgain()
    {
        QList<int> steps;
        int counter = 0;
        // The last value is fed back in, so the counter is all the state there is: 0 gives 1, and
        // 4 goes back to 1, neither on to 5 nor down to 0.
        for (int i = 0; i < 10; ++i) {
            counter = LdAnimateBgUpdateThread::nextPauseSteps(counter);
            steps << counter;
        }
        QCOMPARE(steps, (QList<int>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2}));
    }

    void servedArchiveIsInstalled()
    {
        Scene scene;
        LdTestAnimateBg recipe;
        // 5 frames a second for 4 seconds makes 20 pictures, which is why home_20 is the one read
        // back below.
        recipe.frameRate = 5;
        recipe.durationInSecond = 4;
        const QByteArray zip = recipe.build();
        const QString md5 = LdTestAnimateBg::md5Hex(zip);
        m_server.addData(servedPath("cdn1"), zip);

        Run run(model(md5, {"cdn1"}, recipe), scene.manager.get(), 10);
        run.start();
        QVERIFY(run.waitForEnd());
        QVERIFY(run.outcome().success);
        QCOMPARE(run.outcome().path, scene.folder(md5));
        QCOMPARE(run.outcome().frameRate, 5);
        QCOMPARE(run.outcome().duration, 4);
        QCOMPARE(m_server.requestsFor(servedPath("cdn1")).size(), 1);
        QCOMPARE(m_server.requestCount(), 1);
        // The archive stays beside the unpacked folder, byte for byte. Later starts depend on it
        // to repair a damaged folder without a download.
        QCOMPARE(readBytes(scene.archive(md5)), zip);
        QVERIFY(scene.manager->checkAnimateFoldValid(scene.folder(md5), 5, 4, md5));
        QCOMPARE(readBytes(scene.folder(md5) + "/home_20.jpg"), LdTestAnimateBg::frameBytes(20));

        // Installed, its pictures pass their own checks.
        QCOMPARE(scene.manager->saveAnimateConfigFile(5, 4, md5), 0);
        // These checks take a picture's name without extension and no folder, so the configuration
        // naming this MD5 is saved first.
        QVERIFY(scene.manager->checkAnimateBgSignatureValid("home_20"));
        QVERIFY(scene.manager->checkAnimateBgSignatureValid("slogan"));
    }

    // Handlers, MD5 and unpack run on the worker: the thread ends while this thread takes no
    // events at all.
    void workNeedsNoMainLoop()
    {
        Scene scene;
        LdTestAnimateBg recipe;
        const QByteArray zip = recipe.build();
        const QString md5 = LdTestAnimateBg::md5Hex(zip);
        // The first endpoint is wrong on purpose, so the pause and the retry are also shown to
        // need nothing from this thread.
        m_server.addData(servedPath("cdn1"), zip + "wrong");
        m_server.addData(servedPath("cdn2"), zip);
        Run run(model(md5, {"cdn1", "cdn2"}, recipe), scene.manager.get(), 5);
        run.start();
        // QThread::wait() blocks without handling events, so the server must answer on its own as
        // well. The result stays queued until waitForEnd() below lets it in.
        QVERIFY(run.thread()->wait(120000));
        QVERIFY(run.waitForEnd());
        QVERIFY(run.outcome().success);
        QCOMPARE(m_server.requestCount(), 2);
    }

    void upperCaseIndexMd5Matches()
    {
        Scene scene;
        LdTestAnimateBg recipe;
        const QByteArray zip = recipe.build();
        // Only the record's MD5 is in capitals. The digest must be compared without regard to
        // case, while the folder keeps the spelling of the record, as the path check below shows.
        const QString md5 = LdTestAnimateBg::md5Hex(zip).toUpper();
        m_server.addData(servedPath("cdn1"), zip);
        Run run(model(md5, {"cdn1"}, recipe), scene.manager.get(), 10);
        run.start();
        QVERIFY(run.waitForEnd());
        QVERIFY(run.outcome().success);
        QCOMPARE(run.outcome().path, scene.folder(md5));
        QCOMPARE(m_server.requestCount(), 1);
    }

    void goodCacheNeedsNoRequest()
    {
        Scene scene;
        LdTestAnimateBg recipe;
        const QByteArray zip = recipe.build();
        const QString md5 = LdTestAnimateBg::md5Hex(zip);
        QVERIFY(QDir().mkpath(scene.base));
        // Both halves of a good cache are needed: the archive with the right MD5 and a folder that
        // passes its check. The next test damages the second half.
        QVERIFY(writeBytes(scene.archive(md5), zip));
        QVERIFY(recipe.writeFolder(scene.folder(md5)));

        // Created before the thread starts, so that no early event is missed.
        LdTestEventSink sink;
        Run run(model(md5, {"cdn1"}, recipe), scene.manager.get(), 10);
        run.start();
        QVERIFY(run.waitForEnd());
        QVERIFY(run.outcome().success);
        QCOMPARE(m_server.requestCount(), 0);
        QCOMPARE(sink.countOf(10087), 0);
    }

    void damagedFolderBesideGoodArchiveIsUnpackedAgain_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("frame missing") << "frame";
        QTest::newRow("signature file edited") << "signature";
        QTest::newRow("slogan replaced") << "slogan";
        QTest::newRow("folder gone") << "folder";
    }

    // The archive on disk is intact in each row, so the folder can be rebuilt from it. Success
    // with no request shows that the repair was local, and the event shows that the damage was
    // still reported.
    void damagedFolderBesideGoodArchiveIsUnpackedAgain()
    {
        QFETCH(QString, damage);
        Scene scene;
        LdTestAnimateBg recipe;
        recipe.frameRate = 10;
        recipe.durationInSecond = 6;
        const QByteArray zip = recipe.build();
        const QString md5 = LdTestAnimateBg::md5Hex(zip);
        QVERIFY(QDir().mkpath(scene.base));
        QVERIFY(writeBytes(scene.archive(md5), zip));
        QVERIFY(recipe.writeFolder(scene.folder(md5)));
        if (damage == "frame")
            QVERIFY(QFile::remove(scene.folder(md5) + "/home_7.jpg"));
        if (damage == "signature")
            QVERIFY(writeBytes(scene.folder(md5) + "/ld_signature.json", "{}"));
        if (damage == "slogan")
            QVERIFY(writeBytes(scene.folder(md5) + "/slogan.png", "another slogan"));
        if (damage == "folder")
            QVERIFY(QDir(scene.folder(md5)).removeRecursively());

        // A missing folder counts as tampering just like an edited file: the event is expected in
        // each row.
        LdTestEventSink sink;
        Run run(model(md5, {"cdn1"}, recipe), scene.manager.get(), 10);
        run.start();
        QVERIFY(run.waitForEnd());
        QVERIFY(run.outcome().success);
        // Waited for instead of counted at once, since the event may arrive later than the
        // thread's result.
        QVERIFY(sink.waitForEvent(10087, 10000));
        QCOMPARE(sink.last(10087).eventName(), QString("bg_tamper"));
        QCOMPARE(m_server.requestCount(), 0);
        QVERIFY(scene.manager->checkAnimateFoldValid(scene.folder(md5), 10, 6, md5));
        // At 10 frames a second for 6 seconds there are 60 pictures, so number 7 belongs to the
        // set. Its bytes must be back even in the row that deleted it.
        QCOMPARE(readBytes(scene.folder(md5) + "/home_7.jpg"), LdTestAnimateBg::frameBytes(7));
    }

    void wrongFirstEndpointRightSecond()
    {
        Scene scene;
        LdTestAnimateBg recipe;
        const QByteArray zip = recipe.build();
        const QString md5 = LdTestAnimateBg::md5Hex(zip);
        // Extra bytes at the end change the MD5, so the download itself succeeds and only the
        // comparison rejects it.
        m_server.addData(servedPath("cdn1"), zip + "tampered tail");
        m_server.addData(servedPath("cdn2"), zip);

        Run run(model(md5, {"cdn1", "cdn2"}, recipe), scene.manager.get(), 10);
        run.start();
        QVERIFY(run.waitForEnd());
        QVERIFY(run.outcome().success);
        const QList<LdTestHttpRequest> requests = m_server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).path, servedPath("cdn1"));
        QCOMPARE(requests.at(1).path, servedPath("cdn2"));
        // Both downloads use the same file name. Equality shows that nothing of the longer, wrong
        // archive is left behind the right one.
        QCOMPARE(readBytes(scene.archive(md5)), zip);
        QVERIFY(scene.manager->checkAnimateFoldValid(scene.folder(md5), 2, 3, md5));
    }

    // Wrong archives are not fetched forever: two per endpoint, then the thread gives up.
    void wrongArchivesEverywhereEndAfterTheBound_data()
    {
        QTest::addColumn<int>("endpoints");
        QTest::addColumn<QString>("wrong");
        QTest::newRow("one endpoint, other bytes") << 1 << "bytes";
        QTest::newRow("two endpoints, other bytes") << 2 << "bytes";
        QTest::newRow("three endpoints, other bytes") << 3 << "bytes";
        QTest::newRow("two endpoints, right MD5, not a zip") << 2 << "notzip";
    }

    void wrongArchivesEverywhereEndAfterTheBound()
    {
        QFETCH(int, endpoints);
        QFETCH(QString, wrong);
        Scene scene;
        LdTestAnimateBg recipe;
        // The "notzip" row takes the MD5 from the noise itself, so the digest matches and the
        // failure comes only at the unpack.
        QByteArray served = wrong == "notzip" ? noise(4000, 9) : recipe.build();
        QString md5 = LdTestAnimateBg::md5Hex(served);
        if (wrong == "bytes") {
            md5 = LdTestAnimateBg::md5Hex(served);
            // Added after the MD5 was taken: a single byte is enough to make the archive a wrong
            // one.
            served += "x";
        }
        QStringList names;
        for (int i = 1; i <= endpoints; ++i) {
            names << QString("cdn%1").arg(i);
            m_server.addData(servedPath(names.last()), served);
        }

        LdTestEventSink sink;
        Run run(model(md5, names, recipe), scene.manager.get(), 5);
        run.start();
        QVERIFY(run.waitForEnd());
        QVERIFY(!run.outcome().success);
        // Three endpoints give 6 requests: cdn1, cdn2, cdn3, then the same three again.
        QCOMPARE(m_server.requestCount(), 2 * endpoints);
        // Each attempt on the next endpoint.
        const QList<LdTestHttpRequest> requests = m_server.requests();
        // The modulo follows the rotation: with 3 endpoints, request 4 has index 4 % 3 = 1 and
        // must have gone to cdn2.
        for (int i = 0; i < requests.size(); ++i)
            QCOMPARE(requests.at(i).path, servedPath(names.at(i % endpoints)));
        // A fresh download that cannot be used is not kept, so it is never reported as tampered.
        QCOMPARE(sink.countOf(10087), 0);
        // With "notzip" the archive must be gone. With "bytes" either state passes, as a file with
        // the wrong MD5 may remain until something replaces it.
        QVERIFY(!QFile::exists(scene.archive(md5)) || wrong == "bytes");
        // Nothing that failed to unpack is left, and only the publisher's own archive is remembered.
        QVERIFY(!QFileInfo::exists(scene.folder(md5)) || QDir(scene.folder(md5)).isEmpty());
        // A matching MD5 alone is not enough to be remembered: the "notzip" archive has one but
        // never unpacks. The next test covers an archive that unpacks and then fails its check.
        QCOMPARE(scene.manager->failedArchiveMd5(), QString());
    }

    // The publisher's archive (right MD5) unpacks but fails its check: what it left is removed, one
    // server error is reported, and its MD5 is remembered on disk, so neither this run nor a later
    // start fetches it again, until the index names another archive.
    void archiveThatFailsItsCheckIsRememberedAndRemoved_data()
    {
        // The "cached" row puts the archive on disk beforehand, so the same judgement has to be
        // reached without a download.
        QTest::addColumn<QString>("wrong");
        QTest::addColumn<bool>("cached");
        QTest::newRow("frame missing") << "frame" << false;
        QTest::newRow("bad slogan signature") << "slogan" << false;
        QTest::newRow("signature file edited") << "signature" << false;
        QTest::newRow("cached, frame missing") << "frame" << true;
    }

    void archiveThatFailsItsCheckIsRememberedAndRemoved()
    {
        QFETCH(QString, wrong);
        QFETCH(bool, cached);
        Scene scene;
        LdTestAnimateBg recipe;
        recipe.frameRate = 10;
        recipe.durationInSecond = 3;
        if (wrong == "frame")
            recipe.missingFrames << 4;
        if (wrong == "slogan")
            recipe.badSignatureNames << "slogan";
        if (wrong == "signature")
            recipe.animateDataOverride = "{\"signature\":{\"md5\":\"00000000000000000000000000000000\"}}";
        // The recipe is spoilt before it is built, so the MD5 covers the faulty content and the
        // archive passes the digest check.
        const QByteArray zip = recipe.build();
        const QString md5 = LdTestAnimateBg::md5Hex(zip);
        m_server.addData(servedPath("cdn1"), zip);
        m_server.addData(servedPath("cdn2"), zip);
        if (cached) {
            QVERIFY(QDir().mkpath(scene.base));
            QVERIFY(writeBytes(scene.archive(md5), zip));
        }

        LdTestEventSink sink;
        Run run(model(md5, {"cdn1", "cdn2"}, recipe), scene.manager.get(), 5);
        run.start();
        QVERIFY(run.waitForEnd());
        QVERIFY(!run.outcome().success);
        // One request although two endpoints serve the archive: a second copy with the same MD5
        // would fail in the same way, so the rotation stops here.
        QCOMPARE(m_server.requestCount(), cached ? 0 : 1);
        QVERIFY(!QFileInfo::exists(scene.folder(md5)));
        QVERIFY(!QFileInfo::exists(scene.archive(md5)));
        QCOMPARE(scene.manager->failedArchiveMd5(), md5);
        // The folder and the archive are gone, and the record of the failure is the only entry
        // left, hidden ones included.
        QCOMPARE(QDir(scene.base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"animate_bg_failed.json"});
        QVERIFY(sink.sync());
        const QList<LdTestMessage> reports = sink.eventsWithId(90002);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().msg().contains(md5), qPrintable(reports.first().msg()));

        // A restart: a new manager on the same folder reads what was remembered.
        LdAnimateBgManager restarted(scene.base);
        // The capitals show that the remembered MD5 is matched without regard to case.
        Run again(model(md5.toUpper(), {"cdn1", "cdn2"}, recipe), &restarted, 5);
        again.start();
        QVERIFY(again.waitForEnd());
        QVERIFY(!again.outcome().success);
        // The server was not cleared in between, so an unchanged total means that the second run
        // sent nothing.
        QCOMPARE(m_server.requestCount(), cached ? 0 : 1);

        // The index names another archive: that one is fetched.
        LdTestAnimateBg good;
        const QByteArray goodZip = good.build();
        const QString goodMd5 = LdTestAnimateBg::md5Hex(goodZip);
        // Takes the place of the faulty archive on the same path.
        m_server.addData(servedPath("cdn1"), goodZip);
        Run other(model(goodMd5, {"cdn1"}, good), &restarted, 5);
        other.start();
        QVERIFY(other.waitForEnd());
        QVERIFY(other.outcome().success);
        QCOMPARE(m_server.requestCount(), cached ? 1 : 2);
        // Clearing the folder keeps what is remembered.
        QCOMPARE(restarted.saveAnimateConfigFile(good.frameRate, good.durationInSecond, goodMd5), 0);
        restarted.clearOtherLocalCachedFiles();
        // Still the MD5 of the faulty archive: neither installing another one nor the clean-up
        // forgets it.
        QCOMPARE(restarted.failedArchiveMd5(), md5);
    }

    // Network failures keep the paced retries, beyond the bound for wrong archives.
    // An archive served larger than the cap stops there, is deleted and counts as a wrong archive.
    void oversizeArchiveStopsAndCountsAsWrong()
    {
        Scene scene;
        LdTestAnimateBg recipe;
        const QByteArray zip = recipe.build();
        const QString md5 = LdTestAnimateBg::md5Hex(zip);
        // 8 MiB is far more than socket buffers usually hold, so a transfer that is cut off shows
        // up in the number of bytes served.
        const QByteArray big = zip + QByteArray(8 * 1024 * 1024, 'z');
        m_server.addData(servedPath("cdn1"), big);
        Run run(model(md5, {"cdn1"}, recipe), scene.manager.get(), 5);
        // The cap is exactly the size of the right archive and is set before start(), so the
        // worker has it from the first download.
        run.thread()->setMaxArchiveBytes(zip.size());
        run.start();
        QVERIFY(run.waitForEnd());
        QVERIFY(!run.outcome().success);
        QCOMPARE(m_server.requestsFor(servedPath("cdn1")).size(),
                 LdAnimateBgUpdateThread::kWrongArchivesPerEndpoint);
        QVERIFY(!QFile::exists(scene.archive(md5)));
        // Two complete transfers would come to 2 * big.size(). Anything less means that at least
        // one was cut short.
        QVERIFY(m_server.bytesServed(servedPath("cdn1")) < 2 * big.size());
    }

    void networkErrorsAreRetried()
    {
        Scene scene;
        LdTestAnimateBg recipe;
        const QByteArray zip = recipe.build();
        const QString md5 = LdTestAnimateBg::md5Hex(zip);
        m_server.addData(servedPath("cdn1"), zip);
        LdTestHttpFault fault;
        // An error status brings no archive to judge, so it must not use up the attempts allowed
        // for wrong archives.
        fault.status = 503;
        m_server.setFault(servedPath("cdn1"), fault);

        Run run(model(md5, {"cdn1"}, recipe), scene.manager.get(), 5);
        run.start();
        // With one endpoint, wrong archives would end the thread after 2 requests. Reaching 5
        // shows that network errors are counted differently.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount() >= 5, 60000);
        // Cleared while the worker is still retrying, so one of its next attempts gets the
        // archive.
        m_server.clearFault(servedPath("cdn1"));
        QVERIFY(run.waitForEnd());
        QVERIFY(run.outcome().success);
        QVERIFY(scene.manager->checkAnimateFoldValid(scene.folder(md5), 2, 3, md5));
    }

    // Abort while the archive is arriving: the transfer stops at once (else the slow download
    // would complete and succeed), and nothing more is sent.
    void abortCancelsTheDownloadInFlight()
    {
        Scene scene;
        LdTestAnimateBg recipe;
        // Noise does not shrink in the zip, so at 8000 bytes a second the 120000 bytes alone take
        // at least 15 seconds, which leaves ample time to abort in the middle.
        recipe.extraEntries << LdTestAnimateBg::Entry{"padding.bin", noise(120000, 3), false, false};
        const QByteArray zip = recipe.build();
        const QString md5 = LdTestAnimateBg::md5Hex(zip);
        m_server.addData(servedPath("cdn1"), zip);
        LdTestHttpFault slow;
        slow.rateBytesPerSecond = 8000;
        m_server.setFault(servedPath("cdn1"), slow);

        Run run(model(md5, {"cdn1", "cdn2"}, recipe), scene.manager.get(), 5);
        run.start();
        // The download is written to the archive's path as it arrives, and a file that does not
        // exist has size 0. A size above 0 therefore means that the transfer is under way.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(scene.archive(md5)).size() > 0, 30000);
        run.thread()->abort();
        QVERIFY(run.waitForEnd());
        QVERIFY(!run.outcome().success);
        QCOMPARE(m_server.requestCount(), 1);
        // Part of the archive may stay on disk, but not all of it, or the transfer ran on after
        // the abort.
        QVERIFY(QFileInfo(scene.archive(md5)).size() < zip.size());
        QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 30000);
        // Checked again once the connections have closed, so that a late attempt on cdn2 would be
        // seen.
        QCOMPARE(m_server.requestCount(), 1);
        m_server.clearFault(servedPath("cdn1"));
    }

    // Abort during a long pause ends the pause.
    void abortEndsThePause()
    {
        Scene scene;
        LdTestAnimateBg recipe;
        const QByteArray zip = recipe.build();
        const QString md5 = LdTestAnimateBg::md5Hex(zip);
        m_server.addData(servedPath("cdn1"), zip + "wrong");

        // One pause unit is 3,600,000 ms, an hour. Only the abort can end the thread within the 30
        // seconds allowed below.
        Run run(model(md5, {"cdn1"}, recipe), scene.manager.get(), 3600 * 1000);
        run.start();
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(), 1, 30000);
        // Once the whole wrong archive is on disk it is judged at once and the hour's pause begins.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(scene.archive(md5)).size(), qint64(zip.size() + 5), 30000);
        run.thread()->abort();
        QVERIFY(run.waitForEnd(30000));
        QVERIFY(!run.outcome().success);
        QCOMPARE(m_server.requestCount(), 1);
    }

    void abortBeforeStartSendsNothing()
    {
        Scene scene;
        LdTestAnimateBg recipe;
        const QByteArray zip = recipe.build();
        m_server.addData(servedPath("cdn1"), zip);
        Run run(model(LdTestAnimateBg::md5Hex(zip), {"cdn1"}, recipe), scene.manager.get(), 5);
        // The order is the point: start() must not reset an earlier abort, and a thread aborted
        // this early still reports one failure.
        run.thread()->abort();
        run.start();
        QVERIFY(run.waitForEnd());
        QVERIFY(!run.outcome().success);
        QCOMPARE(m_server.requestCount(), 0);
    }

    // Unsafe archives: the unpack fails, nothing lands outside the background folder, and the
    // thread ends after the bound.
    void zipSlipWritesNothingOutside_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("symlink");
        // Counted from the archive's own folder, "a/.." is that folder and the next ".." the
        // background folder, so this name would land at animate_bg/x.
        QTest::newRow("parent names") << "a/../../x" << QByteArray("escaped") << false;
        QTest::newRow("deep parent names") << "a/../../../../outside.txt" << QByteArray("escaped") << false;
        QTest::newRow("absolute") << "/tmp/ld_bg_abs_probe" << QByteArray("escaped") << false;
        // For a link the data is its target. From animate_bg/<md5>, "../../outside.txt" is the
        // file the test places beside the background folder.
        QTest::newRow("symbolic link") << "home_1.jpg" << QByteArray("../../outside.txt") << true;
        QTest::newRow("symbolic link absolute") << "linked" << QByteArray("/etc") << true;
    }

    void zipSlipWritesNothingOutside()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(bool, symlink);
        Scene scene;
        // Written before the snapshot, so that anything written through a link to it can be
        // noticed.
        QVERIFY(writeBytes(scene.dir.path() + "/outside.txt", "outside"));
        LdTestAnimateBg recipe;
        recipe.extraEntries << LdTestAnimateBg::Entry{name, data, symlink, false};
        const QByteArray zip = recipe.build();
        const QString md5 = LdTestAnimateBg::md5Hex(zip);
        m_server.addData(servedPath("cdn1"), zip);
        // The background folder is left out because the download changes it legitimately. What
        // must not appear inside it is checked by name further down.
        const QStringList before = snapshot(scene.dir.path(), "animate_bg");

        Run run(model(md5, {"cdn1"}, recipe), scene.manager.get(), 5);
        run.start();
        QVERIFY(run.waitForEnd());
        QVERIFY(!run.outcome().success);
        QCOMPARE(snapshot(scene.dir.path(), "animate_bg"), before);
        // The snapshot compares sizes only, so the content is read as well.
        QCOMPARE(readBytes(scene.dir.path() + "/outside.txt"), QByteArray("outside"));
        QVERIFY(!QFileInfo::exists("/tmp/ld_bg_abs_probe"));
        QVERIFY(!QFileInfo::exists(scene.base + "/x"));
        QVERIFY(!QFileInfo(scene.folder(md5) + "/" + name).isSymLink());
        // An archive that cannot be unpacked counts as a wrong one: 2 attempts for the single
        // endpoint.
        QCOMPARE(m_server.requestCount(), 2);
    }

    void md5ThatIsNoNameFetchesNothing_data()
    {
        QTest::addColumn<QString>("md5");
        // The MD5 becomes part of file names, so "../x" would put the archive at
        // animate_bg/../x.zip, outside the background folder.
        QTest::newRow("parent folder") << "../x";
        QTest::newRow("deep parent folder") << "../../../tmp/ld_bg_md5_probe";
        QTest::newRow("absolute") << "/tmp/ld_bg_md5_probe";
        QTest::newRow("empty") << "";
        // All hexadecimal digits but one too many, since an MD5 has 32. Checking the characters
        // alone would let it through.
        QTest::newRow("33 digits") << "0123456789abcdef0123456789abcdef0";
    }

    void md5ThatIsNoNameFetchesNothing()
    {
        QFETCH(QString, md5);
        Scene scene;
        LdTestAnimateBg recipe;
        m_server.addData(servedPath("cdn1"), recipe.build());
        // Nothing is skipped this time, because a refused name should leave no file even inside
        // the background folder.
        const QStringList before = snapshot(scene.dir.path());
        Run run(model(md5, {"cdn1"}, recipe), scene.manager.get(), 5);
        run.start();
        QVERIFY(run.waitForEnd());
        QVERIFY(!run.outcome().success);
        QCOMPARE(m_server.requestCount(), 0);
        QStringList after = snapshot(scene.dir.path());
        // The empty background folder itself may have been created. Its listed size depends on the
        // file system, hence the two forms.
        after.removeAll("animate_bg 0");
        after.removeAll("animate_bg 4096");
        QCOMPARE(after, before);
        QVERIFY(!QFileInfo::exists("/tmp/ld_bg_md5_probe"));
        QVERIFY(!QFileInfo::exists("/tmp/ld_bg_md5_probe.zip"));
    }

    void badRecordsEndAtOnce_data()
    {
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<int>("duration");
        QTest::addColumn<bool>("endpoints");
        // 2 frames a second for 3 seconds is a valid count, so this row ends without a server
        // error being reported. The other rows have endpoints and fail on the count alone.
        QTest::newRow("no endpoints") << 2 << 3 << false;
        QTest::newRow("frameRate 0") << 0 << 3 << true;
        QTest::newRow("too many frames") << 100000 << 2 << true;
        QTest::newRow("65000 frames") << 25 << 2600 << true;
        // 3601 * 1 is one more than the 3600 frames allowed, which pins the edge of the range.
        QTest::newRow("one frame over the cap") << 3601 << 1 << true;
    }

    void badRecordsEndAtOnce()
    {
        QFETCH(int, frameRate);
        QFETCH(int, duration);
        QFETCH(bool, endpoints);
        Scene scene;
        LdTestAnimateBg recipe;
        const QByteArray zip = recipe.build();
        m_server.addData(servedPath("cdn1"), zip);
        LdAnimateBgModel m =
            model(LdTestAnimateBg::md5Hex(zip), endpoints ? QStringList{"cdn1"} : QStringList(), recipe);
        // Changed after model() so that the record is bad while the archive and its MD5 stay
        // right. Only the record can then be the reason for sending nothing.
        m.frameRate = frameRate;
        m.durationInSecond = duration;
        LdTestEventSink sink;
        Run run(m, scene.manager.get(), 5);
        run.start();
        QVERIFY(run.waitForEnd());
        QVERIFY(!run.outcome().success);
        QCOMPARE(m_server.requestCount(), 0);
        // A record of no frames or of more than allowed is the server's fault, reported once.
        QVERIFY(sink.sync());
        // The expected count comes from the manager's own rule, so a row added later needs no
        // column for it.
        const bool badFrames = !LdAnimateBgManager::isFrameCountValid(frameRate, duration);
        QCOMPARE(sink.countOf(90002), badFrames ? 1 : 0);
    }

    // Deleting a running thread aborts it and waits for it.
    void destroyWhileDownloading()
    {
        Scene scene;
        LdTestAnimateBg recipe;
        const QByteArray zip = recipe.build();
        m_server.addData(servedPath("cdn1"), zip);
        LdTestHttpFault stall;
        // The reply does not begin, so the request is still open when the inner block ends.
        stall.stallBeforeHeadersMs = -1;
        m_server.setFault(servedPath("cdn1"), stall);
        {
            // Leaving the block destroys the thread while the manager in scene is still alive. If
            // the destructor waited without aborting, the test would hang here.
            Run run(model(LdTestAnimateBg::md5Hex(zip), {"cdn1"}, recipe), scene.manager.get(), 5);
            run.start();
            QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(), 1, 30000);
        }
        // The aborted download must not be followed by a retry.
        QCOMPARE(m_server.requestCount(), 1);
        m_server.clearFault(servedPath("cdn1"));
    }
};

// Runs under a QCoreApplication, so no display is needed, but nothing used here may depend on the
// GUI application object.
QTEST_GUILESS_MAIN(TestAnimateBgThread)
#include "tst_animatebgthread.moc"
