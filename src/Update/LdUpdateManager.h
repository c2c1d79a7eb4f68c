#pragma once

#include "Update/LdAnimateBgModel.h"
#include "Update/LdNavigationBarModel.h"
#include "Update/LdUpdateModel.h"

#include <QMutex>
#include <QObject>
#include <QString>

class QTimer;
class LdUpdateThread;
class LdUpdateMD5Thread;
class LdUpdateCDNCheckThread;
class LdAnimateBgUpdateThread;

// Keeps the launcher itself up to date from its own version index and holds what that index
// switches on (crash reporting, animated background, news feed, gray release). A process-wide
// object on the main thread.
class LdUpdateManager : public QObject
{
    Q_OBJECT
public:
    static LdUpdateManager* instance();
    // A fresh manager; tests build one per scenario.
    explicit LdUpdateManager(QObject* parent = nullptr);
    ~LdUpdateManager() override;

    // 0 when text was a JSON document (the records and switches are refilled from it), else -1.
    int addRemoteVersionData(const QString& text);

    // The chosen entry: "optional" when isOptional, else "default".
    bool isOptional() const { return m_bIsOptional; }
    void setOptional(bool optional) { m_bIsOptional = optional; }
    LdUpdateModel* chosenModel() { return m_bIsOptional ? &m_optionalModel : &m_defaultModel; }
    LdUpdateModel* defaultModel() { return &m_defaultModel; }
    LdUpdateModel* optionalModel() { return &m_optionalModel; }
    const LdAnimateBgModel& animateBgModel() const { return m_animateBgModel; }
    const LdNavigationBarModel& navigationBarModel() const { return m_navigationBarModel; }

    int crashInitSwitch() const { return m_nCrashInitSwitch; }
    int animateBgSwitch() const { return m_nAnimateBgSwitch; }
    int navigationBarSwitch() const { return m_nNavigationBarSwitch; }
    int graySwitch() const { return m_nGraySwitch; }
    QString grayUrl() const { return m_strGrayUrl; }

    // The chosen entry's cached installer exists and its MD5 equals "installerMD5".
    bool checkInstallerFileMd5();
    qint64 getInstallerSize();
    QString getInstallerCachePath();
    QString getTargetVersion();

signals:
    void updateSelf(bool isOptional, bool bDirectInstall, QString updateContent);
    void didDownladoSize(float value, QString spaceValue, QString leftTime, QString speed);
    void didFinished();
    void didDownloadAnimationRes(bool valid, QString strUnCompressFilePath, int nFrameRate, int nDurations);
    void SignalNewsResourceDataUpdate();

private:
    QMutex m_mutex;
    bool m_bIsOptional = false;
    qint64 m_llBytesThisTick = 0;
    qint64 m_llDownloadedBytes = 0;
    QTimer* m_pSpeedTimer = nullptr;
    LdUpdateThread* m_pUpdateThread = nullptr;
    LdUpdateModel m_defaultModel;
    LdUpdateModel m_optionalModel;
    bool m_bChecking = false;
    int m_nIndexRetryCount = 0;
    int m_nTryGrayCount = 0;
    int m_nCrashInitSwitch = 0;
    int m_nAnimateBgSwitch = 1;
    int m_nNavigationBarSwitch = 0;
    LdAnimateBgModel m_animateBgModel;
    LdNavigationBarModel m_navigationBarModel;
    int m_nGraySwitch = 0;
    QString m_strGrayUrl;
    LdUpdateMD5Thread* m_pMD5Thread = nullptr;
    LdUpdateCDNCheckThread* m_pCDNCheckThread = nullptr;
    LdAnimateBgUpdateThread* m_pAnimateBgThread = nullptr;
    bool m_bNewsRunning = false;
    int m_nNewsIndex = 0;
};
