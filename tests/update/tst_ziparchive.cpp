// Entry-by-entry unpacking of server archives: names, links, bounds, and nothing outside.
#include "LdTestAnimateBg.h"
#include "Thread/LdAnimateBgUpdateThread.h"
#include "Update/LdZipArchive.h"
#include "ZipCraft.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtGui/private/qzipwriter_p.h>
#include <QtTest>

#include <bzlib.h>
#include <lzma.h>

using Entry = LdTestAnimateBg::Entry;
// QTest keeps table values as QVariant, so addColumn and QFETCH can carry these types only once
// they are declared as metatypes.
Q_DECLARE_METATYPE(QList<LdTestAnimateBg::Entry>)
Q_DECLARE_METATYPE(ZipCraft::Entry)
Q_DECLARE_METATYPE(QList<ZipCraft::Entry>)

namespace {
// The fields are filled by position: name, data, link flag, directory flag. An ordinary file
// leaves both flags false.
Entry file(const QString& name, const QByteArray& data)
{
    return Entry{name, data, false, false};
}
// A link has no field of its own for where it points; the target path travels as the entry's data.
Entry linkEntry(const QString& name, const QByteArray& target)
{
    return Entry{name, target, true, false};
}
// The directory flag also tells unpackTable to skip this entry when it compares written contents.
Entry folder(const QString& name)
{
    return Entry{name, QByteArray(), false, true};
}

// True only when the file opened and took every byte, so a short write makes prepare fail instead
// of leaving a damaged archive to be tested.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// An unreadable file and an empty one both give an empty array. A comparison with non-empty bytes
// therefore also proves that the file exists; for an empty file the tree comparison has to do
// that.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every path below root, relative, sorted; links are listed, never followed.
QStringList tree(const QString& root)
{
    QStringList out;
    // Hidden brings in dot files and System brings in dangling links, so a stray write of either
    // kind still shows up. Subdirectories without FollowSymlinks lists a link to a folder but does
    // not enter it.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order, while the tests compare whole lists, so the result is sorted
    // and expected lists must be written in sorted order too.
    out.sort();
    return out;
}

// The defaults, 100 entries, 1 MiB each and 4 MiB in total, are far above what the small
// in-process archives need, so a refusal there comes from the entry and not from a limit.
LdZipArchive::Limits limits(int entries = 100, qint64 entryBytes = 1 << 20, qint64 total = 1 << 22)
{
    LdZipArchive::Limits l;
    l.maxEntries = entries;
    l.maxEntryBytes = entryBytes;
    l.maxTotalBytes = total;
    return l;
}

// The limits the background thread unpacks a background of 2 x 3 frames with.
LdZipArchive::Limits backgroundLimits()
{
    // The 6 is 2 x 3 frames; the constants come from the thread class itself, so the probe tests
    // follow any change made to them there.
    return limits(6 + LdAnimateBgUpdateThread::kExtraArchiveEntries, LdAnimateBgUpdateThread::kMaxEntryBytes,
                  LdAnimateBgUpdateThread::kMaxArchiveBytes);
}

// Builds an entry whose header may disagree with its content: declared goes into the header as
// given, whatever the length of content is.
ZipCraft::Entry crafted(const QByteArray& name, const QByteArray& content, bool deflated, quint32 declared)
{
    ZipCraft::Entry e;
    e.name = name;
    e.deflated = deflated;
    e.data = deflated ? ZipCraft::deflateRaw(content) : content;
    e.declaredSize = declared;
    // The checksum covers only the declared part. With 101 bytes of content and 100 declared it
    // matches the first 100, so the extra byte is the only thing wrong. When declared exceeds the
    // content, left() returns all of it.
    e.crc = ZipCraft::crcOf(content.left(int(declared)));
    return e;
}

// An entry declaring declared bytes whose data inflates to mebibytes MiB of zeros.
ZipCraft::Entry bomb(const QByteArray& name, int mebibytes, quint32 declared, bool sizeAtEnd = false)
{
    ZipCraft::Entry e;
    e.name = name;
    e.deflated = true;
    e.data = ZipCraft::zeroBomb(mebibytes);
    e.declaredSize = declared;
    // The checksum is that of the declared number of zeros, so a reader that stopped quietly at
    // the declared size would find nothing amiss; the excess data itself has to be noticed.
    e.crc = ZipCraft::crcOf(QByteArray(int(declared), '\0'));
    e.sizeAtEnd = sizeAtEnd;
    return e;
}

// A whole .xz stream of content, as zip's method 95 holds it.
QByteArray xzOf(const QByteArray& content)
{
    // The extra 1024 bytes leave room for the stream's own headers when the content hardly
    // shrinks.
    QByteArray out(content.size() + 1024, '\0');
    // For liblzma this is the position in the output, so it starts at 0 and ends as the length. A
    // failed encode returns an empty array, which otherMethodsAreRefused checks for.
    size_t written = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr,
                                reinterpret_cast<const uint8_t*>(content.constData()), size_t(content.size()),
                                reinterpret_cast<uint8_t*>(out.data()), &written,
                                size_t(out.size())) != LZMA_OK)
        return QByteArray();
    out.resize(int(written));
    return out;
}

