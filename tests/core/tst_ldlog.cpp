/*
 * Follows log lines from LdLog's queue through its writer thread to the files on disk, and checks
 * how LdMessageHandler passes Qt messages on. Tests that need the writer mostly use StartedLog,
 * then poll the file with the QTRY macros, because writing happens on another thread. Other tests
 * leave the log unstarted, so queued lines stay countable and the file helpers can be called
 * directly. The expected path is rebuilt from the clock by hourFile, and readLines undoes the XOR
 * before texts are compared.
 */
#include "Common/LdLog.h"
#include "Common/LdMessageHandler.h"
#include "Encrypt/LdXorCodec.h"
#include "System/LdAppInfo.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// Reads a log file back: one entry per "\n", each unscrambled.
QList<QByteArray> readLines(const QString& path)
{
    QFile file(path);
    // A missing file reads as no lines, so polling can begin before the writer has created it.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The line feeds that end lines are stored plain, so the split must come before the XOR is
    // undone. The last one leaves an empty entry, which is dropped below.
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines) {
        for (int i = 0; i < line.size(); ++i)
            line[i] = char(static_cast<unsigned char>(line[i]) ^ LdXorCodec::kLogKey);
    }
    return lines;
}

// Index 0 is the base file of the current hour with no suffix; index 2 ends in "_2.log". The hour
// is on the 24-hour clock.
QString hourFile(const QString& root, int index)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString base = QString("%1/log/%2/ld_launcher_%3")
                             .arg(root, now.toString("yyyy-MM-dd"), now.toString("yyyy-MM-dd-hh"));
    return index == 0 ? base + ".log" : QString("%1_%2.log").arg(base).arg(index);
}

// Opening with WriteOnly empties an existing file first, so this can also shrink one. A failed
// QVERIFY leaves only this helper; the calling test records the failure but runs on.
void makeFileOfSize(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
}

// A started private log writing under its own temporary root.
struct StartedLog
{
    // Must stay declared before the log: members are destroyed in reverse order, so the log goes
    // first and its folder is removed afterwards.
    QTemporaryDir dir;
    std::unique_ptr<LdLog> log;
    StartedLog()
    {
        log.reset(new LdLog(dir.path()));
        log->start();
    }
    QString file() const { return hourFile(dir.path(), 0); }
};
} // namespace

class TestLdLog : public QObject
{
    Q_OBJECT
private slots:
    void lineFormatOnDisk();
    void levelsOutsideRangeWriteNothing();
    void embeddedNewlineStaysOneLine();
    void longLineIsCutAt4094();
    void rollOver_data();
    void rollOver();
    void appendTellsWhenTheFileIsFull_data();
    void appendTellsWhenTheFileIsFull();
    void pruneKeepsSevenDays();
    void pendingCapWhileNotWriting();
    void nothingWrittenAfterStop();
    void stopWritesWhatIsPending();
    void idleWriterWakesForEachLine();
    void destructionWritesWhatIsPending();
    void writerEndsWithoutFolder();
    void folderComesFromTheSourceHandedOver();
    void manyThreadsLinesArriveWholeAndOnce();
    void qtMessagesAreLoggedAsText();
};

void TestLdLog::lineFormatOnDisk()
{
    StartedLog s;
    // Both kinds of path separator are cut down to the bare file name, and a qualified function
    // name to the part after its last "::". Null names must come out as empty fields.
    s.log->log(0, "C:\\src\\Game\\LdThing.cpp", 12, "LdThing::doIt", "value %d and %s", 42, "text");
    s.log->log(1, "/home/x/src/LdOther.cpp", 7, "plainFunction", "info");
    s.log->log(2, "noFolders.cpp", 1, "A::B::c", "warn");
    s.log->log(3, nullptr, 0, nullptr, "error");
    QTRY_COMPARE(readLines(s.file()).size(), 4);

    const QList<QByteArray> lines = readLines(s.file());
    const QRegularExpression head(
        R"(^\[VAVOVIDI\]\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\]\[\d+\]\[([DIWE])\]\[([^\]]*):(\d+)\]\[([^\]]*)\] (.*)$)");
    // Columns follow the capture groups of the pattern: level letter, file, line, function,
    // message. Rows follow levels 0 to 3.
    const char* expected[4][5] = {{"D", "LdThing.cpp", "12", "doIt", "value 42 and text"},
                                  {"I", "LdOther.cpp", "7", "plainFunction", "info"},
                                  {"W", "noFolders.cpp", "1", "c", "warn"},
                                  {"E", "", "0", "", "error"}};
    for (int i = 0; i < 4; ++i) {
        const QRegularExpressionMatch m = head.match(QString::fromUtf8(lines[i]));
        QVERIFY2(m.hasMatch(), lines[i].constData());
        for (int k = 0; k < 5; ++k)
            QCOMPARE(m.captured(k + 1), QString::fromLatin1(expected[i][k]));
    }
}

