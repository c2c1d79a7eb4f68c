/*
 * Compares the cached installer's MD5 with the expected one on a worker thread and reports the
 * result in one signal.
 */
#include "Thread/LdUpdateMD5Thread.h"

#include "Common/LdLog.h"
#include "Game/LdGameFileHelper.h"
#include "Update/LdUpdateModel.h"

#include <QFileInfo>

LdUpdateMD5Thread::LdUpdateMD5Thread(const QString& cachePath, const QString& installerMD5, QObject* parent)
    : QThread(parent), m_strCachePath(cachePath), m_strInstallerMD5(installerMD5)
{
}

LdUpdateMD5Thread::~LdUpdateMD5Thread()
{
    // Blocks until run() has returned, since it reads the member strings; a check in progress is
    // not interrupted.
    wait();
}

void LdUpdateMD5Thread::run()
{
    // Stays false for an empty path, a missing file and a mismatch alike, so the receiver cannot
    // tell these apart.
    bool result = false;
    if (!m_strCachePath.isEmpty() && QFileInfo(m_strCachePath).isFile()) {
        if (LdGameFileHelper::checkFileMd5(m_strCachePath, m_strInstallerMD5)) {
            result = true;
        } else {
            LD_LOGI("md5 different");
            // Only a file in the installers' own folder: nothing else the launcher keeps.
            if (!LdUpdateModel::removeInstallerFile(m_strCachePath))
                LD_LOGI("delete file failed:%s", m_strCachePath.toUtf8().constData());
        }
    }
    emit handleMD5Result(result);
}
