/*
 * Runs LdFilePreference, a key and value store kept as one scrambled JSON file, through its return
 * codes, its error events and the timing of its writes. Changes are taken in memory, where reads
 * see them at once, and reach the disk later, at the latest through flush() or when the store is
 * destroyed. Tests that look at new content in the file therefore call flush() or end the store's
 * scope first. EventRecorder collects the error events through the reporter passed to the
 * constructor, while scramble() and unscramble() turn JSON into stored bytes and back. Two tests
 * run the store in a helper process, where it can be killed or put under a file-size limit.
 */
#include "Encrypt/LdXorCodec.h"
#include "File/LdFilePreference.h"
#include "LdTestEventSink.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {
const char* const kFileName = "ld_game_temp.bin";

// Error events a store sends, as (message, code).
struct EventRecorder
{
    // Guards events, because a store may be used, and so report, from several threads.
    QMutex mutex;
    QList<QPair<QString, int>> events;

    // The returned function keeps a pointer to this recorder, so the recorder must outlive the
    // store. The tests declare it before the store, which makes it the later of the two to be
    // destroyed.
    LdFilePreference::ErrorReporter reporter()
    {
        return [this](const QString& message, int code) {
            QMutexLocker locker(&mutex);
            events.append({message, code});
        };
    }
    QStringList messages()
    {
        QMutexLocker locker(&mutex);
        QStringList list;
        for (const auto& event : events)
            list << event.first;
        return list;
    }
};

QByteArray scramble(const QByteArray& plain)
{
    QByteArray out;
    LdXorCodec::encode(out, plain);
    return out;
}

QByteArray unscramble(const QByteArray& stored)
{
    QByteArray out;
    LdXorCodec::decode(out, stored);
    return out;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A missing file and an empty one both give an empty array; tests that must tell them apart ask
// QFile::exists().
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TstFilePreference : public QObject
{
    Q_OBJECT
private slots:
    void updateCreatesScrambledFile();
    void readCodes_data();
    void readCodes();
    void corruptFileIsDeletedWithErrorEvent();
    void removeAbsentKeyLeavesBytes();
    void removePresentKey();
    void removeWithoutFileFails();
    void emptyFolderFailsWithoutRootFile();
    void failedWriteIsReportedAndLeavesNoFile();
    void valuesSurviveReopen();
    void quickChangesGoOutInOneWrite();
    void pendingChangeIsOnDiskAfterDestruction();
    void deletionWhileAWriteIsPending();
    void readersNeverSeeATornFile();
    void errorEventsAreSentWithoutTheLock();
    void eightThreadsUpdateConcurrently();
    void killedWriterLeavesReadableFile();
    void fullDiskKeepsPreviousFile();
    void processWideStoreSendsErrorEvents();
};

void TstFilePreference::updateCreatesScrambledFile()
{
    QTemporaryDir dir;
    LdFilePreference store(dir.path());
    QCOMPARE(store.filePath(), dir.path() + "/" + kFileName);
    QCOMPARE(store.update("exit", "true"), 0);
    // update() has only taken the change so far. Without flush() the file might not be there yet
    // when it is read below.
    QCOMPARE(store.flush(), 0);

    // Base64 of the XOR-scrambled compact JSON, without a line break.
    const QByteArray stored = readBytes(store.filePath());
    QCOMPARE(stored, scramble(R"({"exit":"true"})"));
    QVERIFY(!stored.contains('\n'));

    QCOMPARE(store.update("speedLimit", "100"), 0);
    QCOMPARE(store.flush(), 0);
    // QJsonObject keeps its keys sorted, so the exact bytes can be compared whatever the order of
    // the updates.
    QCOMPARE(unscramble(readBytes(store.filePath())), QByteArray(R"({"exit":"true","speedLimit":"100"})"));
    QByteArray raw;
    // This overload hands out the whole object as plain JSON, already unscrambled.
    QCOMPARE(store.read(raw), 0);
    QCOMPARE(raw, QByteArray(R"({"exit":"true","speedLimit":"100"})"));
}

void TstFilePreference::readCodes_data()
{
    QTest::addColumn<QByteArray>("stored"); // null: no file
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("value");

    const QByteArray object = scramble(R"({"exit":"true","speed":5})");
    QTest::newRow("missing file") << QByteArray() << "exit" << -1 << "";
    QTest::newRow("empty file") << QByteArray("") << "exit" << -1 << "";
    QTest::newRow("present") << object << "exit" << 0 << "true";
    QTest::newRow("missing key") << object << "installDirPath" << -2 << "";
    // The value is the JSON number 5. Only string values count, so it gives the same -2 as a
    // missing key; -1 is kept for an unusable file or key.
    QTest::newRow("not a text") << object << "speed" << -2 << "";
    QTest::newRow("empty key") << object << "" << -1 << "";
    QTest::newRow("not json") << scramble("abc") << "exit" << -1 << "";
    QTest::newRow("json array") << scramble("[1]") << "exit" << -1 << "";
}

void TstFilePreference::readCodes()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, key);
    QFETCH(int, result);
    QFETCH(QString, value);

    QTemporaryDir dir;
    LdFilePreference store(dir.path());
    // Tests for null and not for empty: an array that is empty but not null still makes a file of
    // zero length.
    if (!stored.isNull())
        QVERIFY(writeBytes(store.filePath(), stored));
    // Starts with old content to show that a failing read also overwrites the caller's string
    // instead of leaving it as it was.
    QString read = "stale";
    QCOMPARE(store.read(key, read), result);
    QCOMPARE(read, value);
}

