/*
 * Pins down, table by table, what the input checks accept and refuse for values that come from
 * outside: relative paths, MD5 names, cache file names, JSON numbers, URLs and chunk lists. Rows
 * sit close to both sides of a rule, and many refusals compare the exact reason text, which also
 * fixes which check speaks first. Some tests feed one check into another: an accepted path must
 * survive joining unchanged, a refused one must join to nothing, and a built cache path must lie
 * inside its folder.
 */
#include "Utils/LdInputValidator.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using Span = LdInputValidator::ChunkSpan;
// Needed for the column of chunk lists, since addColumn and QFETCH store values through Qt's
// metatype system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(QVector<LdInputValidator::ChunkSpan>)

namespace {
// A JSON number as the parser delivers it from server text.
QJsonValue parsedNumber(const char* text)
{
    // The number is wrapped in an array and taken out again, because a document is read as an
    // array or an object. Going through the parser matters for large integers, which a double
    // literal in the test could already have rounded.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    return doc.array().at(0);
}

// Each pair is offset first, then size, in the member order of the span it initialises.
QVector<Span> spans(std::initializer_list<std::pair<quint64, quint64>> list)
{
    QVector<Span> out;
    for (const auto& p : list)
        out.append(Span{p.first, p.second});
    return out;
}
} // namespace

// Each check has a _data slot with its table and a slot that runs once per row; fileHasMd5 and
// printable do without a table.
class TestInputValidator : public QObject
{
    Q_OBJECT
private slots:
    void acceptedPaths_data();
    void acceptedPaths();
    void hostilePaths_data();
    void hostilePaths();
    void joinUnderBase_data();
    void joinUnderBase();
    void md5Names_data();
    void md5Names();
    void sameMd5_data();
    void sameMd5();
    void fileHasMd5();
    void cacheFileNames_data();
    void cacheFileNames();
    void insideFolder_data();
    void insideFolder();
    void wholeNumbers_data();
    void wholeNumbers();
    void webUrls_data();
    void webUrls();
    void chunkLayouts_data();
    void chunkLayouts();
    void printable();
};

void TestInputValidator::acceptedPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "a.pak";
    QTest::newRow("leading slash") << "/Data/a.pak";
    QTest::newRow("nested") << "Game/Content/Paks/pak0.pak";
    QTest::newRow("spaces and unicode") << QString::fromUtf8("My Game/Übersicht ß.txt");
    // Dots are refused only when a whole name is "." or "..", so these three names are ordinary
    // ones.
    QTest::newRow("dots inside names") << "a..b/..c/d..";
    QTest::newRow("hidden file") << ".config/x";
    // A drive is one letter followed by a colon. Here two letters come before it.
    QTest::newRow("colon later in name") << "ab:c/x";
    // Exactly at the name limit; hostilePaths has the same with one more letter.
    QTest::newRow("name of 255 bytes") << QString(255, 'n');
    // Four times 201 characters plus 220 makes 1024. Every name stays under 255 bytes, so the row
    // tests the total length alone.
    QTest::newRow("1024 characters") << (QString(200, 'a') + "/").repeated(4) + QString(220, 'b');
}

void TestInputValidator::acceptedPaths()
{
    QFETCH(QString, path);
    QString reason;
    // The reason is printed if the check fails, which tells which rule hit an innocent path.
    QVERIFY2(LdInputValidator::checkRelativePath(path, &reason), qPrintable(reason));
    // Joined under a folder, it is the cleaned join: nothing of it is dropped or resolved away.
    const QString tail = path.startsWith('/') ? path.mid(1) : path;
    // Both compares are needed: the first allows for cleaning, the second does not. Together they
    // show that cleaning has nothing to change in an accepted path.
    QCOMPARE(LdInputValidator::joinUnderBase("/tmp/base", path), QDir::cleanPath("/tmp/base/" + tail));
    QCOMPARE(LdInputValidator::joinUnderBase("/tmp/base", path), "/tmp/base/" + tail);
}