void TestLdLog::levelsOutsideRangeWriteNothing()
{
    // The log is never started, so accepted lines stay queued and pendingCount() shows which
    // levels were taken: 4 and -1 lie just outside the range, 3 is its top.
    LdLog log(QStringLiteral("/nonexistent"));
    log.log(4, "f.cpp", 1, "f", "four");
    log.log(-1, "f.cpp", 1, "f", "minus one");
    QCOMPARE(log.pendingCount(), 0);
    log.log(3, "f.cpp", 1, "f", "three");
    QCOMPARE(log.pendingCount(), 1);
}

void TestLdLog::embeddedNewlineStaysOneLine()
{
    StartedLog s;
    // Bytes equal to the key and a line feed inside the message: on disk the line must not split.
    const QByteArray message = QByteArray("a\nb") + char(LdXorCodec::kLogKey) + "c\r\n" + "\xe6\x97\xa5";
    s.log->log(1, "f.cpp", 1, "f", "%s", message.constData());
    s.log->log(1, "f.cpp", 2, "f", "next");
    QTRY_COMPARE(readLines(s.file()).size(), 2);
    const QList<QByteArray> lines = readLines(s.file());
    // The message's own closing "\r\n" must come back too; the line feed that ends the entry on
    // disk was already removed by the split.
    QVERIFY(lines[0].endsWith(message));
    QVERIFY(lines[1].endsWith("next"));
}

void TestLdLog::longLineIsCutAt4094()
{
    LdLogLine record{};
    const QByteArray big(5000, 'x');
    QVERIFY(LdLog::formatLine(&record, 1, "f.cpp", 1, "f", big.constData()));
    // The cut leaves 4094 characters at indexes 0 to 4093, then the line feed at 4094. The prefix
    // counts towards that length, so the message itself gets less room.
    QCOMPARE(qstrlen(record.text), size_t(4095));
    QCOMPARE(record.text[4094], '\n');
    QCOMPARE(record.text[4093], 'x');

    StartedLog s;
    s.log->log(1, "f.cpp", 1, "f", "%s", big.constData());
    QTRY_COMPARE(readLines(s.file()).size(), 1);
    // readLines drops the line feed, hence 4094 here against 4095 bytes in the file.
    QCOMPARE(readLines(s.file()).first().size(), 4094);
    QCOMPARE(QFileInfo(s.file()).size(), qint64(4095));
}

// An hour has five files at most: the base file and suffixes 1 to 4. When all are full, the last
// one is emptied and used again, which loses its lines but keeps the number of files bounded.
void TestLdLog::rollOver_data()
{
    QTest::addColumn<int>("fullFiles");
    QTest::addColumn<int>("expectedIndex");
    QTest::addColumn<bool>("expectEmptied");
    QTest::newRow("none full") << 0 << 0 << false;
    QTest::newRow("base full") << 1 << 1 << false;
    QTest::newRow("three full") << 3 << 3 << false;
    QTest::newRow("four full") << 4 << 4 << false;
    QTest::newRow("all five full, last reused") << 5 << 4 << true;
}