void TstFilePreference::corruptFileIsDeletedWithErrorEvent()
{
    QTemporaryDir dir;
    EventRecorder recorder;
    LdFilePreference store(dir.path(), recorder.reporter());
    QVERIFY(writeBytes(store.filePath(), scramble("not json at all")));

    // The store was built before the file was written, so the content is first met here. An update
    // on unreadable content is refused: it is not applied, the file is deleted and one event is
    // sent.
    QCOMPARE(store.update("exit", "true"), -1);
    QVERIFY(!QFile::exists(store.filePath()));
    QCOMPARE(recorder.events.size(), 1);
    QCOMPARE(recorder.events.first().first, QString("update preferce data is unvalid"));
    QCOMPARE(recorder.events.first().second, -1);

    // The next update starts a new file.
    QCOMPARE(store.update("exit", "false"), 0);
    QString value;
    // No flush() is needed before this read, since reads see changes that are still waiting to be
    // written.
    QCOMPARE(store.read("exit", value), 0);
    QCOMPARE(value, QString("false"));
}

void TstFilePreference::removeAbsentKeyLeavesBytes()
{
    QTemporaryDir dir;
    EventRecorder recorder;
    LdFilePreference store(dir.path(), recorder.reporter());
    QCOMPARE(store.update("exit", "true"), 0);
    QCOMPARE(store.update("currentVersion", "1.2.3"), 0);
    QCOMPARE(store.flush(), 0);
    const QByteArray before = readBytes(store.filePath());
    // Equal bytes would also result from writing the same content again; the time of the last
    // change tells the two cases apart.
    const QDateTime modified = QFileInfo(store.filePath()).lastModified();

    // Removing a key that is not there counts as success, as long as the file itself can be read.
    QCOMPARE(store.remove("preDownloadVersion"), 0);
    QCOMPARE(readBytes(store.filePath()), before);
    QCOMPARE(QFileInfo(store.filePath()).lastModified(), modified);
    QVERIFY(recorder.events.isEmpty());
}

void TstFilePreference::removePresentKey()
{
    QTemporaryDir dir;
    LdFilePreference store(dir.path());
    QCOMPARE(store.update("exit", "true"), 0);
    QCOMPARE(store.update("preDownloadVersion", "2.0"), 0);
    QCOMPARE(store.remove("preDownloadVersion"), 0);
    QCOMPARE(store.flush(), 0);
    QCOMPARE(unscramble(readBytes(store.filePath())), QByteArray(R"({"exit":"true"})"));
    QString value;
    // -2 says that the file is readable but lacks the key, unlike the -1 for a file that cannot be
    // used.
    QCOMPARE(store.read("preDownloadVersion", value), -2);

    // The last key leaves an empty object, still a readable file.
    QCOMPARE(store.remove("exit"), 0);
    QCOMPARE(store.flush(), 0);
    QCOMPARE(unscramble(readBytes(store.filePath())), QByteArray("{}"));
    QCOMPARE(store.read("exit", value), -2);
    QCOMPARE(store.remove(""), -1);
}