// A bzip2 stream of content, as zip's method 12 holds it.
QByteArray bzip2Of(const QByteArray& content)
{
    QByteArray out(content.size() + 1024, '\0');
    // Unlike in xzOf, this value goes in as the capacity of the buffer and comes back as the
    // length written, so it must be set before the call.
    unsigned int written = unsigned(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &written, const_cast<char*>(content.constData()),
                                 unsigned(content.size()), 9, 0, 0) != BZ_OK)
        return QByteArray();
    out.resize(int(written));
    return out;
}

// An entry of method whose data is data, declaring content.
ZipCraft::Entry methodEntry(const QByteArray& name, int method, const QByteArray& data,
                            const QByteArray& content)
{
    // Size and checksum describe content while data is stored untouched, so the header is honest
    // about the result and the method is what sets the entry apart. Data need not be a valid
    // stream of that method.
    ZipCraft::Entry e;
    e.name = name;
    e.method = method;
    e.data = data;
    e.declaredSize = quint32(content.size());
    e.crc = ZipCraft::crcOf(content);
    return e;
}

// 109 bytes of zip LZMA (method 14, end marker flagged): version, properties whose dictionary is
// 4 GiB, and a stream of zeros.
ZipCraft::Entry lzmaHugeDictionary(const QByteArray& name)
{
    // The length 9 is given because the literal holds a zero byte, at which a plain C string would
    // end. With the 100 bytes appended next this makes the 109.
    QByteArray data("\x09\x14\x05\x00\x5d\xff\xff\xff\xff", 9);
    data.append(QByteArray(100, '\0'));
    ZipCraft::Entry e = methodEntry(name, 14, data, QByteArray(100, 'x'));
    e.flags = 0x0002;
    return e;
}

// What the child reported. Unless ran is true the other figures keep their defaults and mean
// nothing; output is filled in either way, for failure messages.
struct ProbeResult
{
    // Set once the probe has ended normally with a result line. It is separate from ok, which says
    // whether the unpack itself succeeded.
    bool ran = false;
    bool ok = false;
    qint64 restKb = 0;
    qint64 peakKb = 0;
    qint64 ms = 0;
    QString reason;
    QString output;
};

// Unpacks in a child process and reads what it cost.
ProbeResult probeUnpack(const QString& archive, const QString& folder, const LdZipArchive::Limits& l)
{
    // A separate process keeps the peak figure apart from this one's memory, which also holds the
    // archives the tests build. Every early return leaves ran false.
    ProbeResult result;
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The sanitizer keeps freed blocks aside for a while; a small quarantine keeps the figure the
    // unpack's own.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":quarantine_size_mb=8:detect_leaks=0");
    probe.setProcessEnvironment(env);
    // The arguments are positional: archive, target folder, then entry count, bytes per entry and
    // total bytes as decimal text.
    probe.start(QStringLiteral(LD_UNPACK_PROBE),
                {archive, folder, QString::number(l.maxEntries), QString::number(l.maxEntryBytes),
                 QString::number(l.maxTotalBytes)});
    // Generous: the bound under test is memory; a reader that loops for ever fails here.
    if (!probe.waitForFinished(240000)) {
        // The second wait lets the killed child end before the QProcess object is destroyed. It
        // comes back with ran false and a message in output.
        probe.kill();
        probe.waitForFinished();
        result.output = QStringLiteral("probe did not end");
        return result;
    }
    // Standard output is put first, so the first line is the probe's result even when something
    // was also written to standard error; the rest is kept for messages.
    result.output = QString::fromUtf8(probe.readAllStandardOutput() + probe.readAllStandardError());
    const QString line = result.output.section('\n', 0, 0);
    // A crash, a non-zero exit code or a first line in another form all count as not having run,
    // so none of them can be taken for a refused archive.
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0 || !line.startsWith("ok="))
        return result;
    result.ran = true;
    // A line such as "ok=0 restKb=9000 peakKb=9400 ms=12 reason=bad name" splits into six pieces.
    // The first four match a key; "reason=bad" and "name" match none and are passed over here.
    for (const QString& field : line.split(' ')) {
        const QString key = field.section('=', 0, 0);
        const QString value = field.section('=', 1);
        if (key == "ok")
            result.ok = value == "1";
        else if (key == "restKb")
            result.restKb = value.toLongLong();
        else if (key == "peakKb")
            result.peakKb = value.toLongLong();
        else if (key == "ms")
            result.ms = value.toLongLong();
    }
    // The reason may contain spaces, so it is taken from the whole line, as everything after the
    // first "reason=".
    result.reason = line.section("reason=", 1);
    return result;
}
} // namespace

