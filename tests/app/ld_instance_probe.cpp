// A small launcher stand-in for the process tests: it runs the single-instance check and the restart
// of the application manager exactly as the launcher does, and appends what it did to a record file
// (one JSON object per line: "kind" run / second / raise, "pid", "args", "cwd").
#include "App/LdAppManager.h"
#include "Common/LdLog.h"
#include "System/LdAppInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

namespace {
void record(const char* kind)
{
    const QString path = QFile::decodeName(qgetenv("LD_PROBE_RECORD"));
    if (path.isEmpty())
        return;
    QJsonObject line;
    line.insert("kind", kind);
    line.insert("pid", QCoreApplication::applicationPid());
    line.insert("args", QJsonArray::fromStringList(QCoreApplication::arguments().mid(1)));
    line.insert("cwd", QDir::currentPath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
}
// Like the launcher, which takes a while to shut down after handing over, the first copy stays until
// its successor has decided whether it runs (bounded).
void awaitSuccessor()
{
    const QString path = QFile::decodeName(qgetenv("LD_PROBE_RECORD"));
    QElapsedTimer timer;
    timer.start();
    while (!path.isEmpty() && timer.elapsed() < 10000) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QJsonObject record = QJsonDocument::fromJson(line).object();
                const QString kind = record.value("kind").toString();
                if (record.value("pid").toVariant().toLongLong() != QCoreApplication::applicationPid() &&
                    (kind == "run" || kind == "second"))
                    return;
            }
        }
        QThread::msleep(20);
    }
}
} // namespace

int main(int argc, char* argv[])
{
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
    QCoreApplication app(argc, argv);
    LdAppManager* manager = LdAppManager::instance();
    // Like the launcher, the log writer is stopped before main returns on every path: a thread
    // still starting while the process exits can stall the leak checker's exit scan.
    if (manager->checkSingleInstance()) {
        record("second");
        LdLog::instance()->stop();
        return 0;
    }
    record("run");
    QObject::connect(manager, &LdAppManager::raiseRequested, &app, []() { record("raise"); });

    // Restarts once: the marker file tells the new copy that it is the restarted one.
    const QString marker = QFile::decodeName(qgetenv("LD_PROBE_RESTART_ONCE"));
    const bool restart = !marker.isEmpty() && !QFile::exists(marker);
    if (restart) {
        QFile file(marker);
        if (file.open(QIODevice::WriteOnly))
            file.close();
        QTimer::singleShot(0, manager, [manager]() { manager->RestartApp(); });
    }
    const int code = app.exec();
    if (restart)
        awaitSuccessor();
    LdLog::instance()->stop();
    return code;
}
