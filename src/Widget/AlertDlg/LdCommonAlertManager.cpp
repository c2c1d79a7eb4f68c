/*
 * Runs one blocking alert at a time and keeps a pointer to it, so that a scale change can reach it
 * while it is open. showDiskAlertDlg claims a flag under the mutex, builds and centres the alert,
 * publishes the pointer, waits in exec and then clears both. setDPIScale and currentAlert read
 * that pointer under the same mutex. Toasts use neither the flag nor the pointer.
 */
#include "Widget/AlertDlg/LdCommonAlertManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "UiState/LdUIManager.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/AlertDlg/LdNotifyDlg.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QMutexLocker>
#include <QPointer>

namespace {
QWidget* mainWindow()
{
    return LdUIManager::getInstance()->getMainWidget();
}
} // namespace

LdCommonAlertManager* LdCommonAlertManager::getInstance()
{
    return LdSingleton<LdCommonAlertManager>::instance([] { return new LdCommonAlertManager(); });
}

LdCommonAlertManager::LdCommonAlertManager(QObject* parent) : QObject(parent) {}

LdCommonAlertManager::~LdCommonAlertManager() = default;

int LdCommonAlertManager::showDiskAlertDlg(const QString& title, const QString& content, bool showLeft)
{
    {
        QMutexLocker locker(&m_mutex);
        LD_LOGI("bAlreadyShowDiskAlert:%d", bAlreadyShowDiskAlert ? 1 : 0);
        if (bAlreadyShowDiskAlert)
            return -1;
        bAlreadyShowDiskAlert = true;
    }

    // The flag keeps every other caller out from here on; the widgets are built without the lock.
    auto* alert = new LdCommonAlert(title, content, tr("取消"), tr("确定"));
    alert->setCancelVisible(showLeft);
    alert->setTitleAndContent(title, content);
    if (QWidget* window = mainWindow())
        moveToParentCenter(window, alert);
    {
        QMutexLocker locker(&m_mutex);
        // Published before exec, which returns only when the alert has closed; setDPIScale needs
        // the pointer during that wait.
        m_pDiskAlert = alert;
    }

    const int ret = alert->exec();

    {
        QMutexLocker locker(&m_mutex);
        // Pointer and flag are cleared in one locked step and before the delete, so currentAlert
        // cannot hand out a deleted alert.
        m_pDiskAlert = nullptr;
        bAlreadyShowDiskAlert = false;
    }
    delete alert;
    return ret;
}

void LdCommonAlertManager::setDPIScale(float scale)
{
    QPointer<LdCommonAlert> alert;
    {
        QMutexLocker locker(&m_mutex);
        alert = m_pDiskAlert;
    }
    // Main thread only: the alert cannot go away between the lock and here.
    if (!alert)
        return;
    alert->setDPIScale(scale);
    // Centring comes after the rescale because it depends on the alert's new size.
    if (QWidget* window = mainWindow())
        moveToParentCenter(window, alert);
}

void LdCommonAlertManager::showNotifyDlg(const QString& first, const QString& second)
{
    auto* toast = new LdNotifyDlg(first, second);
    toast->show();
}

LdCommonAlert* LdCommonAlertManager::currentAlert()
{
    QMutexLocker locker(&m_mutex);
    return m_pDiskAlert;
}
