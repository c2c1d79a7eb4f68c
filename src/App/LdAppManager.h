#pragma once

#include "Platform/LdSingleInstance.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class LdFilePreference;

// Process-level behaviour of the launcher: one instance per user (a later start brings this one's
// window to the front and ends), the two window and session choices (quit when the main window is
// closed, start with the desktop session), and handing over to a new launcher process or to the
// self-update installer.
class LdAppManager : public QObject
{
    Q_OBJECT
public:
    // The launcher's icon in the desktop's icon theme (autostart entry, the README's menu entry).
    static constexpr const char* kDesktopIconName = "glimmer-reach";

    struct Options
    {
        // Empty texts and a null store mean the launcher's own: the identity's instance key, the
        // entry "RaDodevuru_<game id>_<app id>" in the user's autostart folder, this program and its
        // folder, the process-wide preference store.
        QString instanceKey;
        QString autostartName;
        QString autostartFolder;
        QString programPath;
        QString appDirPath;
        LdFilePreference* preference = nullptr;
        LdSingleInstance::Options singleInstance;
        // Ends the event loop with a code; empty: QCoreApplication::exit.
        std::function<void(int)> exitLoop;
    };

    // Replacements for starting a program and for ending the event loop (the latter for managers
    // without their own Options::exitLoop, such as the process-wide one). Only tests install them
    // (see LdTestAppHooks); an empty member keeps the real behaviour.
    struct ProcessHooks
    {
        std::function<void(int)> exitLoop;
        std::function<bool(const QString& program, const QStringList& arguments, const QString& workingDir)>
            startDetached;
    };
    static void setProcessHooksForTest(const ProcessHooks& hooks);

    // The process-wide manager; creating it turns quit-on-last-window-closed off and reads both
    // choices.
    static LdAppManager* instance();

    // A private manager; tests build one per scenario.
    explicit LdAppManager(const Options& options, QObject* parent = nullptr);

    // True when another instance runs (it has been asked to raise its window); false when this
    // process now owns the instance, or when no lock can be made at all.
    bool checkSingleInstance();
    // After checkSingleInstance found another instance: whether it answered the request to raise
    // its window.
    bool runningInstanceAnswered() const { return m_bRunningAnswered; }

    bool isExitOnClose() const { return m_bExitOnClose; }
    bool isAutoStart() const { return m_bAutoStart; }
    void setExitOnClose(bool exitOnClose);
    void setAutoStart(bool autoStart);

    // Starts a new copy of the launcher with this one's arguments and ends the event loop. When the
    // copy cannot be started the error is reported and this launcher keeps running (false).
    bool RestartApp();
    // Starts the self-update installer with "-update=<program folder>" and ends the event loop;
    // without an installer, or when it cannot be started, reports the error and keeps running.
    bool updateRestartApp(const QString& installerPath);

    // Hands over to program: lets go of the single instance first, so the new process does not meet
    // its predecessor, then ends the event loop. On failure reports it, takes the instance back and
    // returns false.
    bool startReplacement(const QString& program, const QStringList& arguments, const QString& workingDir);

    // Ends the launcher's event loop with code. Windows quit through it rather than through
    // QCoreApplication::exit, so that tests can see the quit.
    void exitEventLoop(int code) const;

    QString programPath() const;
    QString autostartEntryName() const { return m_strAutostartName; }
    QString autostartFolder() const { return m_strAutostartFolder; }
    LdSingleInstance* singleInstance() const { return m_pSingleInstance; }

signals:
    // A later start asked to bring the main window to the front.
    void raiseRequested();

private:
    LdFilePreference* preference() const;
    QString appDirPath() const;
    void exitLoop(int code) const;
    void readExitOnClose();
    void readAutoStart();

    bool m_bAutoStart = false;
    bool m_bExitOnClose = true;
    bool m_bRunningAnswered = false;
    const Options m_options;
    QString m_strAutostartName;
    QString m_strAutostartFolder;
    LdSingleInstance* m_pSingleInstance = nullptr;
};