void TestLdLog::rollOver()
{
    QFETCH(int, fullFiles);
    QFETCH(int, expectedIndex);
    QFETCH(bool, expectEmptied);
    QTemporaryDir dir;
    // The files are exactly at the limit, so a size equal to kMaxFileBytes must already count as
    // full.
    for (int i = 0; i < fullFiles; ++i)
        makeFileOfSize(hourFile(dir.path(), i), LdLog::kMaxFileBytes);
    LdLog log(dir.path());
    const QString name = log.calculateLogFileName();
    QCOMPARE(name, hourFile(dir.path(), expectedIndex));
    if (expectEmptied)
        QCOMPARE(QFileInfo(name).size(), qint64(0));
    // Files below the limit are never touched.
    makeFileOfSize(hourFile(dir.path(), 0), LdLog::kMaxFileBytes - 1);
    // The search starts again from the base file: once that has room it is chosen, even though
    // later files exist.
    QCOMPARE(log.calculateLogFileName(), hourFile(dir.path(), 0));
    QCOMPARE(QFileInfo(hourFile(dir.path(), 0)).size(), LdLog::kMaxFileBytes - 1);
}

void TestLdLog::appendTellsWhenTheFileIsFull_data()
{
    QTest::addColumn<qint64>("before");
    QTest::addColumn<bool>("full");
    QTest::newRow("empty file") << qint64(0) << false;
    QTest::newRow("well below the limit") << LdLog::kMaxFileBytes / 2 << false;
    // The batch is two lines of 22 bytes, line feed included. Starting 30 bytes short of the
    // limit, its 44 bytes end 14 bytes past it.
    QTest::newRow("crossed by the lines") << LdLog::kMaxFileBytes - 30 << true;
    QTest::newRow("already over") << LdLog::kMaxFileBytes + 1 << true;
}

void TestLdLog::appendTellsWhenTheFileIsFull()
{
    QFETCH(qint64, before);
    QFETCH(bool, full);
    QTemporaryDir dir;
    LdLog log(dir.path());
    const QString path = dir.path() + "/one.log";
    makeFileOfSize(path, before);
    // Two lines as the writer appends them, in one batch.
    const QByteArray lines = QByteArray("twenty-one bytes long\n").repeated(2);
    // Starts as the opposite of the expected value, so the test passes only if writeBytes sets the
    // flag in both cases.
    bool fileFull = !full;
    QVERIFY(log.writeBytes(path, lines, fileFull));
    QCOMPARE(fileFull, full);
    // The whole batch is appended even when the file is already over the limit; the flag only
    // reports that it is full.
    QCOMPARE(QFileInfo(path).size(), before + 2 * 22);
}

void TestLdLog::pruneKeepsSevenDays()
{
    QTemporaryDir dir;
    const QString logDir = dir.path() + "/log";
    const QDate today = QDate::currentDate();
    QStringList kept;
    // Today and the six days before it are kept. The inner "sub" folders make sure that removal
    // has to work on folders that are not empty.
    for (int i = 0; i < 7; ++i) {
        kept << today.addDays(-i).toString("yyyy-MM-dd");
        QDir().mkpath(logDir + "/" + kept.last() + "/sub");
    }
    // Just outside the window on both sides, seven days back and tomorrow, plus a name that is no
    // date at all.
    const QStringList removed = {today.addDays(-7).toString("yyyy-MM-dd"),
                                 today.addDays(1).toString("yyyy-MM-dd"), QStringLiteral("old")};
    for (const QString& name : removed)
        QDir().mkpath(logDir + "/" + name + "/sub");
    makeFileOfSize(logDir + "/loose.txt", 10);

    // Folders outside the log tree, reached through links: a link posing as an old day folder, and
    // a link inside an old day folder. Pruning removes the links and never what they point to.
    const QString outside = dir.path() + "/outside";
    makeFileOfSize(outside + "/a/keep.txt", 10);
    makeFileOfSize(outside + "/b/keep.txt", 10);
    const QString linkedDay = today.addDays(-30).toString("yyyy-MM-dd");
    QVERIFY(QFile::link(outside + "/a", logDir + "/" + linkedDay));
    QVERIFY(QFile::link(outside + "/b", logDir + "/old/inner"));

    LdLog(dir.path()).removeOldLogDirs();

    for (const QString& name : kept)
        QVERIFY2(QDir(logDir + "/" + name).exists(), qPrintable(name));
    for (const QString& name : removed)
        QVERIFY2(!QDir(logDir + "/" + name).exists(), qPrintable(name));
    QVERIFY(QFile::exists(logDir + "/loose.txt"));
    // exists() follows links, so the link itself is asked about separately; a leftover link with a
    // missing target would otherwise go unnoticed.
    QVERIFY(!QFileInfo(logDir + "/" + linkedDay).isSymLink());
    QVERIFY(!QFileInfo::exists(logDir + "/" + linkedDay));
    QVERIFY(QFile::exists(outside + "/a/keep.txt"));
    QVERIFY(QFile::exists(outside + "/b/keep.txt"));
}

