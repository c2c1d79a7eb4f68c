#include "Thread/LdGameFileCheckThread.h"

#include "Common/LdLog.h"

LdGameFileCheckThread::LdGameFileCheckThread(const QList<QVariantMap>& fileList, bool bForceFullHashCheck,
                                             int eCheckFrom, bool bPreDownloadSwitch, QObject* parent)
    : QThread(parent), m_lstFiles(fileList), m_bForceFullHashCheck(bForceFullHashCheck),
      m_nCheckFrom(eCheckFrom), m_bPreDownloadSwitch(bPreDownloadSwitch), m_bIsPreDownload(eCheckFrom == 4)
{
}

void LdGameFileCheckThread::run()
{
    LD_LOGW("whole-file check not available, files: %d, checkFrom: %d, force: %d", int(m_lstFiles.size()),
            m_nCheckFrom, int(m_bForceFullHashCheck));
}