void TstFilePreference::removeWithoutFileFails()
{
    QTemporaryDir dir;
    EventRecorder recorder;
    LdFilePreference store(dir.path(), recorder.reporter());
    // Unlike update(), remove() does not start a new file when there is none; it fails and reports
    // the path.
    QCOMPARE(store.remove("exit"), -1);
    QCOMPARE(recorder.messages(), QStringList{store.filePath() + " remove open fail"});

    QVERIFY(writeBytes(store.filePath(), QByteArray()));
    // A file of zero length can be opened but holds nothing to decode, so the result is the same
    // -1 with a different message.
    QCOMPARE(store.remove("exit"), -1);
    QCOMPARE(recorder.messages().last(), QString("remove dencrypt error"));
    QCOMPARE(store.removeGameCachedFile(), 0);
    QVERIFY(!QFile::exists(store.filePath()));
    // The file went with the call before, and deleting nothing is a failure.
    QCOMPARE(store.removeGameCachedFile(), -1);
}

void TstFilePreference::emptyFolderFailsWithoutRootFile()
{
    // This is the path that an empty folder joined with the file name would give. The state before
    // the test is kept so that a file already lying there does not spoil the comparison at the
    // end.
    const QString rootFile = QString("/") + kFileName;
    const bool existedBefore = QFile::exists(rootFile);

    EventRecorder recorder;
    LdFilePreference store(QString(), recorder.reporter());
    QString value;
    QVERIFY(store.filePath().isEmpty());
    QCOMPARE(store.update("exit", "true"), -1);
    QCOMPARE(store.read("exit", value), -1);
    // With no folder at all remove() returns 0, while update(), read() and removeGameCachedFile()
    // return -1. A missing file in a real folder gives -1 instead.
    QCOMPARE(store.remove("exit"), 0);
    QCOMPARE(store.removeGameCachedFile(), -1);
    QVERIFY(recorder.messages().contains("preference error, app cache path is null"));
    for (const auto& event : recorder.events)
        QCOMPARE(event.second, -1);
    QCOMPARE(QFile::exists(rootFile), existedBefore);
}

void TstFilePreference::failedWriteIsReportedAndLeavesNoFile()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/cache";
    // A subfolder is used so that it can be deleted during the test while QTemporaryDir keeps its
    // own folder.
    QVERIFY(QDir().mkpath(folder));
    EventRecorder recorder;
    LdFilePreference store(folder, recorder.reporter());
    QCOMPARE(store.update("exit", "true"), 0);
    QCOMPARE(store.flush(), 0);

    // Nowhere to write any more: the change is taken, its write fails and is reported.
    QVERIFY(QDir(folder).removeRecursively());
    QCOMPARE(store.update("exit", "false"), 0);
    // The write happens apart from the update, so its failure can only come back through flush()
    // and the reporter, not through the update that caused it.
    QCOMPARE(store.flush(), -1);
    QCOMPARE(recorder.messages().size(), 1);
    QVERIFY(recorder.messages().first().contains("update write fail"));
    QVERIFY(!QFile::exists(store.filePath()));
    // Reads go back to the disk, which holds nothing.
    QString value;
    // The change that could not be written is dropped: the read gives neither "false" nor the
    // earlier "true".
    QCOMPARE(store.read("exit", value), -1);
}

void TstFilePreference::valuesSurviveReopen()
{
    QTemporaryDir dir;
    {
        LdFilePreference store(dir.path());
        QCOMPARE(store.update("installDirPath", QString::fromUtf8("/游戏/微光之境")), 0);
        QCOMPARE(store.update("speedLimit", "2048"), 0);
        QCOMPARE(store.update("preDownloadVersion", "2.0"), 0);
        // This key is added and removed before the store goes away. Leaving the scope writes what
        // is pending, so the reopened store must find the other two keys and not this one.
        QCOMPARE(store.remove("preDownloadVersion"), 0);
    }
    LdFilePreference reopened(dir.path());
    QString value;
    QCOMPARE(reopened.read("installDirPath", value), 0);
    QCOMPARE(value, QString::fromUtf8("/游戏/微光之境"));
    QCOMPARE(reopened.read("speedLimit", value), 0);
    QCOMPARE(value, QString("2048"));
    QCOMPARE(reopened.read("preDownloadVersion", value), -2);
}

