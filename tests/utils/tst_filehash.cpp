/*
 * Checks the file digest functions against independent answers: fixed MD5 strings, Qt's own MD5,
 * and a second, plainer version of the sampling code kept in the anonymous namespace. Test data
 * comes from a seeded generator and goes to files in a fresh temporary folder per test, so the
 * tests share no state and may run in any order. Whole-file digests come first, with their return
 * codes and reported events, then sampled digests: the planned numbers, the bytes picked, refused
 * parameters and a file that shrinks after planning.
 */
#include "LdTestEventSink.h"
#include "Utils/LdFileHash.h"
#include "Utils/LdMd5.h"
#include "Utils/LdSampleHash.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

namespace {
// MD5 of zero bytes. As a result it means that hashing ran but had nothing to read, while an empty
// QByteArray from GetFileSampleMd5 means that it failed or refused.
const QByteArray kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

// Bytes that differ at every position, so that a block read from the wrong offset shows.
QByteArray patterned(qint64 size, quint32 seed = 1)
{
    // QByteArray is indexed by int here, so size must stay below 2 GiB. Uninitialized is fine
    // because the loop writes every byte.
    QByteArray data(int(size), Qt::Uninitialized);
    quint32 x = seed;
    for (qint64 i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same bytes on
        // each run and platform. The top byte is taken because the low bits of such a generator
        // repeat after short periods.
        x = x * 1664525u + 1013904223u;
        data[int(i)] = char(x >> 24);
    }
    return data;
}

// Returns the path, or an empty string if the file could not be opened or took fewer bytes than
// given. The QFile is closed on return, which flushes its buffer, so the bytes are there for
// whoever opens the path next.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return QString();
    return path;
}

QByteArray qtMd5(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// The sampled digest read plainly: block bytes (cut at the end) at each offset, 4096 at a time.
QByteArray readBlocks(const QString& path, const QList<qint64>& offsets, qint64 block)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md5);
    char buffer[4096];
    for (qint64 offset : offsets) {
        // An offset that cannot be reached adds nothing, and the loop goes on to the next one.
        if (!file.seek(offset))
            continue;
        // A block may end early at the end of the file, where read returns 0. The digest then
        // covers the bytes that exist, without padding.
        qint64 remaining = block;
        while (remaining > 0) {
            const qint64 n = file.read(buffer, qMin<qint64>(remaining, sizeof buffer));
            if (n <= 0)
                break;
            hash.addData(buffer, int(n));
            remaining -= n;
        }
    }
    return hash.result().toHex();
}

// The sampling arithmetic written out again, to check the plan against.
QList<qint64> referenceOffsets(qint64 size, qint64 blockMax, double sampleNum, qint64& block)
{
    // Keep the multiplication by the reciprocal: dividing by sampleNum can round differently, and
    // trunc may turn that into a whole byte. Size 1,000,000 with 10 samples gives t1 = 100,000 and
    // t2 = 10,000.
    const qint64 t1 = qint64(std::trunc(double(size) * (1.0 / sampleNum)));
    const qint64 t2 = qint64(std::trunc(double(t1) / sampleNum));
    // When t2 truncates to zero, t1 serves as the block size instead. Size 50 with 10 samples
    // gives t1 = 5 and t2 = 0, so a limit of 2 yields blocks of 2 bytes, ceil(5 / 2) = 3 of them,
    // 16 bytes apart.
    block = std::min(t2 > 0 ? t2 : t1, blockMax);
    QList<qint64> offsets;
    if (block <= 0)
        return offsets;
    // block is positive here and so is t1, hence count is at least 1 and the division for stride
    // cannot be by zero.
    const qint64 count = qint64(std::ceil(double(t1) / double(block)));
    const qint64 stride = size / count;
    for (qint64 i = 0; i < count; ++i)
        offsets << i * stride;
    return offsets;
}
} // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills a table first, and the slot
// with the same name without that ending then runs once per row.
class TestFileHash : public QObject
{
    Q_OBJECT
private slots:
    void md5OfBytes_data();
    void md5OfBytes();
    void wholeFile_data();
    void wholeFile();
    void wholeFileFailures();
    void wholeFileThroughCleanedPath();
    void samplePlanRows_data();
    void samplePlanRows();
    void sampleMatchesPlainReading_data();
    void sampleMatchesPlainReading();
    void sampleBoundaries();
    void sampleRefusesHostileValues_data();
    void sampleRefusesHostileValues();
    void sampleOfTinyBlocksFinishes();
    void sampleOfShrunkFile();
    void sampleMissingFile();
};

