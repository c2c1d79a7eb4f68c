/*
 * Checks the text, time, speed-limit and XOR helpers of LdCommonUtil and LdXorCodec, and how
 * LdCrashReport behaves when its library is absent. Most checks are table-driven: a slot ending in
 * _data fills rows of inputs and expected results, and Qt Test then runs the slot of the same name
 * once per row. The other slots stand alone. The test class has no fields, so slots hand nothing
 * to one another through it.
 */
#include "CrashReport/LdCrashReport.h"
#include "Encrypt/LdXorCodec.h"
#include "Utils/LdCommonUtil.h"

#include <QtTest>

#include <limits>

class TestCommonUtil : public QObject
{
    Q_OBJECT
private slots:
    void compareVersion_data();
    void compareVersion();
    void formatSeconds_data();
    void formatSeconds();
    void countOccurrences_data();
    void countOccurrences();
    void removeLineBreaks_data();
    void removeLineBreaks();
    void isEmptyString();
    void speedLimitBytes_data();
    void speedLimitBytes();
    void xorRoundTrip_data();
    void xorRoundTrip();
    void xorEmptyInput();
    void preferenceEncodingIsBase64OfXor();
    void tickCountAdvances();
    void crashReportWithoutLibraryStaysOff();
};

// The expected result is 1 for equal and 0 for different, not an ordering: "1.0" against "1.0.0"
// gives 0, with no hint of which is newer. QFETCH finds columns by name at run time, so names and
// types here must match those in the test slot.
void TestCommonUtil::compareVersion_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    QTest::newRow("same") << "1.0"
                          << "1.0" << 1;
    QTest::newRow("more parts") << "1.0"
                                << "1.0.0" << 0;
    QTest::newRow("both empty") << ""
                                << "" << 1;
    QTest::newRow("b empty") << "1.0"
                             << "" << 0;
    QTest::newRow("a empty") << ""
                             << "1.0" << 0;
    // Language codes go through the same function, so text that is not numeric must compare too,
    // and case counts.
    QTest::newRow("language codes") << "zh-Hant"
                                    << "zh-Hant" << 1;
    QTest::newRow("case differs") << "en"
                                  << "EN" << 0;
    QTest::newRow("non-ascii") << QString::fromUtf8("\xe6\x97\xa5") << QString::fromUtf8("\xe6\x97\xa5") << 1;
}

void TestCommonUtil::compareVersion()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    QCOMPARE(LdCommonUtil::compareVersion(a, b), result);
}

void TestCommonUtil::formatSeconds_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00:00";
    QTest::newRow("59") << qint64(59) << "00:00:59";
    QTest::newRow("60") << qint64(60) << "00:01:00";
    // 3725 is 1 * 3600 + 2 * 60 + 5. Hours do not roll over into days, and the field grows past
    // two digits when needed.
    QTest::newRow("3725") << qint64(3725) << "01:02:05";
    QTest::newRow("a day and an hour") << qint64(25 * 3600) << "25:00:00";
    QTest::newRow("100 hours") << qint64(100 * 3600) << "100:00:00";
}

void TestCommonUtil::formatSeconds()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QString out;
    // The text comes back both as the return value and through the first argument, and callers may
    // use either.
    QCOMPARE(LdCommonUtil::formatSeconds(out, seconds), text);
    QCOMPARE(out, text);
}

void TestCommonUtil::countOccurrences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("count");
    // "aa" starts at three places in "aaaa", but the search resumes after each match, so only
    // positions 0 and 2 count.
    QTest::newRow("non-overlapping") << "aaaa"
                                     << "aa" << 2;
    QTest::newRow("odd") << "aaaaa"
                         << "aa" << 2;
    QTest::newRow("empty part") << "aaaa"
                                << "" << 0;
    QTest::newRow("part longer") << "ab"
                                 << "abc" << 0;
    QTest::newRow("case-sensitive") << "AbAbab"
                                    << "ab" << 1;
    QTest::newRow("none") << "xyz"
                          << "a" << 0;
}

void TestCommonUtil::countOccurrences()
{
    QFETCH(QString, text);
    QFETCH(QString, part);
    QFETCH(int, count);
    QCOMPARE(LdCommonUtil::countOccurrences(text, part), count);
}

void TestCommonUtil::removeLineBreaks_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    // Spaces before an inner break survive, while those at the ends of the text go. Trimming
    // happens only when there was a break to remove, as the "none keeps spaces" row shows.
    QTest::newRow("wmic style") << "SerialNumber  \r\r\nABC123  \r\r\n"
                                << "SerialNumber  ABC123";
    QTest::newRow("lf only") << " a\nb \n"
                             << "ab";
    QTest::newRow("none keeps spaces") << " a b "
                                       << " a b ";
    QTest::newRow("empty") << ""
                           << "";
}

void TestCommonUtil::removeLineBreaks()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    LdCommonUtil::removeLineBreaks(in);
    QCOMPARE(in, out);
}