void TestInputValidator::hostilePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << ""
                           << "empty path";
    QTest::newRow("only slash") << "/"
                                << "empty path";
    // One leading slash is tolerated and dropped. A second one makes the rest absolute, and this
    // is reported rather than an empty name.
    QTest::newRow("absolute") << "//etc/passwd"
                              << "absolute path";
    QTest::newRow("parent") << "../x"
                            << "parent folder name \"..\"";
    QTest::newRow("parent after slash") << "/../x"
                                        << "parent folder name \"..\"";
    QTest::newRow("climbs out") << "a/../../etc/passwd"
                                << "parent folder name \"..\"";
    QTest::newRow("ends in parent") << "a/.."
                                    << "parent folder name \"..\"";
    QTest::newRow("just parent") << ".."
                                 << "parent folder name \"..\"";
    QTest::newRow("current") << "./a"
                             << "current folder name \".\"";
    QTest::newRow("current inside") << "a/./b"
                                    << "current folder name \".\"";
    QTest::newRow("double slash") << "a//b"
                                  << "empty name";
    QTest::newRow("trailing slash") << "a/"
                                    << "empty name";
    QTest::newRow("backslash") << "a\\b"
                               << "backslash";
    // There is no forward slash, so splitting at "/" would see one odd name and miss the parent
    // folders that Windows reads here. The backslash is what gets reported.
    QTest::newRow("backslash parent") << "..\\..\\x"
                                      << "backslash";
    QTest::newRow("drive") << "C:/Windows/x"
                           << "drive letter";
    QTest::newRow("drive after slash") << "/c:/x"
                                       << "drive letter";
    // On Windows this means x in the current folder of drive D, so it escapes a base folder even
    // without a slash.
    QTest::newRow("drive relative") << "d:x"
                                    << "drive letter";
    // The drive rule holds for later names too, not just for the start of the path.
    QTest::newRow("drive inside") << "a/C:/b"
                                  << "drive letter";
    // The explicit length of 3 keeps the NUL inside the string; without it the conversion would
    // stop after "a".
    QTest::newRow("nul") << QString::fromUtf8("a\0b", 3) << "NUL character";
    QTest::newRow("newline") << "a\nb"
                             << "control character";
    // DEL is 0x7f, outside the block of control characters below 0x20, so a test for that block
    // alone would miss it.
    QTest::newRow("delete char") << "a\x7f"
                                 << "control character";
    // This is also a name of more than 255 bytes. The expected text shows that the path length is
    // reported first.
    QTest::newRow("too long") << QString(1025, 'a') << "path longer than 1024 characters";
    QTest::newRow("name too long") << QString(256, 'n') << "name longer than 255 bytes";
    // U+00E9 takes two bytes in UTF-8, so 128 characters make 256 bytes. Counting characters would
    // accept the name.
    QTest::newRow("name too long in bytes") << QString(128, QChar(0x00e9)) << "name longer than 255 bytes";
}

void TestInputValidator::hostilePaths()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QString got;
    QVERIFY(!LdInputValidator::checkRelativePath(path, &got));
    QCOMPARE(got, reason);
    // Joining refuses by itself, so a caller that skips the check gets an empty string instead of
    // a path.
    QCOMPARE(LdInputValidator::joinUnderBase("/tmp/base", path), QString());
}

