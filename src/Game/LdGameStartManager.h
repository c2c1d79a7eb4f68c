#pragma once

#include "Common/LdEXE.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class LdFilePreference;
class LdGameFileDataManager;
class LdGameFileManager;
class LdGameRequestManager;
class QThread;
class QTimer;

// Starts the installed game and watches it. Before a start it asks the servers again whether an
// update is needed and, when the server asks for it, checks the MD5 of the key files. The game runs
// detached with exactly one argument (the render option); a timer looks for its process by name
// and pid until it is gone, then the exit is reported and the servers are asked again. It also keeps
// the render options ("RHI_cache.json", "RHI_setting.json") and tells whether any program of the
// install folder runs. Main thread only, except the key-file check, which runs on a thread of its
// own with copies of what it needs.
class LdGameStartManager : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kGameExeName = "Glimmer Reach.exe";
    static constexpr const char* kRhiCacheFileName = "RHI_cache.json";
    static constexpr const char* kRhiSettingFileName = "RHI_setting.json";
    static constexpr const char* kBackupControlType = "backupControl";
    // The render-option files are ours, but a damaged disk may hand back anything.
    static constexpr qint64 kMaxRhiFileBytes = 1024 * 1024;

    // What the manager works with; a null or empty entry means the process-wide one.
    struct Services
    {
        LdGameRequestManager* requests = nullptr;
        LdGameFileDataManager* store = nullptr;
        LdGameFileManager* fileManager = nullptr;
        LdFilePreference* preference = nullptr;
        // The folder of the render-option files (default: LdSystem's game cache folder).
        std::function<QString()> cachePath;
        // The current UI language code (default: LdlanguageManager's).
        std::function<QString()> languageCode;
    };

    // Time limits; tests shorten them.
    struct TimeLimits
    {
        int answerGiveUpMs = 4000; // wait for the server's answer before a start and after an exit
        int watchIntervalMs = 1000;
        int watchLogSpacingMs = 10000; // the watch logs the processes it sees at most this often
    };

    // Creates the process-wide manager once and runs Init; later calls do nothing.
    static void createInstance(QObject* parent);
    // The manager made by createInstance; null before.
    static LdGameStartManager* instance();

    // A private manager; Init is left to the caller. Tests build one per scenario.
    explicit LdGameStartManager(QObject* parent = nullptr);
    explicit LdGameStartManager(const Services& services, QObject* parent = nullptr);
    ~LdGameStartManager() override;

    void setTimeLimits(const TimeLimits& limits);

    // Connects the request manager's answers and reads the two render-option files.
    void Init();

    // The user's start request.
    void StartGame();
    // Whether a program from the install folder runs (needs the server switch).
    bool IsAnyExeRunning();
    // install folder + "/" + "Glimmer Reach.exe" when both exist; empty otherwise.
    QString GetGameExePath() const;
    void GetRHIBackupSetting(bool& valid, bool& backupChosen, QString& text) const;
    // Stores the state of the backup box and writes "RHI_setting.json".
    void UpdateUserRHIBackupSetting(bool state);
    // Always one element: the render option of the next start (empty when options are off).
    QStringList GetStartupArguments() const;

    // Each reads its keys from the game index's root object.
    void UpdateServerConfig(const QJsonObject& root);
    void ReadCheckExeIsRunningConfig(const QJsonObject& root);
    void ReadKeyFileCheckConfig(const QJsonObject& root);

    // Takes the render options from the server option object; false when they are not usable.
    bool ReadConfig();

    QJsonObject serverOptionObject() const { return m_objServerOption; }
    bool isCheckExeIsRunningSwitchOn() const { return m_bCheckExeIsRunningSwitch; }
    bool isKeyFileCheckSwitchOn() const { return m_bKeyFileCheckSwitch; }
    QStringList keyFileList() const { return m_lstKeyFiles; }
    bool isRunning() const { return m_bIsRunning; }
    qint64 gameProcessId() const { return m_llGamePid; }
    // Waits up to waitMs for running key-file checks; true when none is left.
    bool waitForKeyFileChecks(int waitMs);

    // Checks the key files against the MD5 map; sends event 10093 for the first one that is missing
    // or differs. Touches nothing but its arguments.
    static bool CheckKeyFileMD5SubThreadTask(const QStringList& keyFiles, const QString& installPath,
                                             const QHash<QString, QString>& md5s);

signals:
    void SignalStartGameHideMainWidget();
    void SignalStartGameNeedUpdateBeforeRunning();
    void SignalCheckKeyFileMD5Failed();
    void SignalStartGameNotExist();
    void SignalStartGameProcessFailed();
    void SignalStartGameProcessSucceed();
    void SignalGameExit();
    void SignalStartGameNeedUpdateAfterExit();
    void SignalBackupControlUIChanged();
    void SignalInternalCheckSucceed();
    void SignalInternalCheckFailed();

private:
    LdGameRequestManager* requests() const;
    LdGameFileDataManager* store() const;
    LdGameFileManager* fileManager() const;
    LdFilePreference* preference() const;
    QString cachePath() const;
    QString languageCode() const;

    void HandleRequestGameListDataFromStartupGame(bool bNeedUpdate,
                                                  LdEXE::GAME_CHECK_RESULT_FROM eCheckResultFrom);
    void HandleRequestGameListDataAfterExitGame(bool bNeedUpdate,
                                                LdEXE::GAME_CHECK_RESULT_FROM eCheckResultFrom);
    void CheckKeyFileMD5();
    void HandleStartupGameProcess();
    void CheckGameRunning();
    bool CheckGameAliveWithWin32(const QString& name, qint64 pid, bool& found, qint64& parentPid);
    bool CheckAnyExeIsRunning();
    void CheckGameVersionAfterGameExit();
    void ReportGameExit();
    void onStartAnswerGiveUp();
    void onExitAnswerGiveUp();
    // The render option of the next start; empty when the options are not valid.
    QString currentCmdOption() const;
    // Writes compact JSON through a save file; failures logged with the given wording.
    bool writeRhiFile(const QString& fileName, const QJsonObject& object, const char* what, const char* kind);
    // The text of a render-option file, or of the preference when the file is missing or empty.
    QByteArray readRhiText(const QString& fileName, const char* what, const QString& preferenceKey);
    void configError(const char* message);

    const Services m_services;
    TimeLimits m_limits;

    bool m_bRHIOptionValid = false;
    QJsonObject m_objServerOption;
    QString m_strRHIMainCmdOption;
    QString m_strRHISettingType;
    QString m_strRHIBackupCmdOption;
    QString m_strRHIBackupOptionText;
    qint32 m_nRHIBackupOptionUserSet = -1;
    qint64 m_llGamePid = -1;
    bool m_bIsRunning = false;
    QTimer* m_pWatchTimer = nullptr;
    qint64 m_llStartTime = 0;
    qint32 m_nExitCode = 0;
    bool m_bCheckExeIsRunningSwitch = false;
    bool m_bKeyFileCheckSwitch = false;
    QStringList m_lstKeyFiles;

    QTimer* m_pStartGiveUpTimer = nullptr;
    QTimer* m_pExitGiveUpTimer = nullptr;
    // Each start that waits for the server's answer gets a token; the answer (or the give-up) is
    // taken for the start holding the token, and anything arriving after that finds none and is
    // dropped. 0: no start waits.
    quint64 m_nStartSerial = 0;
    quint64 m_nWaitingStartToken = 0;
    bool m_bInitDone = false;
    QList<QPointer<QThread>> m_lstKeyFileThreads;
};
