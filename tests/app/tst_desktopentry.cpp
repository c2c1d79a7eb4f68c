// The launcher's desktop entries: the one the README's install command writes for the application
// menu and the autostart entry of the settings, both valid for the desktop (desktop-file-validate)
// and naming the launcher's icon and window class.
#include "Platform/LdAutostart.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A file that cannot be opened gives empty bytes, so the caller's content checks fail instead of
// an open check here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the missing folders first, since QFile::copy() does not. It also does not overwrite, so
// a file already at the path makes this return false.
bool copyResource(const QString& resource, const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    return QFile::copy(resource, path);
}

// desktop-file-validate's verdict: empty when the entry is valid.
QString validate(const QString& path)
{
    // A missing tool is reported as a verdict like any other, so the test fails with the hint
    // instead of passing unchecked.
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty())
        return "desktop-file-validate is missing (bash scripts/setup.sh installs it)";
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(validator, {path});
    if (!process.waitForFinished(30000))
        return "desktop-file-validate did not end";
    const QString output = QString::fromUtf8(process.readAll()).trimmed();
    // Warnings and hints alone do not fail an entry; a non-zero exit code or an "error:" line
    // makes the whole output the verdict.
    return process.exitCode() == 0 && !output.contains("error:") ? QString() : output;
}
} // namespace

class TestDesktopEntry : public QObject
{
    Q_OBJECT

private slots:
    void installCommandWritesAValidMenuEntry_data()
    {
        QTest::addColumn<QString>("buildFolder");
        QTest::newRow("plain") << "build-release";
        // Exec quotes the program as one argument.
        QTest::newRow("space and dollar") << "my builds/$release";
    }

    void installCommandWritesAValidMenuEntry()
    {
        QFETCH(QString, buildFolder);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // What the run command's release build leaves: the program and the rendered pictures.
        const QString build = dir.filePath(buildFolder);
        // The path has to match the build tree the script expects below the folder it is given.
        const QString program = build + "/bin/portal";
        QVERIFY(QDir().mkpath(build + "/bin"));
        QFile exe(program);
        QVERIFY(exe.open(QIODevice::WriteOnly));
        // The test never runs the program, so a stub with the execute permission is enough.
        exe.write("#!/bin/sh\n");
        exe.close();
        QVERIFY(exe.setPermissions(exe.permissions() | QFile::ExeOwner));
        QVERIFY(copyResource(":/ld/home/icon.png", build + "/src/resources/ld/home/icon.png"));
        QVERIFY(copyResource(":/ld/home/icon_256.png", build + "/src/resources/ld/home/icon_256.png"));

        const QString data = dir.filePath("data");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Sends the installed files to the temporary folder instead of the user's own menu. The
        // removal below needs the same environment to find them again.
        env.insert("XDG_DATA_HOME", data);
        QProcess install;
        install.setProcessEnvironment(env);
        install.setProcessChannelMode(QProcess::MergedChannels);
        // The build folder is passed as an argument of its own with no shell in between, so its
        // space and dollar sign reach the script unchanged.
        install.start("bash", {QStringLiteral(LD_SOURCE_DIR "/scripts/install-desktop.sh"), build});
        QVERIFY(install.waitForFinished(30000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());

        const QString entry = data + "/applications/glimmer-reach.desktop";
        const QByteArray text = readAll(entry);
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        // The leading line break ties the key to the start of a line; without it "GenericName="
        // would match as well.
        QVERIFY(text.contains("\nName=Glimmer Reach\n"));
        // An icon name without folder or suffix is looked up in the icon theme, which is why the
        // two pictures are checked in the hicolor folders below.
        QVERIFY(text.contains("\nIcon=glimmer-reach\n"));
        // The desktop uses this key to match an open window to its menu entry.
        QVERIFY(text.contains("\nStartupWMClass=Glimmer Reach\n"));
        // Exec runs exactly the built program, quoted and escaped as the launcher's own entries are.
        QCOMPARE(LdPlatform::readAutostartCommand(data + "/applications", "glimmer-reach"),
                 LdPlatform::autostartExecArgument(program));
        const QString verdict = validate(entry);
        QVERIFY2(verdict.isEmpty(), qPrintable(verdict));
        // An image that is missing or cannot be decoded has size 0 x 0, so this checks presence,
        // format and size at once.
        QCOMPARE(QImage(data + "/icons/hicolor/256x256/apps/glimmer-reach.png").size(), QSize(256, 256));
        QCOMPARE(QImage(data + "/icons/hicolor/64x64/apps/glimmer-reach.png").size(), QSize(64, 64));

        QProcess remove;
        remove.setProcessEnvironment(env);
        remove.start("bash", {QStringLiteral(LD_SOURCE_DIR "/scripts/install-desktop.sh"), "--remove"});
        QVERIFY(remove.waitForFinished(30000));
        QCOMPARE(remove.exitCode(), 0);
        // Removal takes no build folder, so it works after the build is gone.
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!QFile::exists(data + "/icons/hicolor/256x256/apps/glimmer-reach.png"));
    }

    void installCommandRefusesWithoutABuild()
    {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        QProcess install;
        install.setProcessEnvironment(env);
        install.setProcessChannelMode(QProcess::MergedChannels);
        // The folder "none" is never created in the fresh temporary folder, so the script finds no
        // program there.
        install.start("bash",
                      {QStringLiteral(LD_SOURCE_DIR "/scripts/install-desktop.sh"), dir.filePath("none")});
        QVERIFY(install.waitForFinished(30000));
        QVERIFY(install.exitCode() != 0);
        QVERIFY(install.readAll().contains("run bash scripts/run.sh first"));
        // A refusal must come before the entry is written, or the menu would show a launcher that
        // cannot start.
        QVERIFY(!QFile::exists(dir.filePath("data/applications/glimmer-reach.desktop")));
    }

    void autostartEntryIsValid()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("autostart");
        QVERIFY(LdPlatform::installDesktopIcon("glimmer-reach", ":/ld/home/icon_256.png"));
        // The same picture again is left as it is.
        QVERIFY(LdPlatform::installDesktopIcon("glimmer-reach", ":/ld/home/icon_256.png"));
        // A picture that does not exist is reported as a failure.
        QVERIFY(!LdPlatform::installDesktopIcon("glimmer-reach", ":/ld/no/such.png"));
        // The second argument becomes the file name of the entry, as the path below shows. The
        // program path holds a space on purpose.
        QVERIFY(LdPlatform::writeAutostartEntry(folder, "RaDodevuru_1_2", "/opt/Glimmer Reach/portal",
                                                "Glimmer Reach", "glimmer-reach", "Glimmer Reach"));
        const QString entry = folder + "/RaDodevuru_1_2.desktop";
        const QByteArray text = readAll(entry);
        QVERIFY(text.contains("\nIcon=glimmer-reach\n"));
        QVERIFY(text.contains("\nStartupWMClass=Glimmer Reach\n"));
        const QString verdict = validate(entry);
        QVERIFY2(verdict.isEmpty(), qPrintable(verdict));
        // The command comes back as it stands in the file. The quotes belong to it: without them
        // the space would split the path into two arguments.
        QCOMPARE(LdPlatform::readAutostartCommand(folder, "RaDodevuru_1_2"),
                 QString("\"/opt/Glimmer Reach/portal\""));
    }
};

// Makes a GUI application, unlike the guiless tests, so the run needs a usable Qt platform plugin.
QTEST_MAIN(TestDesktopEntry)
#include "tst_desktopentry.moc"