void TestLdLog::pendingCapWhileNotWriting()
{
    LdLog log(QStringLiteral("/nonexistent"));
    // The queue takes one line more than kMaxPending before it refuses, so the count stops at
    // kMaxPending + 1.
    for (int i = 0; i < LdLog::kMaxPending + 1; ++i)
        log.log(1, "f.cpp", 1, "f", "line %d", i);
    QCOMPARE(log.pendingCount(), LdLog::kMaxPending + 1);
    log.log(1, "f.cpp", 1, "f", "dropped");
    QCOMPARE(log.pendingCount(), LdLog::kMaxPending + 1);
}

void TestLdLog::nothingWrittenAfterStop()
{
    StartedLog s;
    s.log->log(1, "f.cpp", 1, "f", "before");
    QTRY_COMPARE(readLines(s.file()).size(), 1);
    s.log->stop();
    QVERIFY(s.log->isFinished());
    s.log->log(1, "f.cpp", 1, "f", "after");
    QCOMPARE(s.log->pendingCount(), 1);
    // Gives a writer that was still alive time to write the line, so the unchanged line count
    // means something.
    QTest::qWait(150);
    QCOMPARE(readLines(s.file()).size(), 1);
}

void TestLdLog::stopWritesWhatIsPending()
{
    StartedLog s;
    s.log->log(1, "f.cpp", 1, "f", "first");
    QTRY_COMPARE(readLines(s.file()).size(), 1);
    // Queued right before the stop, within one writer pass.
    for (int i = 0; i < 100; ++i)
        s.log->log(1, "f.cpp", 1, "f", "last %d", i);
    // stop() must return only after the queue is on disk, which is why the checks below read the
    // file once without polling: 1 line from before plus 100 make 101.
    s.log->stop();
    QVERIFY(s.log->isFinished());
    QCOMPARE(s.log->pendingCount(), 0);
    const QList<QByteArray> lines = readLines(s.file());
    QCOMPARE(lines.size(), 101);
    QVERIFY(lines.last().endsWith("last 99"));
}

void TestLdLog::idleWriterWakesForEachLine()
{
    // The writer sleeps between lines with no timer of its own: each line must wake it.
    StartedLog s;
    for (int i = 1; i <= 3; ++i) {
        s.log->log(1, "f.cpp", 1, "f", "alone %d", i);
        // Waiting for each line before logging the next lets the writer run out of work, so the
        // next line has to wake it again.
        QTRY_COMPARE(readLines(s.file()).size(), i);
    }
    QVERIFY(readLines(s.file()).last().endsWith("alone 3"));
    QVERIFY(s.log->isRunning());
}

void TestLdLog::destructionWritesWhatIsPending()
{
    QTemporaryDir dir;
    {
        // The inner scope destroys the log before the file is read. There is no call to stop(), so
        // the destructor alone must see the five lines written.
        LdLog log(dir.path());
        log.start();
        for (int i = 0; i < 5; ++i)
            log.log(1, "f.cpp", 1, "f", "at exit %d", i);
    }
    const QList<QByteArray> lines = readLines(hourFile(dir.path(), 0));
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines.last().endsWith("at exit 4"));
}

void TestLdLog::writerEndsWithoutFolder()
{
    QTemporaryDir dir;
    const QString blocker = dir.path() + "/file";
    makeFileOfSize(blocker, 1);
    LdLog log(blocker); // "log" cannot be made inside a file
    log.start();
    // The thread must end by itself when its folder cannot be made. Logging afterwards still works
    // but only fills the queue.
    QVERIFY(log.wait(5000));
    QVERIFY(log.isStopped());
    log.log(1, "f.cpp", 1, "f", "queued only");
    QCOMPARE(log.pendingCount(), 1);
}