// Each test builds an archive in memory, lays it out on disk with prepare, unpacks or reads it,
// and then compares directory listings and contents. LdTestAnimateBg::buildArchive serves where
// only names and contents matter, ZipCraft::build where headers must contradict each other or the
// data. Where memory is under test the unpack runs through probeUnpack, elsewhere in this process.
// A slot ending in _data supplies the rows for the slot of the same name, which QTest runs once
// per row.
class TestZipArchive : public QObject
{
    Q_OBJECT

private:
    // <root>/outside.txt, <root>/cache/<target>: an unpack may touch only <root>/cache/<target>.
    struct Layout
    {
        // The folder and all in it are removed when the Layout goes out of scope, so each row
        // starts from an empty root.
        QTemporaryDir dir;
        QString root() const { return dir.path(); }
        QString target() const { return dir.path() + "/cache/target"; }
        // The archive lies beside the target, not in it, so it appears in a listing of the root
        // but not in one of the target.
        QString archive() const { return dir.path() + "/cache/a.zip"; }
    };

    bool prepare(Layout& layout, const QByteArray& zip)
    {
        // The order matters: mkpath creates cache along with the target, and the archive is
        // written into cache. outside.txt is the witness whose content must survive each unpack.
        return layout.dir.isValid() && QDir().mkpath(layout.target()) &&
               writeBytes(layout.root() + "/outside.txt", "outside") && writeBytes(layout.archive(), zip);
    }

private slots:
    // For a refused row the written list is empty even when good entries come before the bad one:
    // an unpack is all or nothing.
    void unpackTable_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("written"); // below the target, after the unpack