void TestFileHash::md5OfBytes_data()
{
    // The expected digests are literals and not computed with QCryptographicHash, so the other
    // tests may lean on Qt's MD5 without both sides sharing one source.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("empty") << QByteArray() << kEmptyMd5;
    QTest::newRow("a") << QByteArray("a") << QByteArray("0cc175b9c0f1b6a831c399e269772661");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("message digest") << QByteArray("message digest")
                                    << QByteArray("f96b697d7cb7938d525a2f31aaf161d0");
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                              << QByteArray("c3fcd3d76192e4007dfb496cca67e13b");
    QTest::newRow("fox") << QByteArray("The quick brown fox jumps over the lazy dog")
                         << QByteArray("9e107d9d372bb6826bd81d3542a419d6");
    QTest::newRow("digits 80") << QByteArray("1234567890").repeated(8)
                               << QByteArray("57edf4a22be3c955ac49da2e2107b67a");
}

void TestFileHash::md5OfBytes()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, digest);
    QCOMPARE(LdMd5::hashHex(data), digest);

    QTemporaryDir dir;
    const QString path = writeFile(dir, "f.bin", data);
    // Room for 32 hex digits and the closing NUL. QByteArray(md5) reads up to that NUL, so the
    // compare below also depends on it being written.
    char md5[33];
    QCOMPARE(GetFileMd5Sign(path, md5), 0);
    QCOMPARE(QByteArray(md5), digest);
    QCOMPARE(md5[32], '\0');
}

