#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QStringList>

// Starts and watches the installed game. For now it keeps what the game index says about the
// game start: the render options, the running-program test switch and the key-file test.
class LdGameStartManager : public QObject
{
    Q_OBJECT
public:
    // Creates the process-wide manager once; later calls do nothing.
    static void createInstance(QObject* parent);
    // The manager made by createInstance; null before.
    static LdGameStartManager* instance();

    // A private manager. Tests build one per scenario.
    explicit LdGameStartManager(QObject* parent = nullptr);

    // Each reads its keys from the game index's root object.
    void UpdateServerConfig(const QJsonObject& root);
    void ReadCheckExeIsRunningConfig(const QJsonObject& root);
    void ReadKeyFileCheckConfig(const QJsonObject& root);

    QJsonObject serverOptionObject() const;
    bool isCheckExeIsRunningSwitchOn() const;
    bool isKeyFileCheckSwitchOn() const;
    QStringList keyFileList() const;

private:
    mutable QMutex m_mutex;
    QJsonObject m_objServerOption;
    bool m_bCheckExeIsRunningSwitch = false;
    bool m_bKeyFileCheckSwitch = false;
    QStringList m_lstKeyFiles;
};