void TestInputValidator::joinUnderBase_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("joined");
    QTest::newRow("plain") << "/tmp/base"
                           << "a/b.pak"
                           << "/tmp/base/a/b.pak";
    QTest::newRow("leading slash") << "/tmp/base"
                                   << "/a/b.pak"
                                   << "/tmp/base/a/b.pak";
    QTest::newRow("base with slash") << "/tmp/base/"
                                     << "a"
                                     << "/tmp/base/a";
    // The base may contain ".." and is cleaned, unlike the relative part, where the same name is
    // refused.
    QTest::newRow("base uncleaned") << "/tmp/x/../base"
                                    << "a"
                                    << "/tmp/base/a";
    // The root already ends in a slash, and a second one must not appear in the result.
    QTest::newRow("root base") << "/"
                               << "a"
                               << "/a";
    // An empty base is refused, since the result would otherwise depend on the current folder or
    // start at the root.
    QTest::newRow("empty base") << ""
                                << "a"
                                << "";
    QTest::newRow("base of doubled slashes") << "//tmp//base//"
                                             << "a/b"
                                             << "/tmp/base/a/b";
    QTest::newRow("dot names inside") << "/tmp/base"
                                      << "a..b/.../.c"
                                      << "/tmp/base/a..b/.../.c";
    // The base need not be absolute, and the result stays relative like it.
    QTest::newRow("relative base") << "rel/base"
                                   << "a"
                                   << "rel/base/a";
    // Refused: QDir::cleanPath turns "./a" into "a", which no longer carries the base in front.
    QTest::newRow("dot base") << "."
                              << "a"
                              << "";
}

void TestInputValidator::joinUnderBase()
{
    QFETCH(QString, base);
    QFETCH(QString, relative);
    QFETCH(QString, joined);
    // An expected empty string means that the join was refused.
    QCOMPARE(LdInputValidator::joinUnderBase(base, relative), joined);
}

void TestInputValidator::md5Names_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::newRow("lower") << "d41d8cd98f00b204e9800998ecf8427e" << true;
    QTest::newRow("upper") << "D41D8CD98F00B204E9800998ECF8427E" << true;
    QTest::newRow("31 digits") << "d41d8cd98f00b204e9800998ecf8427" << false;
    QTest::newRow("33 digits") << "d41d8cd98f00b204e9800998ecf8427e0" << false;
    QTest::newRow("not hex") << "g41d8cd98f00b204e9800998ecf8427e" << false;
    // Exactly 32 characters, so the length check passes and the characters themselves must give it
    // away. The slash and NUL rows are built the same way.
    QTest::newRow("path") << "../../../../../../../../etc/pass" << false;
    QTest::newRow("slash") << "d41d8cd98f00b204e9800998ecf842/e" << false;
    // The length of 32 is passed explicitly to carry the NUL and the "e" behind it into the
    // string.
    QTest::newRow("nul") << QString::fromUtf8("d41d8cd98f00b204e9800998ecf842\0e", 32) << false;
    // U+FF10 is a digit to Unicode, and QChar::isDigit accepts it. Only ASCII hex digits may
    // count.
    QTest::newRow("fullwidth digit") << QString("d41d8cd98f00b204e9800998ecf8427") + QChar(0xff10) << false;
    QTest::newRow("empty") << "" << false;
}

void TestInputValidator::md5Names()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QCOMPARE(LdInputValidator::isMd5Hex(text), ok);
}

void TestInputValidator::sameMd5_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    // Case is ignored in the comparison, as the next rows show, so digests from different sources
    // need no conversion first.
    const QString lower = "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("equal") << lower << lower << true;
    QTest::newRow("case differs") << lower << lower.toUpper() << true;
    QTest::newRow("mixed case") << "D41d8Cd98f00b204e9800998ecf8427E" << lower << true;
    QTest::newRow("one digit differs") << lower << "d41d8cd98f00b204e9800998ecf8427f" << false;
    // Two missing digests must not count as a match, or a file without a known MD5 would pass as
    // verified.
    QTest::newRow("both empty") << ""
                                << "" << false;
    // Both sides must be real MD5 text before equality means anything.
    QTest::newRow("equal but not hex") << "../x"
                                       << "../x" << false;
    QTest::newRow("prefix") << lower << lower.left(31) << false;
}