void TestFileHash::wholeFile_data()
{
    QTest::addColumn<qint64>("size");
    // Sizes lie on and around the 64-byte block of MD5, 4096 bytes and 1 MiB, where a reading loop
    // is likely to lose or repeat a byte. The last one takes several 1 MiB reads and leaves a rest
    // of 17 bytes.
    const qint64 buffer = 1024 * 1024;
    for (qint64 size : {qint64(1), qint64(63), qint64(64), qint64(65), qint64(4095), qint64(4096),
                        qint64(4097), buffer - 1, buffer, buffer + 1, 3 * buffer + 17})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

void TestFileHash::wholeFile()
{
    QFETCH(qint64, size);
    QTemporaryDir dir;
    const QByteArray data = patterned(size);
    const QString path = writeFile(dir, "f.bin", data);
    char md5[33];
    QCOMPARE(GetFileMd5Sign(path, md5), 0);
    QCOMPARE(QByteArray(md5), qtMd5(data));
    // A block limit not below the size hashes the whole file too.
    QCOMPARE(GetFileSampleMd5(path, size, 10), qtMd5(data));
}

void TestFileHash::wholeFileFailures()
{
    // The sink is created before the failing calls so that it is there for the report they cause.
    QTemporaryDir dir;
    LdTestEventSink sink;
    char md5[33];
    // Fills all 33 bytes, so that the later compare shows a write to any of them, even a lone
    // terminator. Both copies are made with an explicit length because there is no NUL to stop at.
    std::memset(md5, 'x', sizeof md5);
    const QByteArray untouched(md5, sizeof md5);

    QCOMPARE(GetFileMd5Sign(QString(), md5), -1);
    const QString existing = writeFile(dir, "f.bin", "abc");
    // The part before the NUL names a file that exists. Code that handed the path on as a C string
    // would open that file and return 0.
    QCOMPARE(GetFileMd5Sign(existing + QChar(0) + "x", md5), -1);
    QCOMPARE(GetFileMd5Sign(dir.filePath("missing.bin"), md5), -1);
    // A folder opens as a stream but cannot be read.
    QCOMPARE(GetFileMd5Sign(dir.path(), md5), -1);
    QCOMPARE(QByteArray(md5, sizeof md5), untouched);

    // Only the missing file went on to the second attempt, which is reported.
    QVERIFY(sink.waitForCount(90001, 1));
    // Waiting for one report is not enough: the exact count shows that the empty path, the path
    // with a NUL and the folder added none of their own.
    QCOMPARE(sink.countOf(90001), 1);
    const LdTestMessage report = sink.last(90001);
    QCOMPARE(report.code(), -1);
    QCOMPARE(report.msg(),
             "_wfopen_s open failed, code: 2, trying Qt API to read file: " + dir.filePath("missing.bin") +
                 " open file failed, error: No such file or directory");
}

void TestFileHash::wholeFileThroughCleanedPath()
{
    // "missing/.." cannot be walked by the system, the cleaned path can.
    QTemporaryDir dir;
    // Both reads run under the same sink, so the count of one further down covers the direct read
    // as well.
    LdTestEventSink sink;
    const QByteArray data = patterned(5000);
    writeFile(dir, "f.bin", data);
    char md5[33];
    QCOMPARE(GetFileMd5Sign(dir.filePath("f.bin"), md5), 0);
    QCOMPARE(GetFileMd5Sign(dir.path() + "/missing/../f.bin", md5), 0);
    QCOMPARE(QByteArray(md5), qtMd5(data));

    // Reported although it worked; the direct read before reported nothing.
    QVERIFY(sink.waitForCount(90001, 1));
    QCOMPARE(sink.countOf(90001), 1);
    // The text names the cleaned path, not the one passed in, and has no second error after it
    // because the retry succeeded. The code is still -1, although the function returned 0.
    QCOMPARE(sink.last(90001).msg(),
             "_wfopen_s open failed, code: 2, trying Qt API to read file: " + dir.filePath("f.bin"));
    QCOMPARE(sink.last(90001).code(), -1);
}

void TestFileHash::samplePlanRows_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("blockMax");
    QTest::addColumn<double>("sampleNum");
    QTest::addColumn<qint64>("t1");
    QTest::addColumn<qint64>("t2");
    QTest::addColumn<qint64>("block");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("stride");
    QTest::addColumn<QList<qint64>>("offsets");

    // 25 offsets, from 0 to 960,000.
    QList<qint64> first;
    for (qint64 o = 0; o <= 960000; o += 40000)
        first << o;
    // 10 offsets, from 0 to 9,000.
    QList<qint64> second;
    for (qint64 o = 0; o <= 9000; o += 1000)
        second << o;
    // t2 = 10,000 is cut to the limit of 4096, and ceil(100,000 / 4096) = 25 blocks lie 1,000,000
    // / 25 = 40,000 bytes apart.
    QTest::newRow("1,000,000 / 4096 / 10")
        << qint64(1000000) << qint64(4096) << 10.0 << qint64(100000) << qint64(10000) << qint64(4096)
        << qint64(25) << qint64(40000) << first;
    // Here t2 = 100 is below the limit and becomes the block size: 1000 / 100 = 10 blocks.
    QTest::newRow("10,000 / 4096 / 10") << qint64(10000) << qint64(4096) << 10.0 << qint64(1000)
                                        << qint64(100) << qint64(100) << qint64(10) << qint64(1000) << second;
    // Two blocks of 4096 bytes start 2500 apart, so bytes 2500 to 4095 are hashed twice, and the
    // second block is cut to the 2500 bytes left in the file.
    QTest::newRow("5,000 / 4096 / 1") << qint64(5000) << qint64(4096) << 1.0 << qint64(5000) << qint64(5000)
                                      << qint64(4096) << qint64(2) << qint64(2500) << QList<qint64>{0, 2500};
}

void TestFileHash::samplePlanRows()
{
    QFETCH(qint64, size);
    QFETCH(qint64, blockMax);
    QFETCH(double, sampleNum);
    QFETCH(qint64, t1);
    QFETCH(qint64, t2);
    QFETCH(qint64, block);
    QFETCH(qint64, count);
    QFETCH(qint64, stride);
    QFETCH(QList<qint64>, offsets);

    // The plan is worked out from numbers alone, before a file exists. The second half of the test
    // then checks that hashing a real file picks the same blocks.
    const LdSampleHash::Plan plan = LdSampleHash::plan(size, blockMax, sampleNum);
    QVERIFY(plan.valid);
    QVERIFY(!plan.wholeFile);
    QCOMPARE(plan.t1, t1);
    QCOMPARE(plan.t2, t2);
    QCOMPARE(plan.block, block);
    QCOMPARE(plan.count, count);
    QCOMPARE(plan.stride, stride);

    QTemporaryDir dir;
    const QByteArray data = patterned(size, 7);
    const QString path = writeFile(dir, "f.bin", data);
    QCryptographicHash expected(QCryptographicHash::Md5);
    for (qint64 offset : offsets)
        expected.addData(data.mid(int(offset), int(block)));
    QCOMPARE(GetFileSampleMd5(path, blockMax, sampleNum), expected.result().toHex());
}