void TestLdLog::folderComesFromTheSourceHandedOver()
{
    // A log with no root of its own writes where the source handed over says: here the test
    // start-up hook's, as the entry point hands it. The process-wide source is left as it is: the
    // process log's writer may ask it at any moment.
    const QString root = LdAppInfo::logRootFolder();
    QVERIFY(!root.isEmpty());
    // A temporary log that is never started; asking for the path must be enough to have the day
    // folder in place.
    const QString path = LdLog().logFilePath();
    QCOMPARE(path, hourFile(root, 0));
    QVERIFY(QDir(QFileInfo(path).path()).exists());
}

void TestLdLog::manyThreadsLinesArriveWholeAndOnce()
{
    StartedLog s;
    constexpr int kThreads = 8;
    constexpr int kLines = 1000;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The log is captured by reference and shared, but t by value, since the loop changes it
        // while earlier threads still run.
        threads.emplace_back(QThread::create([&s, t]() {
            for (int i = 0; i < kLines; ++i)
                s.log->log(1, "f.cpp", 1, "f", "thread=%d line=%d end", t, i);
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        QVERIFY(thread->wait(30000));
    QTRY_COMPARE_WITH_TIMEOUT(readLines(s.file()).size(), kThreads * kLines, 20000);

    // Order between threads is left open. Each line is keyed by thread and number, such as
    // "3:417"; with no key seen twice and 8000 in total, every line arrived exactly once.
    QSet<QByteArray> seen;
    // Matching from the closing bracket of the prefix to "end" rejects lines that were cut short
    // or mixed with another.
    const QRegularExpression tail(R"(\] thread=(\d) line=(\d+) end$)");
    for (const QByteArray& line : readLines(s.file())) {
        const QRegularExpressionMatch m = tail.match(QString::fromUtf8(line));
        QVERIFY2(m.hasMatch(), line.constData());
        const QByteArray key = (m.captured(1) + ":" + m.captured(2)).toUtf8();
        QVERIFY2(!seen.contains(key), key.constData());
        seen.insert(key);
    }
    QCOMPARE(seen.size(), kThreads * kLines);
}

void TestLdLog::qtMessagesAreLoggedAsText()
{
    // Five Qt message types map onto four levels, with critical and fatal sharing the highest.
    QCOMPARE(ldLogLevelForMessageType(QtDebugMsg), 0);
    QCOMPARE(ldLogLevelForMessageType(QtInfoMsg), 1);
    QCOMPARE(ldLogLevelForMessageType(QtWarningMsg), 2);
    QCOMPARE(ldLogLevelForMessageType(QtCriticalMsg), 3);
    QCOMPARE(ldLogLevelForMessageType(QtFatalMsg), 3);
    // The terminal gets warnings and worse; debug and info lines only when asked for.
    QCOMPARE(ldMessageGoesToTerminal(QtDebugMsg, false), false);
    QCOMPARE(ldMessageGoesToTerminal(QtInfoMsg, false), false);
    QCOMPARE(ldMessageGoesToTerminal(QtWarningMsg, false), true);
    QCOMPARE(ldMessageGoesToTerminal(QtCriticalMsg, false), true);
    QCOMPARE(ldMessageGoesToTerminal(QtDebugMsg, true), true);
    QCOMPARE(ldMessageGoesToTerminal(QtInfoMsg, true), true);

    // Through the process-wide log, which writes under the per-game cache of the test's home.
    const QtMessageHandler previous = qInstallMessageHandler(LdMessageHandler);
    // The text holds printf markers on purpose. It must reach the log as an argument, never as the
    // format, or %s and %n would read and write through arguments that do not exist.
    qWarning().noquote() << "format chars %s %d %n stay";
    // Put back before any check, so that a failure below is reported through the handler that was
    // installed before.
    qInstallMessageHandler(previous);
    const QString root = LdAppInfo::instance()->getCachePathWithGameIdAppId();
    QVERIFY(!root.isEmpty());
    // Looks for the text anywhere in the file, since the process-wide log may hold other lines,
    // and requires the warning level field as well.
    const auto found = [&root]() {
        for (const QByteArray& line : readLines(hourFile(root, 0))) {
            if (line.contains("][W][") && line.endsWith("format chars %s %d %n stay"))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(found(), 5000);
}

// Runs with a QCoreApplication and no GUI. The moc output is included below because the Q_OBJECT
// class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestLdLog)
#include "tst_ldlog.moc"