void TstFilePreference::quickChangesGoOutInOneWrite()
{
    QTemporaryDir dir;
    LdFilePreference store(dir.path());
    // Far longer than the test: nothing reaches the disk unless asked for.
    store.setWriteDelay(600000);
    // Ten keys are overwritten ten times each, and the last round wins. key3 is set by i = 3, 13,
    // and so on up to 93, so key k ends as 90 + k.
    for (int i = 0; i < 100; ++i)
        QCOMPARE(store.update(QString("key%1").arg(i % 10), QString::number(i)), 0);
    // A hundred updates have been accepted, yet no file exists, so none of them wrote by itself.
    QVERIFY(!QFile::exists(store.filePath()));
    // Reads see the newest values before they are written.
    QString value;
    QCOMPARE(store.read("key3", value), 0);
    QCOMPARE(value, QString("93"));

    QCOMPARE(store.flush(), 0);
    const QJsonObject object = QJsonDocument::fromJson(unscramble(readBytes(store.filePath()))).object();
    QCOMPARE(object.size(), 10);
    for (int k = 0; k < 10; ++k)
        QCOMPARE(object.value(QString("key%1").arg(k)).toString(), QString::number(90 + k));
    QCOMPARE(store.flush(), 0); // nothing pending: nothing more to do
}

void TstFilePreference::pendingChangeIsOnDiskAfterDestruction()
{
    QTemporaryDir dir;
    {
        LdFilePreference store(dir.path());
        store.setWriteDelay(600000);
        QCOMPARE(store.update("exit", "false"), 0);
        QVERIFY(!QFile::exists(store.filePath()));
    }
    // The long delay has not run out, so the file can only come from the destructor, which writes
    // what is pending instead of dropping it.
    QCOMPARE(unscramble(readBytes(dir.path() + "/" + kFileName)), QByteArray(R"({"exit":"false"})"));
}

void TstFilePreference::deletionWhileAWriteIsPending()
{
    QTemporaryDir dir;
    LdFilePreference store(dir.path());
    QCOMPARE(store.update("exit", "true"), 0);
    QCOMPARE(store.flush(), 0);
    // Set only after the first flush: "true" is on disk while the "false" below stays pending, so
    // the deletion has to deal with both.
    store.setWriteDelay(600000);
    QCOMPARE(store.update("exit", "false"), 0);

    // The pending content goes, and so does the file once the deletion is written.
    QCOMPARE(store.removeGameCachedFile(), 0);
    QString value;
    // Reads follow the deletion at once, even though it is still to be written. For the same
    // reason a second deletion finds nothing and returns -1.
    QCOMPARE(store.read("exit", value), -1);
    QCOMPARE(store.removeGameCachedFile(), -1);
    QCOMPARE(store.flush(), 0);
    QVERIFY(!QFile::exists(store.filePath()));

    // A later update starts a new file.
    QCOMPARE(store.update("speedLimit", "5"), 0);
    QCOMPARE(store.flush(), 0);
    // The old key must not come back: the new file starts from an empty object, not from the
    // deleted content.
    QCOMPARE(unscramble(readBytes(store.filePath())), QByteArray(R"({"speedLimit":"5"})"));
}

void TstFilePreference::readersNeverSeeATornFile()
{
    QTemporaryDir dir;
    LdFilePreference store(dir.path());
    // No waiting between change and write, so that the reader meets as many replacements of the
    // file as possible.
    store.setWriteDelay(0);
    std::atomic_bool done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        const QString path = dir.path() + "/" + kFileName;
        while (!done.load()) {
            const QByteArray bytes = readBytes(path);
            // Before the first write there is no file to read. Such rounds are skipped and count
            // neither as a read nor as a torn file.
            if (bytes.isEmpty())
                continue;
            ++reads;
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(unscramble(bytes), &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                ++torn;
        }
    });
    // Values of growing length, so that a half-written file could not pass for a whole one.
    int failures = 0;
    for (int i = 0; i < 200; ++i) {
        // Failures are counted here instead of checked with QCOMPARE, which returns from the
        // function on failure. The reader thread would then be destroyed without a join, and that
        // ends the program. Each round writes i + 1 characters, from 1 up to 200.
        if (store.update("installDirPath", QString(i + 1, QChar('x'))) != 0)
            ++failures;
        // Every fourth round waits for the disk, so that many versions are really written and not
        // merged into a few.
        if (i % 4 == 0 && store.flush() != 0)
            ++failures;
    }
    if (store.flush() != 0)
        ++failures;
    // The reader has read the last file at least once before it stops.
    const bool readSome = QTest::qWaitFor([&] { return reads.load() > 0; }, 20000);
    // The thread is stopped and joined before the first check that can leave the function.
    done.store(true);
    reader.join();
    QVERIFY(readSome);
    QCOMPARE(failures, 0);
    QCOMPARE(torn.load(), 0);
}