        QTest::newRow("plain files") << QList<Entry>{file("a.txt", "A"), file("b.jpg", QByteArray(5000, 'b'))}
                                     << true << QStringList{"a.txt", "b.jpg"};
        // There is no entry for "deep" or "deep/er", so the unpack has to create parent folders
        // itself, and they appear in the expected list.
        QTest::newRow("folders and nested files")
            << QList<Entry>{folder("sub"), file("sub/c.txt", "C"), file("deep/er/d.txt", "D")} << true
            << QStringList{"deep", "deep/er", "deep/er/d.txt", "sub", "sub/c.txt"};
        QTest::newRow("empty file") << QList<Entry>{file("e.txt", QByteArray())} << true
                                    << QStringList{"e.txt"};
        // From the target, a/.. leads back to the target and the next .. to cache, so this file
        // would land at cache/x.
        QTest::newRow("parent names inside a path")
            << QList<Entry>{file("a.txt", "A"), file("a/../../x", "X")} << false << QStringList();
        QTest::newRow("absolute name") << QList<Entry>{file("/abs", "ABS")} << false << QStringList();
        QTest::newRow("absolute deep name")
            << QList<Entry>{file("/tmp/ld_zip_abs_probe", "ABS")} << false << QStringList();
        QTest::newRow("leading parent") << QList<Entry>{file("../up", "UP")} << false << QStringList();
        // This path would stay inside the target, as a/b, and is refused all the same: the rule is
        // about the parts of the name, not about where it ends up.
        QTest::newRow("current folder name") << QList<Entry>{file("a/./b", "B")} << false << QStringList();
        // The name is b\..\..\c. It is refused even where a backslash is an ordinary character in
        // file names.
        QTest::newRow("backslash") << QList<Entry>{file("b\\..\\..\\c", "C")} << false << QStringList();
        QTest::newRow("symbolic link to an absolute path")
            << QList<Entry>{file("a.txt", "A"), linkEntry("link", "/etc/passwd")} << false << QStringList();
        // The link would sit in cache/target, so ../../outside.txt points at the witness file in
        // the root.
        QTest::newRow("symbolic link up")
            << QList<Entry>{linkEntry("link", "../../outside.txt")} << false << QStringList();
        QTest::newRow("duplicate name")
            << QList<Entry>{file("a.txt", "A"), file("a.txt", "B")} << false << QStringList();
        QTest::newRow("control character") << QList<Entry>{file("a\nb", "A")} << false << QStringList();
        // One path cannot be both a file and a folder. This row and the next hold the same clash
        // in both orders, so the check must not depend on which entry comes first.
        QTest::newRow("file, then a file below it")
            << QList<Entry>{file("a", "A"), file("a/b", "B")} << false << QStringList();
        QTest::newRow("file below, then the file above")
            << QList<Entry>{file("a/b", "B"), file("a", "A")} << false << QStringList();
        // The bad name comes last, so the row passes only if all names are checked before the
        // first file is written.
        QTest::newRow("bad entry last writes nothing")
            << QList<Entry>{file("a.txt", "A"), file("b.txt", "B"), file("../c", "C")} << false
            << QStringList();
    }

    void unpackTable()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(bool, ok);
        Layout layout;
        QVERIFY(prepare(layout, LdTestAnimateBg::buildArchive(entries)));
        // Taken after prepare, so it already includes the archive, the witness and the empty
        // target.
        const QStringList before = tree(layout.root());

        LdZipArchive::UnpackReport report;
        QCOMPARE(LdZipArchive::unpackEntries(layout.archive(), layout.target(), limits(), &report), ok);
        // The reason is empty exactly when the unpack succeeded; callers may rely on it in both
        // directions.
        QCOMPARE(report.reason.isEmpty(), ok);
        // The count is of entries in the archive, not of files written: it holds for refused
        // archives too, and folders count. The row with one folder and two files expects 3.
        QCOMPARE(report.fileCount, entries.size());
        QTEST(tree(layout.target()), "written");

        // Outside the target nothing changed.
        QStringList after = tree(layout.root());
        // The prefix ends in a slash, so only what lies below the target is dropped. The entry
        // "cache/target" stays, and the comparison also proves that the folder is still there.
        after.erase(std::remove_if(after.begin(), after.end(),
                                   [](const QString& p) { return p.startsWith("cache/target/"); }),
                    after.end());
        QCOMPARE(after, before);
        // The listings compare names only; an overwritten witness file would show here alone.
        QCOMPARE(readBytes(layout.root() + "/outside.txt"), QByteArray("outside"));
        // This path lies outside the temporary root, so no listing covers it. A file of that name
        // left over from elsewhere would fail the test.
        QVERIFY(!QFileInfo::exists("/tmp/ld_zip_abs_probe"));
        if (ok) {
            for (const Entry& e : qAsConst(entries)) {
                if (!e.directory)
                    QCOMPARE(readBytes(layout.target() + "/" + e.name), e.data);
            }
        }
    }

    // Both size limits are inclusive. The largest entry has 30 bytes and the sum is 10 + 20 + 30 =
    // 60, so 30 and 60 pass while 29 and 59 are each one byte short.
    void boundsTable_data()
    {
        QTest::addColumn<int>("maxEntries");
        QTest::addColumn<qint64>("maxEntryBytes");
        QTest::addColumn<qint64>("maxTotalBytes");
        QTest::addColumn<bool>("ok");
        // Three entries of 10, 20 and 30 bytes.
        QTest::newRow("all within") << 3 << qint64(30) << qint64(60) << true;
        QTest::newRow("one entry too many") << 2 << qint64(30) << qint64(60) << false;
        QTest::newRow("one entry too large") << 3 << qint64(29) << qint64(60) << false;
        QTest::newRow("total too large") << 3 << qint64(30) << qint64(59) << false;
    }

    void boundsTable()
    {
        QFETCH(int, maxEntries);
        QFETCH(qint64, maxEntryBytes);
        QFETCH(qint64, maxTotalBytes);
        QFETCH(bool, ok);
        Layout layout;
        QVERIFY(prepare(layout, LdTestAnimateBg::buildArchive({file("a", QByteArray(10, 'a')),
                                                               file("b", QByteArray(20, 'b')),
                                                               file("c", QByteArray(30, 'c'))})));
        QCOMPARE(LdZipArchive::unpackEntries(layout.archive(), layout.target(),
                                             limits(maxEntries, maxEntryBytes, maxTotalBytes)),
                 ok);
        // Either all three files or none: in the row with limit 29, "a" and "b" would fit by
        // themselves and still must not be written.
        QCOMPARE(tree(layout.target()).size(), ok ? 3 : 0);
    }

    // A link planted in an unpacked folder must not carry a write elsewhere.
    void plantedFileLinkIsReplaced()
    {
        Layout layout;
        QVERIFY(prepare(layout, LdTestAnimateBg::buildArchive({file("slogan.png", "new slogan")})));
        // The link takes the very name the archive is about to write. Opening that path for
        // writing would follow it and overwrite outside.txt, so the unpack has to replace the link
        // itself.
        QVERIFY(QFile::link(layout.root() + "/outside.txt", layout.target() + "/slogan.png"));
        QVERIFY(LdZipArchive::unpackEntries(layout.archive(), layout.target(), limits()));
        QCOMPARE(readBytes(layout.root() + "/outside.txt"), QByteArray("outside"));
        const QFileInfo written(layout.target() + "/slogan.png");
        QVERIFY(!written.isSymLink());
        QCOMPARE(readBytes(written.filePath()), QByteArray("new slogan"));
    }

    // A link in place of a folder on the way is handled differently from one in place of the file:
    // it is not replaced, and the whole unpack fails.
    void plantedFolderLinkFails()
    {
        Layout layout;
        QVERIFY(prepare(layout, LdTestAnimateBg::buildArchive({file("sub/a.txt", "A")})));
        QVERIFY(QDir().mkpath(layout.root() + "/elsewhere"));
        QVERIFY(QFile::link(layout.root() + "/elsewhere", layout.target() + "/sub"));
        QVERIFY(!LdZipArchive::unpackEntries(layout.archive(), layout.target(), limits()));
        QVERIFY(tree(layout.root() + "/elsewhere").isEmpty());
    }

    // The target must exist as a real folder. A link to a folder is refused although the folder
    // behind it exists, and a missing target is not created.
    void targetFolderMustBeReal()
    {
        Layout layout;
        QVERIFY(prepare(layout, LdTestAnimateBg::buildArchive({file("a.txt", "A")})));
        QVERIFY(QDir().mkpath(layout.root() + "/elsewhere"));
        const QString linked = layout.root() + "/cache/linked";
        QVERIFY(QFile::link(layout.root() + "/elsewhere", linked));
        QVERIFY(!LdZipArchive::unpackEntries(layout.archive(), linked, limits()));
        QVERIFY(!LdZipArchive::unpackEntries(layout.archive(), layout.root() + "/cache/missing", limits()));
        QVERIFY(tree(layout.root() + "/elsewhere").isEmpty());
    }

    // Files get the permissions of files we make, not the archive's.
    void archivePermissionsAreIgnored()
    {
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        {
            // The block ends the writer's life before the buffer is read; close() writes the
            // central directory, without which the bytes would be no complete archive.
            QZipWriter writer(&buffer);
            // The permissions apply to entries added afterwards, so this has to come before
            // addFile.
            writer.setCreationPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ExeGroup | QFile::ExeOther | QFile::WriteOther);
            writer.addFile("run.sh", "#!/bin/sh\n");
            writer.close();
        }
        Layout layout;
        QVERIFY(prepare(layout, buffer.data()));
        QVERIFY(LdZipArchive::unpackEntries(layout.archive(), layout.target(), limits()));
        const QFile::Permissions p = QFileInfo(layout.target() + "/run.sh").permissions();
        // Only the bits that must be absent are tested, execution for anyone and writing for
        // others; the remaining ones may depend on the umask.
        QVERIFY(!(p & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::WriteOther)));
    }

    // A file that is no zip and a file that does not exist both give a plain false. The second
    // call also shows that the report may be left out.
    void notAnArchive()
    {
        Layout layout;
        QVERIFY(prepare(layout, QByteArray("this is no zip at all")));
        LdZipArchive::UnpackReport report;
        QVERIFY(!LdZipArchive::unpackEntries(layout.archive(), layout.target(), limits(), &report));
        QVERIFY(!report.reason.isEmpty());
        QVERIFY(!LdZipArchive::unpackEntries(layout.root() + "/none.zip", layout.target(), limits()));
    }

    // Archives whose headers lie are refused in bounded memory and time, with nothing written: the
    // reader stops each entry one byte past what it may hold.
    void craftedArchivesStayBounded_data()
    {
        QTest::addColumn<QList<ZipCraft::Entry>>("entries");
        QTest::newRow("declared 100 bytes, inflates to 1 GiB")
            << QList<ZipCraft::Entry>{bomb("home_1.jpg", 1024, 100)};
        QTest::newRow("declared 100 bytes, inflates to 3 GiB")
            << QList<ZipCraft::Entry>{bomb("home_1.jpg", 3072, 100)};
        QTest::newRow("sizes left to the end, inflates to 3 GiB")
            << QList<ZipCraft::Entry>{bomb("home_1.jpg", 3072, 0, true)};
        // The first entry is harmless, yet slogan.png must not appear either: the later entry
        // refuses the whole archive.
        QTest::newRow("good entries, then one inflating to 3 GiB") << QList<ZipCraft::Entry>{
            crafted("slogan.png", "slogan", false, 6), bomb("home_1.jpg", 3072, 100)};
        // The entries are all empty, so neither byte limit can stop this archive; the limit on the
        // number of entries has to.
        QList<ZipCraft::Entry> many;
        for (int i = 0; i < 100000; ++i)
            many.append(crafted("e" + QByteArray::number(i), QByteArray(), false, 0));
        QTest::newRow("100000 tiny entries") << many;
    }

    void craftedArchivesStayBounded()
    {
        QFETCH(QList<ZipCraft::Entry>, entries);
        Layout layout;
        QVERIFY(prepare(layout, ZipCraft::build(entries)));
        const QStringList before = tree(layout.root());

        const ProbeResult result = probeUnpack(layout.archive(), layout.target(), backgroundLimits());
        // Checked first because ok starts out false: a probe that crashed would otherwise look
        // like a refusal to the next check.
        QVERIFY2(result.ran, qPrintable(result.output));
        qInfo("refused in %lld ms, peak %lld KiB over %lld KiB at rest: %s", result.ms,
              result.peakKb - result.restKb, result.restKb, qPrintable(result.reason));
        QVERIFY(!result.ok);
        QVERIFY(!result.reason.isEmpty());
        // 100 * 1024 KiB is 100 MiB. The smallest bomb inflates to 1024 MiB, so a reader that held
        // an entry whole would go far beyond it.
        QVERIFY2(result.peakKb - result.restKb < 100 * 1024, qPrintable(result.output));
        QCOMPARE(tree(layout.target()), QStringList());
        QCOMPARE(tree(layout.root()), before);
        QCOMPARE(readBytes(layout.root() + "/outside.txt"), QByteArray("outside"));
    }

    void lyingSizesAreRefused_data()
    {
        QTest::addColumn<ZipCraft::Entry>("entry");
        QTest::addColumn<bool>("ok");
        const QByteArray hundred(100, 'x');
        // The two honest rows are controls: they show that crafted entries are readable, so the
        // refusals below come from the single thing each row changes.
        QTest::newRow("honest deflated entry") << crafted("a.bin", hundred, true, 100) << true;
        QTest::newRow("honest stored entry") << crafted("a.bin", hundred, false, 100) << true;
        QTest::newRow("deflated, one byte more than declared")
            << crafted("a.bin", hundred + "y", true, 100) << false;
        QTest::newRow("stored, one byte more than declared")
            << crafted("a.bin", hundred + "y", false, 100) << false;
        // 4047 bytes are promised and 100 delivered. That is well within the limits used here, so
        // the refusal must come from the data ending early.
        QTest::newRow("declared more than the data holds") << crafted("a.bin", hundred, true, 4047) << false;
        ZipCraft::Entry badCrc = crafted("a.bin", hundred, true, 100);
        // One flipped bit; both sizes remain right, so only the comparison of checksums can catch
        // it.
        badCrc.crc ^= 1;
        QTest::newRow("wrong checksum") << badCrc << false;
        ZipCraft::Entry linked = crafted("a.bin", "/etc/passwd", false, 11);
        // The octal mode marks a symbolic link with all permission bits. The size 11 is the length
        // of "/etc/passwd" and the checksum fits, so the mode alone gives the entry away.
        linked.unixMode = 0120777;
        QTest::newRow("link") << linked << false;
    }

    void lyingSizesAreRefused()
    {
        QFETCH(ZipCraft::Entry, entry);
        QFETCH(bool, ok);
        Layout layout;
        QVERIFY(prepare(layout, ZipCraft::build({entry})));
        LdZipArchive::UnpackReport report;
        QCOMPARE(LdZipArchive::unpackEntries(layout.archive(), layout.target(), limits(), &report), ok);
        QCOMPARE(report.reason.isEmpty(), ok);
        QCOMPARE(tree(layout.target()), ok ? QStringList{"a.bin"} : QStringList());
        if (ok)
            QCOMPARE(readBytes(layout.target() + "/a.bin"), QByteArray(100, 'x'));
    }

    // Only stored and deflated entries are read: an archive naming any other method in its
    // directory or in a local header is refused whole before a decoder starts, even when the
    // system's reader could decode it.
    void otherMethodsAreRefused_data()
    {
        QTest::addColumn<QList<ZipCraft::Entry>>("entries");
        // 25 characters repeated 40 times make 1000 bytes.
        const QByteArray content = QByteArray("a frame of a background, ").repeated(40);
        const ZipCraft::Entry stored = crafted("slogan.png", "slogan", false, 6);
        QTest::newRow("xz") << QList<ZipCraft::Entry>{methodEntry("home_1.jpg", 95, xzOf(content), content)};
        QTest::newRow("bzip2") << QList<ZipCraft::Entry>{
            methodEntry("home_1.jpg", 12, bzip2Of(content), content)};
        QTest::newRow("LZMA asking for a 4 GiB dictionary")
            << QList<ZipCraft::Entry>{lzmaHugeDictionary("home_1.jpg")};
        // For this and the next three rows no encoder is used: the data is just the plain content.
        // That suffices, as the method number must be refused before anything is decoded.
        QTest::newRow("zstd") << QList<ZipCraft::Entry>{methodEntry("home_1.jpg", 93, content, content)};
        QTest::newRow("PPMd") << QList<ZipCraft::Entry>{methodEntry("home_1.jpg", 98, content, content)};
        QTest::newRow("AES") << QList<ZipCraft::Entry>{methodEntry("home_1.jpg", 99, content, content)};
        QTest::newRow("implode") << QList<ZipCraft::Entry>{methodEntry("home_1.jpg", 6, content, content)};
        QTest::newRow("stored entry, then xz")
            << QList<ZipCraft::Entry>{stored, methodEntry("home_1.jpg", 95, xzOf(content), content)};
        // The directory names method 8, deflate, while the local header names 95. A check of the
        // directory alone would let this through; the row after it is the reverse case.
        ZipCraft::Entry localOnly = methodEntry("home_1.jpg", 95, xzOf(content), content);
        localOnly.method = 8;
        localOnly.localMethod = 95;
        QTest::newRow("xz in the local header only") << QList<ZipCraft::Entry>{stored, localOnly};
        ZipCraft::Entry directoryOnly = crafted("home_1.jpg", content, true, quint32(content.size()));
        directoryOnly.method = 12;
        directoryOnly.localMethod = 8;
        QTest::newRow("bzip2 in the directory only") << QList<ZipCraft::Entry>{directoryOnly};
    }

    void otherMethodsAreRefused()
    {
        QFETCH(QList<ZipCraft::Entry>, entries);
        // xzOf and bzip2Of return nothing when they fail, and such a row would no longer test what
        // its name says.
        for (const ZipCraft::Entry& e : entries)
            QVERIFY(!e.data.isEmpty());
        Layout layout;
        QVERIFY(prepare(layout, ZipCraft::build(entries)));
        const QStringList before = tree(layout.root());

        const ProbeResult result = probeUnpack(layout.archive(), layout.target(), backgroundLimits());
        QVERIFY2(result.ran, qPrintable(result.output));
        QVERIFY(!result.ok);
        // The text of the reason matters: a refusal over a checksum or a broken stream would mean
        // that a decoder had already been at work.
        QVERIFY2(result.reason.contains("compression method"), qPrintable(result.reason));
        QVERIFY2(result.peakKb - result.restKb < 16 * 1024, qPrintable(result.output));
        QCOMPARE(tree(layout.target()), QStringList());
        QCOMPARE(tree(layout.root()), before);

        QByteArray data;
        // The result is CannotOpen rather than NoEntry, as the archive is refused before any name
        // is looked up. slogan.png below gives the same result, whether or not the row contains
        // it.
        QCOMPARE(LdZipArchive::readEntry(layout.archive(), "home_1.jpg", 1 << 20, data),
                 LdZipArchive::ReadResult::CannotOpen);
        QCOMPARE(LdZipArchive::readEntry(layout.archive(), "slogan.png", 1 << 20, data),
                 LdZipArchive::ReadResult::CannotOpen);
        QVERIFY(data.isEmpty());
    }

    // The reader lists entries from the central directory and reads each with what its local
    // header says: an archive whose local headers say otherwise (name, sizes, method) is refused
    // whole, so no entry is written or found under a name the checks never saw.
    void localHeadersMustAgreeWithTheDirectory_data()
    {
        QTest::addColumn<ZipCraft::Entry>("entry");
        QTest::addColumn<QByteArray>("localName"); // what the local header names
        QTest::addColumn<bool>("ok");
        const QByteArray content = QByteArray("a frame of a background, ").repeated(40);
        const quint32 size = quint32(content.size());
        QTest::newRow("both agree") << crafted("ok.jpg", content, true, size) << QByteArray("ok.jpg") << true;
        // The sizes follow the data instead of standing in the local header. That is legitimate
        // zip, so the comparison of headers must accept it.
        ZipCraft::Entry deferred = crafted("ok.jpg", content, true, size);
        deferred.sizeAtEnd = true;
        QTest::newRow("sizes left to the data descriptor") << deferred << QByteArray("ok.jpg") << true;
        ZipCraft::Entry renamed = crafted("ok.jpg", content, true, size);
        renamed.localName = "evil.jpg";
        QTest::newRow("another name") << renamed << QByteArray("evil.jpg") << false;
        ZipCraft::Entry climbing = crafted("ok.jpg", content, true, size);
        climbing.localName = "../x.jpg";
        QTest::newRow("a name climbing out") << climbing << QByteArray("../x.jpg") << false;
        ZipCraft::Entry longer = crafted("ok.jpg", content, true, size);
        // The local name begins with the directory's name, so a comparison over only the first six
        // characters would miss the difference.
        longer.localName = "ok.jpg.sh";
        QTest::newRow("a longer name") << longer << QByteArray("ok.jpg.sh") << false;
        ZipCraft::Entry larger = crafted("ok.jpg", content, true, size);
        // 1001 against the 1000 in the directory. The next row does the same with the size of the
        // compressed data, one byte too small.
        larger.localDeclaredSize = size + 1;
        QTest::newRow("another size") << larger << QByteArray("ok.jpg") << false;
        ZipCraft::Entry stored = crafted("ok.jpg", content, true, size);
        stored.localStoredSize = stored.data.size() - 1;
        QTest::newRow("another stored size") << stored << QByteArray("ok.jpg") << false;
        ZipCraft::Entry method = crafted("ok.jpg", content, false, size);
        method.localMethod = 8;
        QTest::newRow("another method") << method << QByteArray("ok.jpg") << false;
        ZipCraft::Entry encrypted = crafted("ok.jpg", content, true, size);
        encrypted.localFlags = 0x0001;
        QTest::newRow("encrypted in the local header only") << encrypted << QByteArray("ok.jpg") << false;
    }

    void localHeadersMustAgreeWithTheDirectory()
    {
        QFETCH(ZipCraft::Entry, entry);
        QFETCH(QByteArray, localName);
        QFETCH(bool, ok);
        Layout layout;
        // An honest entry goes first, so a refused row also shows that it is not written along the
        // way.
        QVERIFY(prepare(layout, ZipCraft::build({crafted("slogan.png", "slogan", false, 6), entry})));
        const QStringList before = tree(layout.root());
        LdZipArchive::UnpackReport report;
        QCOMPARE(LdZipArchive::unpackEntries(layout.archive(), layout.target(), limits(), &report), ok);
        QByteArray data;
        if (ok) {
            QCOMPARE(tree(layout.target()), QStringList({"ok.jpg", "slogan.png"}));
            QCOMPARE(LdZipArchive::readEntry(layout.archive(), "ok.jpg", 1 << 20, data),
                     LdZipArchive::ReadResult::Ok);
            // The accepted rows end here; all that follows describes a refused archive.
            return;
        }
        QVERIFY2(report.reason.contains("local header"), qPrintable(report.reason));
        QCOMPARE(tree(layout.target()), QStringList());
        QCOMPARE(tree(layout.root()), before);
        // Found by no name: neither the directory's nor the local header's, nor the honest entry's.
        for (const QByteArray& name : {QByteArray("ok.jpg"), localName, QByteArray("slogan.png")}) {
            QCOMPARE(LdZipArchive::readEntry(layout.archive(), QString::fromUtf8(name), 1 << 20, data),
                     LdZipArchive::ReadResult::CannotOpen);
            QVERIFY(data.isEmpty());
        }
    }

    // The reader shifts the offsets of an archive with data before it; such an archive is refused,
    // so that the headers checked are the headers read.
    void prependedDataIsRefused()
    {
        // The empty prefix is the control: the same archive unpacks when nothing stands before it,
        // so the ten bytes of the second round are the only cause of the refusal.
        const QByteArray zip = ZipCraft::build({crafted("a.bin", "abc", false, 3)});
        for (const QByteArray& prefix : {QByteArray(), QByteArray("#!/bin/sh\n")}) {
            Layout layout;
            QVERIFY(prepare(layout, prefix + zip));
            LdZipArchive::UnpackReport report;
            const bool ok = LdZipArchive::unpackEntries(layout.archive(), layout.target(), limits(), &report);
            QCOMPARE(ok, prefix.isEmpty());
            QCOMPARE(tree(layout.target()), ok ? QStringList{"a.bin"} : QStringList());
        }
    }

    // The results keep three cases apart: the archive cannot be used, the entry yields no data, or
    // the entry is larger than the caller's bound. An empty file and a folder count as NoEntry,
    // just like a missing name.
    void readEntry()
    {
        Layout layout;
        QVERIFY(prepare(layout, LdTestAnimateBg::buildArchive({file("ld_animate_data.json", "{\"a\":1}"),
                                                               file("empty", QByteArray()), folder("dir")})));
        QByteArray data;
        QCOMPARE(LdZipArchive::readEntry(layout.archive(), "ld_animate_data.json", 100, data),
                 LdZipArchive::ReadResult::Ok);
        QCOMPARE(data, QByteArray("{\"a\":1}"));
        QCOMPARE(LdZipArchive::readEntry(layout.archive(), "ld_animate_data.json", 3, data),
                 LdZipArchive::ReadResult::TooLarge);
        // The JSON is 7 bytes, over the bound of 3. data still held them from the call before, so
        // this shows that a failed read clears the caller's buffer.
        QVERIFY(data.isEmpty());
        QCOMPARE(LdZipArchive::readEntry(layout.archive(), "missing", 100, data),
                 LdZipArchive::ReadResult::NoEntry);
        QCOMPARE(LdZipArchive::readEntry(layout.archive(), "empty", 100, data),
                 LdZipArchive::ReadResult::NoEntry);
        QCOMPARE(LdZipArchive::readEntry(layout.archive(), "dir", 100, data),
                 LdZipArchive::ReadResult::NoEntry);
        QCOMPARE(LdZipArchive::readEntry(layout.root() + "/none.zip", "x", 100, data),
                 LdZipArchive::ReadResult::CannotOpen);
        QCOMPARE(LdZipArchive::readEntry(layout.root() + "/outside.txt", "x", 100, data),
                 LdZipArchive::ReadResult::CannotOpen);
    }

    // The small file the folder check reads is read within its bound whatever its header says.
    void readEntryOfLyingArchives()
    {
        // Both headers look harmless, declaring 7 bytes and none, while each entry inflates to 1
        // GiB. The results are CannotOpen, not TooLarge, even though the real content exceeds the
        // bound of 100.
        Layout layout;
        QVERIFY(prepare(layout, ZipCraft::build({bomb("ld_animate_data.json", 1024, 7),
                                                 bomb("unknown.json", 1024, 0, true)})));
        QByteArray data;
        QCOMPARE(LdZipArchive::readEntry(layout.archive(), "ld_animate_data.json", 100, data),
                 LdZipArchive::ReadResult::CannotOpen);
        QVERIFY(data.isEmpty());
        QCOMPARE(LdZipArchive::readEntry(layout.archive(), "unknown.json", 100, data),
                 LdZipArchive::ReadResult::CannotOpen);
        QVERIFY(data.isEmpty());
        // More entries than the caller looks through.
        QCOMPARE(LdZipArchive::readEntry(layout.archive(), "unknown.json", 100, data, 1),
                 LdZipArchive::ReadResult::CannotOpen);
    }
};

// Runs the tests under a QCoreApplication, without a GUI. The moc output is included after it
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestZipArchive)
#include "tst_ziparchive.moc"