void TestInputValidator::sameMd5()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(LdInputValidator::sameMd5(a, b), same);
    // Swapping the sides must not change the answer, so a check applied to one argument alone
    // would show here.
    QCOMPARE(LdInputValidator::sameMd5(b, a), same);
}

void TestInputValidator::fileHasMd5()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("pic.png");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("hello"), qint64(5));
    // Closing flushes the five bytes to disk before the path is opened again for hashing.
    file.close();
    const QString md5 = "5d41402abc4b2a76b9719d911017c592"; // MD5 of "hello"
    QVERIFY(LdInputValidator::fileHasMd5(path, md5));
    QVERIFY(LdInputValidator::fileHasMd5(path, md5.toUpper()));
    // Differs from the right digest in the last digit.
    QVERIFY(!LdInputValidator::fileHasMd5(path, "5d41402abc4b2a76b9719d911017c593"));
    // From here on nothing can be compared: no digest, no file, a folder, no path. Each case
    // answers false, the same as a wrong digest.
    QVERIFY(!LdInputValidator::fileHasMd5(path, ""));
    QVERIFY(!LdInputValidator::fileHasMd5(dir.filePath("missing.png"), md5));
    QVERIFY(!LdInputValidator::fileHasMd5(dir.path(), md5)); // a folder is no file
    QVERIFY(!LdInputValidator::fileHasMd5(QString(), md5));
}

void TestInputValidator::cacheFileNames_data()
{
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path"); // relative to the folder; empty: refused
    // Upper and lower case are mixed on purpose. The digest goes into the file name exactly as
    // given, without a change of case.
    const QString md5 = "0123456789abcdef0123456789ABCDEF";
    QTest::newRow("png") << md5 << "http://h/a/b.png" << md5 + ".png";
    QTest::newRow("jpg keeps its case") << md5 << "https://h/b.JPG" << md5 + ".JPG";
    QTest::newRow("last dot of the name") << md5 << "http://h/b.tar.webp" << md5 + ".webp";
    // The dots and slashes after the question mark must not reach the file name; the extension
    // comes from the path part.
    QTest::newRow("query ignored") << md5 << "http://h/a.png?x=/../../y" << md5 + ".png";
    // The last dot of the whole text is in the query and would give ".2". The path has no dot, so
    // ".png" is the fallback.
    QTest::newRow("dot only in the query") << md5 << "http://h/img?v=1.2" << md5 + ".png";
    QTest::newRow("fragment ignored") << md5 << "http://h/a.gif#x.y/../z" << md5 + ".gif";
    QTest::newRow("no dot") << md5 << "http://h/img" << md5 + ".png";
    // With an empty path, a search over the whole URL would take ".com" from the host.
    QTest::newRow("dot only in the host") << md5 << "http://cdn.example.com" << md5 + ".png";
    // Only the last name of the path counts, otherwise the extension would be "2/img" with a slash
    // in it.
    QTest::newRow("dot in a folder name") << md5 << "http://h/v1.2/img" << md5 + ".png";
    QTest::newRow("trailing dot") << md5 << "http://h/a." << md5 + ".png";
    // Eight characters is the longest extension kept. One more, in the next row, falls back to
    // ".png".
    QTest::newRow("eight letters") << md5 << "http://h/a.abcdefgh" << md5 + ".abcdefgh";
    QTest::newRow("nine letters") << md5 << "http://h/a.abcdefghi" << md5 + ".png";
    // Decoded, the extension would contain a slash; left encoded, it contains a percent sign.
    // Either way it is not plain letters and the fallback applies.
    QTest::newRow("encoded slash") << md5 << "http://h/a.p%2Fg" << md5 + ".png";
    QTest::newRow("non-ASCII letter") << md5 << QString("http://h/a.p") + QChar(0xe9) << md5 + ".png";
    // The URL serves only as a source for the extension here, so it needs neither scheme nor host.
    QTest::newRow("relative url") << md5 << "a.jpeg" << md5 + ".jpeg";
    // A doubtful extension is replaced, but a doubtful digest is refused, because it forms the
    // name itself.
    QTest::newRow("md5 climbs") << "../x"
                                << "http://h/a.png"
                                << "";
    QTest::newRow("md5 is a url") << "http://h/img"
                                  << "http://h/a.png"
                                  << "";
    // 32 characters long, so the slash has to be noticed by itself.
    QTest::newRow("md5 with slash") << "0123456789abcdef0123456789abcd/f"
                                    << "http://h/a.png"
                                    << "";
    QTest::newRow("empty md5") << ""
                               << "http://h/a.png"
                               << "";
}