void TstFilePreference::errorEventsAreSentWithoutTheLock()
{
    // The reporter comes back into the store from another thread, as the real report path can.
    // With the store's lock still held that call would wait until the reporter returned.
    QTemporaryDir dir;
    // The reporter has to exist before the store that receives it, so it reaches the store through
    // this pointer, which is set right after construction and before any call that can report.
    LdFilePreference* storePtr = nullptr;
    std::atomic<int> events{0};
    std::atomic<int> blocked{0};
    struct Reentry
    {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
    };
    auto reporter = [&](const QString&, int) {
        ++events;
        // Shared between the reporter and the other thread: if the wait below gives up, that
        // thread still uses the mutex and the condition after the reporter has returned.
        auto reentry = std::make_shared<Reentry>();
        std::thread other([reentry, &storePtr] {
            QString value;
            storePtr->read("exit", value);
            storePtr->update("reentered", "yes");
            // done changes under the mutex, so the waiting side cannot check it and then miss the
            // notification.
            std::lock_guard<std::mutex> lock(reentry->mutex);
            reentry->done = true;
            reentry->condition.notify_all();
        });
        bool done = false;
        {
            std::unique_lock<std::mutex> lock(reentry->mutex);
            // Returns the value of done, also when the ten seconds run out, so a wakeup without
            // cause is not taken for success.
            done = reentry->condition.wait_for(lock, std::chrono::seconds(10), [&] { return reentry->done; });
        }
        if (done) {
            other.join();
        } else {
            // Still waiting for the lock this thread holds; it finishes once the store lets go.
            ++blocked;
            // Joining here would wait for a thread that is itself waiting for this one, and
            // destroying the thread object without join or detach ends the program.
            other.detach();
        }
    };
    LdFilePreference store(dir.path(), reporter);
    storePtr = &store;

    QVERIFY(writeBytes(store.filePath(), scramble("[broken")));
    QCOMPARE(store.update("exit", "true"), -1); // corrupt file
    // The reporter's own update is written behind: on disk first, so that it can be taken away.
    QCOMPARE(store.flush(), 0);
    QVERIFY(QFile::remove(store.filePath()));
    QCOMPARE(store.remove("exit"), -1); // no file to open
    // One event for the corrupt file and one for the missing file; the calls made from inside the
    // reporter add none.
    QCOMPARE(events.load(), 2);
    QCOMPARE(blocked.load(), 0);
}

void TstFilePreference::eightThreadsUpdateConcurrently()
{
    QTemporaryDir dir;
    EventRecorder recorder;
    LdFilePreference store(dir.path(), recorder.reporter());
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;

    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread announces itself and waits for the other seven, so that the updates
            // overlap instead of running one thread after the other.
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int n = 0; n < kRounds; ++n) {
                // No other thread writes this key, so the read below must give back exactly n,
                // however the threads interleave.
                if (store.update(QString("key%1").arg(t), QString::number(n)) != 0)
                    ++failures;
                // All threads write this key, so its value is checked only after the threads have
                // been joined.
                if (store.update("shared", QString("%1-%2").arg(t).arg(n)) != 0)
                    ++failures;
                QString value;
                if (store.read(QString("key%1").arg(t), value) != 0 || value != QString::number(n))
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    QCOMPARE(failures.load(), 0);
    QVERIFY(recorder.events.isEmpty());
    QByteArray raw;
    QCOMPARE(store.read(raw), 0);
    const QJsonObject object = QJsonDocument::fromJson(raw).object();
    // Eight keys of the threads' own plus "shared" make 9. A lost update, where one thread writes
    // back an older copy of the object, would show as a missing key or an old number.
    QCOMPARE(object.size(), kThreads + 1);
    for (int t = 0; t < kThreads; ++t)
        QCOMPARE(object.value(QString("key%1").arg(t)).toString(), QString::number(kRounds - 1));
    // Any thread may come last, but the last write of all is also the last one of its own thread,
    // so the value ends in -39.
    QVERIFY(object.value("shared").toString().endsWith(QString("-%1").arg(kRounds - 1)));
}