void TestFileHash::sampleMatchesPlainReading_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("blockMax");
    QTest::addColumn<double>("sampleNum");
    // Blocks far apart, close together, overlapping, larger than the read buffer, spanning refills.
    QTest::newRow("sparse") << qint64(8 * 1024 * 1024 + 3) << qint64(4096) << 16.0;
    // t1 = 3145 and t2 = 3, so the blocks are 3 bytes long, far below the limit of 512, and the
    // 1049 of them start 2998 bytes apart.
    QTest::newRow("dense") << qint64(3 * 1024 * 1024) << qint64(512) << 1000.0;
    QTest::newRow("overlapping") << qint64(9000) << qint64(8000) << 1.0;
    // t2 = 2,796,207 stays under the limit, which gives two blocks of that size, 3,145,733 bytes
    // apart.
    QTest::newRow("large blocks") << qint64(6 * 1024 * 1024 + 11) << qint64(3 * 1024 * 1024) << 1.5;
    // 2098 blocks of 1000 bytes start 999 apart, so neighbours share one byte and the end of the
    // file is not reached.
    QTest::newRow("contiguous") << qint64(2 * 1024 * 1024 + 5) << qint64(1000) << 1.0;
    QTest::newRow("odd count") << qint64(1234567) << qint64(777) << 7.0;
}

void TestFileHash::sampleMatchesPlainReading()
{
    QFETCH(qint64, size);
    QFETCH(qint64, blockMax);
    QFETCH(double, sampleNum);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "f.bin", patterned(size, 3));
    qint64 block = 0;
    const QList<qint64> offsets = referenceOffsets(size, blockMax, sampleNum, block);
    // Without offsets both sides would be the MD5 of nothing, and the compare below would prove
    // little.
    QVERIFY(!offsets.isEmpty());
    QCOMPARE(GetFileSampleMd5(path, blockMax, sampleNum), readBlocks(path, offsets, block));
}

void TestFileHash::sampleBoundaries()
{
    QTemporaryDir dir;
    const QString empty = writeFile(dir, "empty.bin", QByteArray());
    // A limit of 0 is refused for a larger file, but size 0 is not above it, so the file is hashed
    // whole.
    QCOMPARE(GetFileSampleMd5(empty, 0, 10), kEmptyMd5);
    QCOMPARE(GetFileSampleMd5(empty, 4096, 10), kEmptyMd5);
    char md5[33];
    QCOMPARE(GetFileMd5Sign(empty, md5), 0);
    QCOMPARE(QByteArray(md5), kEmptyMd5);

    // Exactly the block limit: whole; one byte more: sampled.
    const QByteArray data = patterned(4097, 5);
    const QString exact = writeFile(dir, "exact.bin", data.left(4096));
    QCOMPARE(GetFileSampleMd5(exact, 4096, 10), qtMd5(data.left(4096)));
    const QString above = writeFile(dir, "above.bin", data);
    qint64 block = 0;
    // t1 = 409 and t2 = 40 give 11 blocks of 40 bytes, 372 apart.
    const QList<qint64> offsets = referenceOffsets(4097, 4096, 10, block);
    QCOMPARE(GetFileSampleMd5(above, 4096, 10), readBlocks(above, offsets, block));
    // Shows that the extra byte really switched to sampling.
    QVERIFY(GetFileSampleMd5(above, 4096, 10) != qtMd5(data));

    // Fewer bytes than samples: no block at all.
    const QString tiny = writeFile(dir, "tiny.bin", "12345");
    // The limit of 2 keeps the 5 bytes from being hashed whole, then 5 / 10 truncates to t1 = 0.
    // This counts as a valid result with no bytes, not as a refusal.
    QCOMPARE(GetFileSampleMd5(tiny, 2, 10), kEmptyMd5);
    QCOMPARE(GetFileSampleMd5(tiny, 2, 1e300), kEmptyMd5);
    // A limit beyond any size: whole.
    QCOMPARE(GetFileSampleMd5(tiny, std::numeric_limits<qint64>::max(), 10), qtMd5("12345"));
}