void TestInputValidator::cacheFileNames()
{
    QFETCH(QString, md5);
    QFETCH(QString, url);
    QFETCH(QString, path);
    const QString folder = "/cache/images/carousel";
    QString reason;
    const QString got = LdInputValidator::md5CacheFilePath(folder, md5, url, &reason);
    if (path.isEmpty()) {
        // A refusal gives both an empty path and a reason, so the caller has something to log.
        QVERIFY(got.isEmpty());
        QVERIFY(!reason.isEmpty());
    } else {
        QCOMPARE(got, folder + "/" + path);
        // Ties the two checks together: what one builds, the other must recognise as lying inside
        // the folder.
        QVERIFY(LdInputValidator::isInsideFolder(folder, got));
    }
    // Without a folder even a good digest gives no path. The call also shows that the reason
    // argument may be left out.
    QVERIFY(LdInputValidator::md5CacheFilePath(QString(), md5, url).isEmpty());
}

void TestInputValidator::insideFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    QTest::newRow("child") << "/c/issue"
                           << "/c/issue/a.png" << true;
    QTest::newRow("grandchild") << "/c/issue/"
                                << "/c/issue/x/a.png" << true;
    // The folder itself does not count as inside, with or without a slash at the end. Code that
    // deletes what is inside must not be handed the folder.
    QTest::newRow("the folder itself") << "/c/issue"
                                       << "/c/issue" << false;
    QTest::newRow("the folder with a slash") << "/c/issue"
                                             << "/c/issue/" << false;
    // "/c/issue2" begins with the text "/c/issue", so the comparison has to include the slash
    // after the folder name.
    QTest::newRow("sibling with the same prefix") << "/c/issue"
                                                  << "/c/issue2/a.png" << false;
    // The text starts with "/c/issue/", but it cleans to "/c/social/a.png". Cleaning must come
    // before the comparison.
    QTest::newRow("climbs out") << "/c/issue"
                                << "/c/issue/../social/a.png" << false;
    // Cleans to "/c/issue/a.png", so ".." alone is no ground for refusal here, unlike in
    // checkRelativePath.
    QTest::newRow("climbs out and back") << "/c/issue"
                                         << "/c/issue/../issue/a.png" << true;
    QTest::newRow("elsewhere") << "/c/issue"
                               << "/etc/passwd" << false;
    QTest::newRow("empty path") << "/c/issue"
                                << "" << false;
    // An empty folder with a slash added would be the root, and every absolute path would count as
    // inside.
    QTest::newRow("empty folder") << ""
                                  << "/c/issue/a.png" << false;
}

void TestInputValidator::insideFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(LdInputValidator::isInsideFolder(folder, path), inside);
}