void TstFilePreference::killedWriterLeavesReadableFile()
{
    QTemporaryDir dir;
    const QRegularExpression versionPattern("^1\\.0\\.(\\d+)$");
    qint64 lastCounter = -1;
    // Killed after different amounts of work, so the kill lands at different points of an update.
    for (int round = 0; round < 6; ++round) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // All rounds use the same folder, so from the second one on the writer starts from the
        // file its killed predecessor left.
        writer.start(LD_PREF_WRITER, {dir.path(), "loop"});
        QVERIFY2(writer.waitForStarted(10000), qPrintable(writer.errorString()));

        // Waits for 1, 4, 7, 10, 13 and 16 progress lines. The helper prints one for every eighth
        // n, so the last round is killed after at least n = 120.
        const int wanted = 1 + round * 3;
        int seen = 0;
        QByteArray pending;
        while (seen < wanted) {
            QVERIFY2(writer.waitForReadyRead(30000), "no progress from the writer");
            // Output arrives in pieces that may split a line, so it is gathered and counted as a
            // whole each time.
            pending += writer.readAllStandardOutput();
            seen = pending.count("progress");
            QVERIFY2(!pending.contains("failed"), pending.constData());
        }
        writer.kill(); // SIGKILL
        QVERIFY(writer.waitForFinished(10000));
        // QProcess reports an end by signal as CrashExit. A normal exit would mean that the writer
        // stopped by itself before the kill.
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

        LdFilePreference reader(dir.path());
        QString installDir;
        QString version;
        QString counter;
        // All three keys must be there: the first progress line comes only after they have been
        // flushed together.
        QCOMPARE(reader.read("installDirPath", installDir), 0);
        QCOMPARE(installDir, QString("/games/Glimmer Reach/install"));
        QCOMPARE(reader.read("currentVersion", version), 0);
        // The version is not compared with the counter. They are set by separate updates, so a
        // write may fall between them and leave numbers from different rounds.
        QVERIFY2(versionPattern.match(version).hasMatch(), qPrintable(version));
        QCOMPARE(reader.read("counter", counter), 0);
        bool ok = false;
        const qint64 n = counter.toLongLong(&ok);
        QVERIFY(ok);
        QVERIFY(n >= 0);
        lastCounter = n;
    }
    QVERIFY(lastCounter >= 0);
}

void TstFilePreference::fullDiskKeepsPreviousFile()
{
    QTemporaryDir dir;
    {
        LdFilePreference store(dir.path());
        QCOMPARE(store.update("installDirPath", "/keep/me"), 0);
        QCOMPARE(store.update("currentVersion", "3.1.0"), 0);
    }
    QFile params(dir.path() + "/game_download_params.json");
    QVERIFY(params.open(QIODevice::WriteOnly));
    params.write(R"({"downloadTime":"42"})");
    params.close();
    // Taken after the store has gone out of scope, so it includes both updates.
    const QByteArray before = readBytes(dir.path() + "/" + kFileName);

    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The helper allows itself files of up to 4096 bytes and then stores a value of 64 * 1024
    // characters. The limit applies to its own process, so this test can still write normally.
    writer.start(LD_PREF_WRITER, {dir.path(), "limited"});
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 0);
    // Both stores must report the failure: the preference store through flush(), the download
    // parameters directly from updateParams().
    QCOMPARE(writer.readAllStandardOutput().trimmed(), QByteArray("rc=-1,-1"));

    // The failed write must leave the earlier file byte for byte as it was, neither cut off at the
    // limit nor deleted.
    QCOMPARE(readBytes(dir.path() + "/" + kFileName), before);
    // A new store, so the values below come from the disk and not from memory.
    LdFilePreference store(dir.path());
    QString value;
    QCOMPARE(store.read("installDirPath", value), 0);
    QCOMPARE(value, QString("/keep/me"));
    QCOMPARE(store.read("currentVersion", value), 0);
    QCOMPARE(value, QString("3.1.0"));
    QCOMPARE(readBytes(params.fileName()), QByteArray(R"({"downloadTime":"42"})"));
}

void TstFilePreference::processWideStoreSendsErrorEvents()
{
    // The real report path, which may read the preferences itself while building the event.
    LdTestEventSink sink;
    LdFilePreference* store = LdFilePreference::instance();
    // Checked first because the path is used for writing just below.
    QVERIFY(!store->filePath().isEmpty());
    QVERIFY(writeBytes(store->filePath(), scramble("{broken")));
    QCOMPARE(store->update("exit", "true"), -1);
    // The event is waited for, as it need not have arrived when update() returns.
    QVERIFY(sink.waitForEvent(90001));
    QCOMPARE(sink.last(90001).msg(), QString("update preferce data is unvalid"));
    QCOMPARE(sink.last(90001).code(), -1);
    // The corrupt file is gone by now, so the same update succeeds and the shared store stays
    // usable.
    QCOMPARE(store->update("exit", "true"), 0);
}

QTEST_GUILESS_MAIN(TstFilePreference)
#include "tst_filepreference.moc"
