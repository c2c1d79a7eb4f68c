#include "LdTestHome.h"

#include "Common/LdLog.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QTemporaryDir* s_processHome = nullptr;

void pointHomesAt(const QString& root)
{
    QDir().mkpath(root + "/data");
    QDir().mkpath(root + "/config");
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
}

void stopProcessLog()
{
    // The process-wide log writer must end before Qt's globals go away.
    if (LdLog::isCreated())
        LdLog::instance()->stop();
    delete s_processHome;
    s_processHome = nullptr;
}

void startTestProcess()
{
    // As the launcher's entry point does: the process-wide log writes under the per-game cache.
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
    s_processHome = new QTemporaryDir();
    if (s_processHome->isValid()) {
        pointHomesAt(s_processHome->path());
        // The launcher's program folder too, so no test writes beside the test executables.
        QDir().mkpath(s_processHome->path() + "/app");
        LdSystem::setApplicationDirForTest(s_processHome->path() + "/app");
    }
    qAddPostRoutine(stopProcessLog);
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(startTestProcess)

LdTestHome::LdTestHome() : m_oldData(qgetenv("XDG_DATA_HOME")), m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
{
    if (m_dir.isValid())
        pointHomesAt(m_dir.path());
}

LdTestHome::~LdTestHome()
{
    qputenv("XDG_DATA_HOME", m_oldData);
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
}

QString LdTestHome::processHome()
{
    return s_processHome ? s_processHome->path() : QString();
}

QString LdTestHome::processAppDir()
{
    return s_processHome ? s_processHome->path() + "/app" : QString();
}