void TestCommonUtil::isEmptyString()
{
    QVERIFY(LdCommonUtil::isEmptyString(nullptr));
    // A null QString and an empty one differ under isNull(), yet both must count as empty here, as
    // must a null pointer.
    const QString null;
    const QString empty("");
    const QString text("x");
    QVERIFY(LdCommonUtil::isEmptyString(&null));
    QVERIFY(LdCommonUtil::isEmptyString(&empty));
    QVERIFY(!LdCommonUtil::isEmptyString(&text));
}

void TestCommonUtil::speedLimitBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("100 KB/s") << "100" << qint64(102400);
    QTest::newRow("1 KB/s") << "1" << qint64(1024);
    QTest::newRow("zero") << "0" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("not a number") << "fast" << qint64(0);
    QTest::newRow("negative") << "-5" << qint64(0);
    QTest::newRow("fraction") << "1.5" << qint64(0);
    // The limit is 2^53 - 1 KB, which becomes 2^63 - 1024 bytes. One KB more would be 2^63, past
    // the range of qint64, so the next row expects 0.
    QTest::newRow("largest that fits") << QString::number(std::numeric_limits<qint64>::max() / 1024)
                                       << qint64((std::numeric_limits<qint64>::max() / 1024) << 10);
    QTest::newRow("one past") << QString::number(std::numeric_limits<qint64>::max() / 1024 + 1) << qint64(0);
    QTest::newRow("overflowing text") << "99999999999999999999999" << qint64(0);
}

void TestCommonUtil::speedLimitBytes()
{
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    QCOMPARE(LdCommonUtil::speedLimitBytes(text), bytes);
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    // The numeric overload is compared only for rows that parse as a whole number; "1.5", "fast"
    // and the empty text skip it.
    if (ok)
        QCOMPARE(LdCommonUtil::speedLimitBytes(number), bytes);
}

void TestCommonUtil::xorRoundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("json") << QByteArray(R"({"exit":"1","installDirPath":"/games/Glimmer Reach"})");
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    QTest::newRow("every byte") << all;
    QTest::newRow("one byte") << QByteArray("x");
}

void TestCommonUtil::xorRoundTrip()
{
    QFETCH(QByteArray, data);
    QByteArray encoded;
    QByteArray decoded;
    QCOMPARE(LdXorCodec::encode(encoded, data), 0);
    QVERIFY(encoded != data);
    QCOMPARE(LdXorCodec::decode(decoded, encoded), 0);
    QCOMPARE(decoded, data);

    // XOR with a fixed key undoes itself, so the same call scrambles and restores. The size must
    // stay the same, unlike with the Base64 output of encode.
    QByteArray scrambled;
    QByteArray back;
    QCOMPARE(LdXorCodec::scrambleLogLine(scrambled, data), 0);
    QCOMPARE(scrambled.size(), data.size());
    QCOMPARE(LdXorCodec::scrambleLogLine(back, scrambled), 0);
    QCOMPARE(back, data);
}

void TestCommonUtil::xorEmptyInput()
{
    // Old content shows that a failed call also clears its output instead of leaving the earlier
    // result behind.
    QByteArray out("stale");
    QCOMPARE(LdXorCodec::encode(out, QByteArray()), -1);
    QVERIFY(out.isEmpty());
    out = "stale";
    QCOMPARE(LdXorCodec::decode(out, QByteArray()), -1);
    QVERIFY(out.isEmpty());
    QCOMPARE(LdXorCodec::scrambleLogLine(out, QByteArray()), -1);
}

void TestCommonUtil::preferenceEncodingIsBase64OfXor()
{
    QByteArray encoded;
    QCOMPARE(LdXorCodec::encode(encoded, QByteArray("ab")), 0);
    const QByteArray raw = QByteArray::fromBase64(encoded);
    QCOMPARE(raw.size(), 2);
    QCOMPARE(static_cast<unsigned char>(raw[0]),
             static_cast<unsigned char>('a' ^ LdXorCodec::kPreferenceKey));
    // Characters outside the Base64 alphabet are skipped when decoding.
    QByteArray decoded;
    QCOMPARE(LdXorCodec::decode(decoded, encoded.left(2) + "\n" + encoded.mid(2)), 0);
    QCOMPARE(decoded, QByteArray("ab"));
}

void TestCommonUtil::tickCountAdvances()
{
    const quint32 first = LdCommonUtil::tickCount();
    // Unsigned subtraction stays right when the counter wraps: from 4294967290 to 14 is 20 ticks.
    QTRY_VERIFY(quint32(LdCommonUtil::tickCount() - first) >= 20);
}

void TestCommonUtil::crashReportWithoutLibraryStaysOff()
{
    // Precondition: with the library present, the rest would test nothing. The second init()
    // checks that a repeated call after a failed one stays off too.
    QVERIFY(!QFile::exists(LdCrashReport::libraryPath()));
    LdCrashReport::init();
    QVERIFY(!LdCrashReport::isInited());
    LdCrashReport::init();
    QVERIFY(!LdCrashReport::isInited());
}

QTEST_GUILESS_MAIN(TestCommonUtil)
#include "tst_commonutil.moc"