void TestInputValidator::wholeNumbers_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<quint64>("max");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("number");
    // A limit well above 2^53, so that the rows using it are decided by the value and not by the
    // limit.
    const quint64 big = quint64(1) << 60;
    QTest::newRow("zero") << parsedNumber("0") << big << true << quint64(0);
    QTest::newRow("twelve") << parsedNumber("12") << big << true << quint64(12);
    // 2^53 + 1 has no exact double and would come out as 9007199254740992. The number must not
    // pass through a double on its way.
    QTest::newRow("exact beyond 2^53")
        << parsedNumber("9007199254740993") << big << true << quint64(9007199254740993ull);
    // Whole in value although written with an exponent, so the spelling does not matter.
    QTest::newRow("exponent") << parsedNumber("1e3") << big << true << quint64(1000);
    // The limit is inclusive: 100 passes and 101 in the next row does not.
    QTest::newRow("at max") << parsedNumber("100") << quint64(100) << true << quint64(100);
    QTest::newRow("above max") << parsedNumber("101") << quint64(100) << false << quint64(0);
    QTest::newRow("fraction") << parsedNumber("1.5") << big << false << quint64(0);
    QTest::newRow("negative") << parsedNumber("-1") << big << false << quint64(0);
    // Whole, but far beyond quint64, where a conversion from double is undefined. The range has to
    // be checked first.
    QTest::newRow("huge") << parsedNumber("1e300") << big << false << quint64(0);
    // Strings, booleans and null are refused by type and not converted, even when the text reads
    // as a number.
    QTest::newRow("string") << QJsonValue("12") << big << false << quint64(0);
    QTest::newRow("bool") << QJsonValue(true) << big << false << quint64(0);
    QTest::newRow("null") << QJsonValue() << big << false << quint64(0);
}

void TestInputValidator::wholeNumbers()
{
    QFETCH(QJsonValue, value);
    QFETCH(quint64, max);
    QFETCH(bool, ok);
    QFETCH(quint64, number);
    quint64 out = 0;
    QCOMPARE(LdInputValidator::toWholeNumber(value, max, &out), ok);
    // Refused rows expect 0, the starting value, so no part of a refused number may be left in
    // out.
    QCOMPARE(out, number);
}

void TestInputValidator::chunkLayouts_data()
{
    QTest::addColumn<quint64>("fileSize");
    QTest::addColumn<QVector<Span>>("chunks");
    QTest::addColumn<quint64>("cap");
    QTest::addColumn<QString>("reason");
    const quint64 cap = LdInputValidator::kMaxChunkSize;
    // The largest quint64, 2^64 - 1, used below to provoke wrapping sums.
    const quint64 top = ~quint64(0);
    QTest::newRow("one chunk") << quint64(10) << spans({{0, 10}}) << cap << QString();
    QTest::newRow("in order") << quint64(12) << spans({{0, 4}, {4, 4}, {8, 4}}) << cap << QString();
    // The chunks need not arrive sorted; what counts is that together they cover the file once,
    // without gaps.
    QTest::newRow("out of order") << quint64(12) << spans({{8, 4}, {0, 4}, {4, 4}}) << cap << QString();
    QTest::newRow("chunk at the cap") << cap << spans({{0, cap}}) << cap << QString();
    // Zero bytes are fully covered by no chunks. The next row has 5 bytes and is refused.
    QTest::newRow("empty file, no chunks") << quint64(0) << QVector<Span>() << cap << QString();
    QTest::newRow("no chunks") << quint64(5) << QVector<Span>() << cap << "no chunks for 5 bytes";
    QTest::newRow("not from zero") << quint64(12) << spans({{4, 8}}) << cap << "gap from 0 to 4";
    // The first chunk ends at 4 and the next begins at 5, which leaves byte 4 uncovered.
    QTest::newRow("gap") << quint64(12) << spans({{0, 4}, {5, 7}}) << cap << "gap from 4 to 5";
    QTest::newRow("overlap") << quint64(12) << spans({{0, 5}, {4, 8}}) << cap
                             << "chunk at offset 4 overlaps the bytes before 5";
    // The sizes add up to 12 for a file of 8, but the reason names the repeated offset, which is
    // met before the end is reached.
    QTest::newRow("same offset twice") << quint64(8) << spans({{0, 4}, {0, 4}, {4, 4}}) << cap
                                       << "chunk at offset 0 overlaps the bytes before 4";
    QTest::newRow("short") << quint64(12) << spans({{0, 4}, {4, 4}}) << cap
                           << "chunks end at 8, file size is 12";
    // The second chunk would end at 16. It starts exactly where the first one stops, so neither
    // the gap rule nor the overlap rule applies.
    QTest::newRow("past the end") << quint64(12) << spans({{0, 8}, {8, 8}}) << cap
                                  << "chunk at offset 8 runs past the file size 12";
    // A chunk of 0 bytes opens no gap and covers nothing twice, so it needs a rule of its own.
    QTest::newRow("empty chunk") << quint64(4) << spans({{0, 0}, {0, 4}}) << cap
                                 << "chunk at offset 0 is empty";
    // The layout fits the file exactly, and the single byte above the cap is the one thing wrong
    // with it.
    QTest::newRow("over the cap")
        << cap + 1 << spans({{0, cap + 1}}) << cap
        << QString("chunk at offset 0 has %1 bytes, more than %2").arg(cap + 1).arg(cap);
    // In quint64, 16 + (2^64 - 1) wraps to 15, which looks well inside the file. The end must be
    // compared without that sum. The cap is raised to top so that the chunk size rule stays out of
    // the way.
    QTest::newRow("offset wraps") << top << spans({{0, 16}, {16, top}}) << top
                                  << QString("chunk at offset 16 runs past the file size %1").arg(top);
    // An offset of -1 read as unsigned becomes top. Its end would wrap to 1, but the jump from 8
    // to top is reported first.
    QTest::newRow("negative offset") << quint64(8) << spans({{0, 8}, {top, 2}}) << cap
                                     << QString("gap from 8 to %1").arg(top);
}

