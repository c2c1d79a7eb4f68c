// Entry-by-entry unpacking of server archives: names, links, bounds, and nothing outside.
#include "LdTestAnimateBg.h"
#include "Update/LdZipArchive.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtGui/private/qzipwriter_p.h>
#include <QtTest>

using Entry = LdTestAnimateBg::Entry;
Q_DECLARE_METATYPE(QList<LdTestAnimateBg::Entry>)

namespace {
Entry file(const QString& name, const QByteArray& data)
{
    return Entry{name, data, false, false};
}
Entry link(const QString& name, const QByteArray& target)
{
    return Entry{name, target, true, false};
}
Entry folder(const QString& name)
{
    return Entry{name, QByteArray(), false, true};
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every path below root, relative, sorted; links are listed, never followed.
QStringList tree(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

LdZipArchive::Limits limits(int entries = 100, qint64 entryBytes = 1 << 20, qint64 total = 1 << 22)
{
    LdZipArchive::Limits l;
    l.maxEntries = entries;
    l.maxEntryBytes = entryBytes;
    l.maxTotalBytes = total;
    return l;
}
} // namespace

class TestZipArchive : public QObject
{
    Q_OBJECT

private:
    // <root>/outside.txt, <root>/cache/<target>: an unpack may touch only <root>/cache/<target>.
    struct Layout
    {
        QTemporaryDir dir;
        QString root() const { return dir.path(); }
        QString target() const { return dir.path() + "/cache/target"; }
        QString archive() const { return dir.path() + "/cache/a.zip"; }
    };

    bool prepare(Layout& layout, const QByteArray& zip)
    {
        return layout.dir.isValid() && QDir().mkpath(layout.target()) &&
               writeBytes(layout.root() + "/outside.txt", "outside") && writeBytes(layout.archive(), zip);
    }

private slots:
    void unpackTable_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("written"); // below the target, after the unpack

        QTest::newRow("plain files") << QList<Entry>{file("a.txt", "A"), file("b.jpg", QByteArray(5000, 'b'))}
                                     << true << QStringList{"a.txt", "b.jpg"};
        QTest::newRow("folders and nested files")
            << QList<Entry>{folder("sub"), file("sub/c.txt", "C"), file("deep/er/d.txt", "D")} << true
            << QStringList{"deep", "deep/er", "deep/er/d.txt", "sub", "sub/c.txt"};
        QTest::newRow("empty file") << QList<Entry>{file("e.txt", QByteArray())} << true
                                    << QStringList{"e.txt"};
        QTest::newRow("parent names inside a path")
            << QList<Entry>{file("a.txt", "A"), file("a/../../x", "X")} << false << QStringList();
        QTest::newRow("absolute name") << QList<Entry>{file("/abs", "ABS")} << false << QStringList();
        QTest::newRow("absolute deep name")
            << QList<Entry>{file("/tmp/ld_zip_abs_probe", "ABS")} << false << QStringList();
        QTest::newRow("leading parent") << QList<Entry>{file("../up", "UP")} << false << QStringList();
        QTest::newRow("current folder name") << QList<Entry>{file("a/./b", "B")} << false << QStringList();
        QTest::newRow("backslash") << QList<Entry>{file("b\\..\\..\\c", "C")} << false << QStringList();
        QTest::newRow("symbolic link to an absolute path")
            << QList<Entry>{file("a.txt", "A"), link("link", "/etc/passwd")} << false << QStringList();
        QTest::newRow("symbolic link up")
            << QList<Entry>{link("link", "../../outside.txt")} << false << QStringList();
        QTest::newRow("duplicate name")
            << QList<Entry>{file("a.txt", "A"), file("a.txt", "B")} << false << QStringList();
        QTest::newRow("control character") << QList<Entry>{file("a\nb", "A")} << false << QStringList();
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
        const QStringList before = tree(layout.root());

        LdZipArchive::UnpackReport report;
        QCOMPARE(LdZipArchive::unpackEntries(layout.archive(), layout.target(), limits(), &report), ok);
        QCOMPARE(report.reason.isEmpty(), ok);
        QCOMPARE(report.fileCount, entries.size());
        QTEST(tree(layout.target()), "written");

        // Outside the target nothing changed.
        QStringList after = tree(layout.root());
        after.erase(std::remove_if(after.begin(), after.end(),
                                   [](const QString& p) { return p.startsWith("cache/target/"); }),
                    after.end());
        QCOMPARE(after, before);
        QCOMPARE(readBytes(layout.root() + "/outside.txt"), QByteArray("outside"));
        QVERIFY(!QFileInfo::exists("/tmp/ld_zip_abs_probe"));
        if (ok) {
            for (const Entry& e : qAsConst(entries)) {
                if (!e.directory)
                    QCOMPARE(readBytes(layout.target() + "/" + e.name), e.data);
            }
        }
    }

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
        QCOMPARE(tree(layout.target()).size(), ok ? 3 : 0);
    }

    // A link planted in an unpacked folder must not carry a write elsewhere.
    void plantedFileLinkIsReplaced()
    {
        Layout layout;
        QVERIFY(prepare(layout, LdTestAnimateBg::buildArchive({file("slogan.png", "new slogan")})));
        QVERIFY(QFile::link(layout.root() + "/outside.txt", layout.target() + "/slogan.png"));
        QVERIFY(LdZipArchive::unpackEntries(layout.archive(), layout.target(), limits()));
        QCOMPARE(readBytes(layout.root() + "/outside.txt"), QByteArray("outside"));
        const QFileInfo written(layout.target() + "/slogan.png");
        QVERIFY(!written.isSymLink());
        QCOMPARE(readBytes(written.filePath()), QByteArray("new slogan"));
    }

    void plantedFolderLinkFails()
    {
        Layout layout;
        QVERIFY(prepare(layout, LdTestAnimateBg::buildArchive({file("sub/a.txt", "A")})));
        QVERIFY(QDir().mkpath(layout.root() + "/elsewhere"));
        QVERIFY(QFile::link(layout.root() + "/elsewhere", layout.target() + "/sub"));
        QVERIFY(!LdZipArchive::unpackEntries(layout.archive(), layout.target(), limits()));
        QVERIFY(tree(layout.root() + "/elsewhere").isEmpty());
    }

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
            QZipWriter writer(&buffer);
            writer.setCreationPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ExeGroup | QFile::ExeOther | QFile::WriteOther);
            writer.addFile("run.sh", "#!/bin/sh\n");
            writer.close();
        }
        Layout layout;
        QVERIFY(prepare(layout, buffer.data()));
        QVERIFY(LdZipArchive::unpackEntries(layout.archive(), layout.target(), limits()));
        const QFile::Permissions p = QFileInfo(layout.target() + "/run.sh").permissions();
        QVERIFY(!(p & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::WriteOther)));
    }

    void notAnArchive()
    {
        Layout layout;
        QVERIFY(prepare(layout, QByteArray("this is no zip at all")));
        LdZipArchive::UnpackReport report;
        QVERIFY(!LdZipArchive::unpackEntries(layout.archive(), layout.target(), limits(), &report));
        QVERIFY(!report.reason.isEmpty());
        QVERIFY(!LdZipArchive::unpackEntries(layout.root() + "/none.zip", layout.target(), limits()));
    }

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
};

QTEST_GUILESS_MAIN(TestZipArchive)
#include "tst_ziparchive.moc"
