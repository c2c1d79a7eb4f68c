/*
 * Checks how LdFileIdentity tells whether a file is still the same one, through its text form and
 * through real files. The text form has five numbers joined by colons, and anything else must give
 * an invalid identity. The file test takes an identity, changes or replaces the file, and compares
 * again with sameAs().
 */
#include "File/LdFileIdentity.h"
#include "LdTestFileClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A short write counts as a failure. Truncate drops the old content but keeps the file itself.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
} // namespace

class TestFileIdentity : public QObject
{
    Q_OBJECT
private slots:
    void textForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // The fourth number is the largest unsigned 64-bit value, so a signed parse would reject
        // this row.
        QTest::newRow("whole") << "10:1700000000000000001:1700000000000000002:18446744073709551615:2049"
                               << true;
        QTest::newRow("empty file") << "0:1:2:3:4" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("four parts") << "10:1:2:3" << false;
        QTest::newRow("six parts") << "10:1:2:3:4:5" << false;
        QTest::newRow("negative size") << "-1:1:2:3:4" << false;
        QTest::newRow("not a number") << "10:x:2:3:4" << false;
        QTest::newRow("empty part") << "10::2:3:4" << false;
    }

    void textForm()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const LdFileIdentity identity = LdFileIdentity::fromText(text);
        QCOMPARE(identity.isValid(), valid);
        QCOMPARE(identity.toText(), valid ? text : QString());
        // An invalid identity is not the same as any other, not even one made from the same text,
        // so two failed lookups never pass for an unchanged file.
        QCOMPARE(identity.sameAs(LdFileIdentity::fromText(text)), valid);
    }

    // Whatever changes the content changes the identity; looking does not.
    void followsTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/a.bin";
        QVERIFY(!LdFileIdentity::of(path).isValid());
        QVERIFY(!LdFileIdentity::of(dir.path()).isValid());
        QVERIFY(!LdFileIdentity::of(QString()).isValid());
        QVERIFY(writeAll(path, "abcdef"));
        const LdFileIdentity first = LdFileIdentity::of(path);
        QVERIFY(first.isValid());
        QCOMPARE(first.size, qint64(6));
        QVERIFY(first.sameAs(LdFileIdentity::of(path)));
        QVERIFY(LdFileIdentity::fromText(first.toText()).sameAs(first));
        QFile reader(path);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        QCOMPARE(reader.readAll(), QByteArray("abcdef"));
        reader.close();
        // Reading the content must leave the identity as it was.
        QVERIFY(first.sameAs(LdFileIdentity::of(path)));

        // The same size, other bytes.
        QVERIFY(ldWaitForFileClockPast(path));
        // The size stays 6, so the difference has to come from another part of the identity.
        QVERIFY(writeAll(path, "abcdeX"));
        const LdFileIdentity written = LdFileIdentity::of(path);
        QVERIFY(!written.sameAs(first));
        // A new file of the same bytes in its place.
        QVERIFY(QFile::remove(path));
        QVERIFY(writeAll(dir.path() + "/b.bin", "abcdeX"));
        // QFile::rename() refuses to replace an existing file, so path had to be removed first.
        QVERIFY(QFile::rename(dir.path() + "/b.bin", path));
        QVERIFY(!LdFileIdentity::of(path).sameAs(written));
        // A link is followed to its file.
        QVERIFY(QFile::link(path, dir.path() + "/link"));
        // Both lookups must describe the target, not the link.
        QVERIFY(LdFileIdentity::of(dir.path() + "/link").sameAs(LdFileIdentity::of(path)));
    }
};

QTEST_GUILESS_MAIN(TestFileIdentity)
#include "tst_fileidentity.moc"