void TestFileHash::sampleRefusesHostileValues_data()
{
    QTest::addColumn<qint64>("blockMax");
    QTest::addColumn<double>("sampleNum");
    // The file in the test has 100,000 bytes, above every limit in this table, so no row slips
    // through as a whole-file digest.
    QTest::newRow("zero block limit") << qint64(0) << 10.0;
    QTest::newRow("negative block limit") << qint64(-4096) << 10.0;
    QTest::newRow("lowest block limit") << std::numeric_limits<qint64>::min() << 10.0;
    QTest::newRow("zero samples") << qint64(4096) << 0.0;
    QTest::newRow("negative samples") << qint64(4096) << -3.0;
    // Below 1 the sampled total would exceed the file: 0.5 makes t1 twice the size.
    QTest::newRow("below one sample") << qint64(4096) << 0.5;
    // The reciprocal is 1e300, and the product with the size is far outside qint64, where a
    // conversion from double is undefined.
    QTest::newRow("tiny samples") << qint64(1) << 1e-300;
    // NaN makes every ordered comparison false, so a check written as "less than 1" alone would
    // let it pass.
    QTest::newRow("nan") << qint64(4096) << std::nan("");
    // The reciprocal of infinity is 0, which would look like a sample without blocks. It is
    // refused, whereas the finite 1e300 in sampleBoundaries is not.
    QTest::newRow("infinite") << qint64(4096) << std::numeric_limits<double>::infinity();
}

void TestFileHash::sampleRefusesHostileValues()
{
    QFETCH(qint64, blockMax);
    QFETCH(double, sampleNum);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "f.bin", patterned(100000));
    QCOMPARE(GetFileSampleMd5(path, blockMax, sampleNum), QByteArray());
}

void TestFileHash::sampleOfTinyBlocksFinishes()
{
    // One-byte blocks one byte apart: as many blocks as bytes, which together are the whole file.
    QTemporaryDir dir;
    const QByteArray data = patterned(4 * 1024 * 1024 + 1, 9);
    const QString path = writeFile(dir, "f.bin", data);
    // With one sample t1 and t2 equal the size, 4,194,305, and the limit cuts the block to 1.
    // Reading must cope with over four million blocks.
    const LdSampleHash::Plan plan = LdSampleHash::plan(data.size(), 1, 1);
    QCOMPARE(plan.count, qint64(data.size()));
    QCOMPARE(plan.stride, qint64(1));
    QCOMPARE(GetFileSampleMd5(path, 1, 1), qtMd5(data));
}

void TestFileHash::sampleOfShrunkFile()
{
    // The size was taken before the file lost its tail: the blocks stop where the bytes end.
    QTemporaryDir dir;
    const qint64 planned = 1000000;
    const QByteArray data = patterned(planned, 11);
    const QString path = writeFile(dir, "f.bin", data);
    // The plan keeps describing 25 blocks over 1,000,000 bytes, whatever happens to the file
    // afterwards.
    const LdSampleHash::Plan plan = LdSampleHash::plan(planned, 4096, 10);
    QVERIFY(QFile::resize(path, 500000 + 1000));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCryptographicHash expected(QCryptographicHash::Md5);
    // The block at 480,000 is the last with bytes in it. From 520,000 on, 501,000 - offset is
    // negative and qMax makes it 0, so those twelve blocks add nothing and the call still returns
    // a digest.
    for (qint64 offset = 0; offset <= 960000; offset += 40000)
        expected.addData(data.mid(int(offset), 4096).left(int(qMax<qint64>(0, 501000 - offset))));
    QCOMPARE(LdSampleHash::hashOpenFile(file, plan), expected.result().toHex());

    // And shrunk to nothing.
    QVERIFY(QFile::resize(path, 0));
    // A new QFile starts at position 0 and holds nothing buffered from the reads above.
    QFile emptied(path);
    QVERIFY(emptied.open(QIODevice::ReadOnly));
    QCOMPARE(LdSampleHash::hashOpenFile(emptied, plan), kEmptyMd5);
}

void TestFileHash::sampleMissingFile()
{
    QTemporaryDir dir;
    // Failure is an empty array, so a caller can tell a missing file from an empty one, whose
    // digest is kEmptyMd5.
    QCOMPARE(GetFileSampleMd5(dir.filePath("missing.bin"), 4096, 10), QByteArray());
    QCOMPARE(GetFileSampleMd5(QString(), 4096, 10), QByteArray());
}

// Runs with a QCoreApplication, so no display is needed. The include after it brings in the moc
// output, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_GUILESS_MAIN(TestFileHash)
#include "tst_filehash.moc"
