#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

// Account verification with the server where the game index asks for it.
class LdAccountManager : public QObject
{
    Q_OBJECT
public:
    static void createInstance(QObject* parent);
    static LdAccountManager* instance();

    // Reads "resourcesLogin" {"loginSwitch","host"} of the game index; anything wrong leaves the switch off.
    void UpdateServerConfig(const QJsonObject& root);

    bool isLoginSwitchOn() const { return m_bLoginSwitch; }
    QString host() const { return m_strHost; }

private:
    explicit LdAccountManager(QObject* parent);

    QString m_strTaskId;
    QHash<QString, QString> m_hashValues;
    bool m_bLoginSwitch = false;
    QString m_strHost;
};
