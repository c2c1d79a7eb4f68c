// The private copy an installer is started from: checked as it is made, in a folder only we write.
#include "Update/LdInstallerRunCopy.h"
#include "Utils/LdMd5.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    // The parent folders are made first because open() creates a file but no folder; if that
    // fails, open() fails too and the result is false.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// lstat looks at the path itself, so a link is never followed. The mask keeps the permission bits
// and drops the file type, and a path that cannot be read gives 0, which can never pass for 0700.
uint modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? uint(info.st_mode & 07777) : 0;
}
} // namespace

class TestInstallerRunCopy : public QObject
{
    Q_OBJECT

private slots:
    void runFolderBesideTheInstallers()
    {
        QCOMPARE(LdInstallerRunCopy::runFolderFor("/a/cache/ld_installer/setup.sh"),
                 QString("/a/cache/ld_installer_run"));
        QVERIFY(LdInstallerRunCopy::runFolderFor(QString()).isEmpty());
    }

    void rightBytesAreCopiedPrivately()
    {
        QTemporaryDir dir;
        // The body is 3 MiB and 10 bytes, so a copy that stopped after a first small block would
        // fail the byte comparison below.
        const QByteArray body = QByteArray("#!/bin/sh\n") + QByteArray(3 << 20, '#');
        const QString source = dir.filePath("cache/ld_installer/setup.sh");
        QVERIFY(writeBytes(source, body));
        const QString runFolder = LdInstallerRunCopy::runFolderFor(source);
        QString copy, reason;
        QVERIFY(LdInstallerRunCopy::make(source, QString::fromLatin1(LdMd5::hashHex(body)), runFolder, &copy,
                                         &reason));
        QVERIFY(reason.isEmpty());
        QCOMPARE(QFileInfo(copy).fileName(), QString("setup.sh"));
        QVERIFY(copy.startsWith(runFolder + "/"));
        QCOMPARE(readBytes(copy), body);
        QCOMPARE(modeOf(runFolder), 0700u);
        QCOMPARE(modeOf(QFileInfo(copy).path()), 0700u);
        QCOMPARE(modeOf(copy), 0700u);
        // A second copy gets a folder of its own; the first stays for the installer that runs it.
        QString second;
        QVERIFY(LdInstallerRunCopy::make(source, QString::fromLatin1(LdMd5::hashHex(body)), runFolder,
                                         &second, &reason));
        QVERIFY(second != copy);
        QVERIFY(QFile::exists(copy));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("setup"); // what is wrong
        QTest::newRow("other bytes") << "md5";
        QTest::newRow("upper-case md5") << "upper";
        QTest::newRow("no installer") << "missing";
        QTest::newRow("installer is a link") << "link";
        QTest::newRow("run folder is a link") << "folderlink";
        QTest::newRow("run folder is a file") << "folderfile";
    }

    void refusals()
    {
        QFETCH(QString, setup);
        QTemporaryDir dir;
        const QByteArray body = "#!/bin/sh\necho run\n";
        const QString source = dir.filePath("cache/ld_installer/setup.sh");
        QString md5 = QString::fromLatin1(LdMd5::hashHex(body));
        const QString runFolder = LdInstallerRunCopy::runFolderFor(source);
        const QString elsewhere = dir.filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        // The linked file holds the right bytes, so the link itself is all that is left to refuse.
        if (setup == "link") {
            QVERIFY(writeBytes(elsewhere + "/real.sh", body));
            QVERIFY(QDir().mkpath(QFileInfo(source).path()));
            QVERIFY(QFile::link(elsewhere + "/real.sh", source));
        } else if (setup != "missing") {
            // The digest stays that of body, so in the "md5" row the five bytes written here do
            // not match it. The two run folder rows get a correct installer and differ in the
            // folder alone.
            QVERIFY(writeBytes(source, setup == "md5" ? QByteArray("other") : body));
        }
        // The digits are right and their case is not: make takes the lower-case form that hashHex
        // gives.
        if (setup == "upper")
            md5 = md5.toUpper();
        // The run folder lies beside ld_installer, so writing the source above has already made
        // the parent that this link needs.
        if (setup == "folderlink")
            QVERIFY(QFile::link(elsewhere, runFolder));
        if (setup == "folderfile")
            QVERIFY(writeBytes(runFolder, "x"));

        QString copy, reason;
        QVERIFY(!LdInstallerRunCopy::make(source, md5, runFolder, &copy, &reason));
        QVERIFY(copy.isEmpty());
        QVERIFY(!reason.isEmpty());
        // A copy written through either link would show up here. Just the "link" row put a file of
        // its own in this folder.
        QCOMPARE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 setup == "link" ? QStringList{"real.sh"} : QStringList());
        // A refusal may come before or after the run folder is made. Where a real folder exists,
        // it must hold no leftover copy; the rows with a link or a file in its place are skipped.
        if (QFileInfo(runFolder).isDir() && !QFileInfo(runFolder).isSymLink())
            QCOMPARE(QDir(runFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }
};

// No test needs a window, so a QCoreApplication is enough. The .moc include below is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestInstallerRunCopy)
#include "tst_installerruncopy.moc"