void TestInputValidator::chunkLayouts()
{
    QFETCH(quint64, fileSize);
    QFETCH(QVector<Span>, chunks);
    QFETCH(quint64, cap);
    QFETCH(QString, reason);
    QString got;
    // The return value and the reason must agree: true with an empty text, false with a filled
    // one.
    QCOMPARE(LdInputValidator::checkChunkLayout(fileSize, chunks, cap, &got), reason.isEmpty());
    QCOMPARE(got, reason);
}

void TestInputValidator::webUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("web");
    QTest::newRow("http") << "http://127.0.0.1:8080/a" << true;
    // Schemes are case-insensitive, and QUrl stores them in lower case.
    QTest::newRow("https in capitals") << "HTTPS://Example.invalid" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("ftp") << "ftp://h/x" << false;
    QTest::newRow("data") << "data:text/plain,x" << false;
    // The scheme is right but the host is empty, and both are required.
    QTest::newRow("no host") << "http:///x" << false;
    QTest::newRow("relative") << "/launcher/getTaskId" << false;
    QTest::newRow("empty") << "" << false;
}

void TestInputValidator::webUrls()
{
    QFETCH(QString, url);
    // QTEST fetches the expected value from the column named "web" by itself, which is why there
    // is no QFETCH for it.
    QTEST(LdInputValidator::isWebUrl(QUrl(url)), "web");
}

void TestInputValidator::printable()
{
    QCOMPARE(LdInputValidator::printable("a/b.pak"), QString("a/b.pak"));
    // Control characters become \x and two hex digits, so a hostile name cannot break a log line
    // or cut it short. The length of 5 keeps the NUL in the input.
    QCOMPARE(LdInputValidator::printable(QString::fromUtf8("a\nb\0c", 5)), QString("a\\x0ab\\x00c"));
    // The limit counts the kept characters alone: four stay and the three dots come on top, seven
    // in all.
    QCOMPARE(LdInputValidator::printable(QString(10, 'x'), 4), QString("xxxx..."));
}

// No window system is needed. The moc include has to follow the class, since the generated code
// refers to its full definition.
QTEST_GUILESS_MAIN(TestInputValidator)
#include "tst_inputvalidator.moc"
