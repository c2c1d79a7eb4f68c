/*
 * Installs the fake game program and deals with its running copies through files in a records
 * folder. runs() reads one ".args" file per process, and requestQuit() leaves a ".quit" file named
 * after the process id. Whether a process lives is taken from the system's process list, not from
 * the files; endAll() combines all three.
 */
#include "LdTestFakeGame.h"

#include "LdTestWait.h"
#include "Platform/LdProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

QString LdTestFakeGame::builtPath()
{
    return QDir(QString::fromLocal8Bit(qgetenv("LD_TEST_BIN_DIR"))).filePath(QLatin1String(kFileName));
}

bool LdTestFakeGame::installInto(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    const QString target = QDir(folder).filePath(QLatin1String(kFileName));
    // QFile::copy() does not replace an existing file.
    QFile::remove(target);
    return QFile::copy(builtPath(), target) &&
           QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadGroup | QFile::ExeGroup);
}

QString LdTestFakeGame::recordsOf(const QString& installFolder)
{
    return QDir(installFolder).filePath(QStringLiteral("fake_game_runs"));
}

QList<LdTestFakeGame::Run> LdTestFakeGame::runs(const QString& records)
{
    QList<Run> out;
    const QFileInfoList files =
        QDir(records).entryInfoList(QStringList{QStringLiteral("*.args")}, QDir::Files, QDir::NoSort);
    for (const QFileInfo& info : files) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        Run run;
        // The file is named after the process: "4242.args" gives pid 4242.
        run.pid = info.completeBaseName().toLongLong();
        int start = 0;
        // Each argument ends with a zero byte, so empty ones survive: "a\0\0b\0" gives "a", "" and
        // "b". Bytes after the last zero are dropped.
        for (int end = data.indexOf('\0'); end >= 0; end = data.indexOf('\0', start)) {
            run.arguments << QString::fromLocal8Bit(data.mid(start, end - start));
            start = end + 1;
        }
        out << run;
    }
    // Sorted as numbers, so pid 999 comes before 1000, which sorting by file name would reverse.
    std::sort(out.begin(), out.end(), [](const Run& a, const Run& b) { return a.pid < b.pid; });
    return out;
}

bool LdTestFakeGame::requestQuit(const QString& records, qint64 pid, int exitCode)
{
    // QSaveFile puts the file in place only on commit(), so a reader never sees it without its
    // exit code.
    QSaveFile file(QDir(records).filePath(QString::number(pid) + ".quit"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::number(exitCode));
    return file.commit();
}

bool LdTestFakeGame::isRunning(qint64 pid)
{
    QList<LdProcessEntry> found;
    int error = 0;
    if (!LdPlatform::findProcessesByName(QLatin1String(kFileName), found, &error))
        return false;
    // Matching both name and pid keeps a reused pid of some other program from counting.
    return std::any_of(found.cbegin(), found.cend(), [pid](const LdProcessEntry& e) { return e.pid == pid; });
}

bool LdTestFakeGame::endAll(const QString& records, int timeoutMs)
{
    // Taken once: runs recorded later are neither asked to quit nor awaited.
    const QList<Run> all = runs(records);
    for (const Run& run : all) {
        if (isRunning(run.pid))
            requestQuit(records, run.pid);
    }
    return ldWaitUntil(
        [&all] {
            return std::none_of(all.cbegin(), all.cend(), [](const Run& r) { return isRunning(r.pid); });
        },
        timeoutMs);
}
