#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

class LdCommonAlert;

// Shows common alerts for code that must never stack two of them (disk-space and move-result
// prompts, the repair confirmation), keeps the open one reachable for DPI changes, and builds
// the notification toasts.
//
//     const int ret = LdCommonAlertManager::getInstance()->showDiskAlertDlg(
//         LdCommonAlert::tr("提示"), text, false);   // 1 confirmed; 0 cancelled; -1 one is open
//     LdCommonAlertManager::getInstance()->showNotifyDlg(title, gameName);
//
// Main thread only. The lock guards the open alert and the flag; it is never held while the
// alert runs its event loop, so a DPI change or a second request can reach the manager then.
class LdCommonAlertManager : public QObject
{
    Q_OBJECT
public:
    static LdCommonAlertManager* getInstance();

    // A private manager; tests build one per scenario.
    explicit LdCommonAlertManager(QObject* parent = nullptr);
    ~LdCommonAlertManager() override;

    // Runs a "取消"/"确定" alert centred over the main window. The alert's result (1 right button,
    // 0 left, close or Escape), or -1 at once without showing anything while one of this manager's
    // alerts is open.
    int showDiskAlertDlg(const QString& title, const QString& content, bool showLeft);
    // Rescales the open alert and centres it again over the main window.
    void setDPIScale(float scale);
    // A toast in the corner of the screen; it deletes itself when it closes.
    void showNotifyDlg(const QString& first, const QString& second);

    // The alert that showDiskAlertDlg runs now, or null.
    LdCommonAlert* currentAlert();

private:
    LdCommonAlert* m_pDiskAlert = nullptr;
    QMutex m_mutex;
    bool bAlreadyShowDiskAlert = false;
};
