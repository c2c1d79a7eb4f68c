#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

// Account verification with the login service where the game index asks for it: holds the
// service's setting, asks it for a verification task per requestor, builds the page the user opens,
// and asks whether the task was done. Main thread only; each request is answered by exactly one
// signal that names its requestor.
class LdAccountManager : public QObject
{
    Q_OBJECT
public:
    static void createInstance(QObject* parent);
    // Null until createInstance was called.
    static LdAccountManager* instance();
    // A fresh manager; tests build one per scenario.
    explicit LdAccountManager(QObject* parent = nullptr);

    // Always false: the download paths go on without verification whatever the server says.
    bool isAccountVerifyRequired() const { return false; }
    // Reads "resourcesLogin" {"loginSwitch","host"} of the game index; anything wrong leaves the switch off.
    void UpdateServerConfig(const QJsonObject& root);
    void RequiredAccountVerify(QObject* requestor);
    QString getAccountVerifyUrl(const QString& taskId) const;
    void CheckAccountVerify(QObject* requestor);
    void AccountVerifyFinish(QObject* requestor);

    bool isLoginSwitchOn() const { return m_bLoginSwitch; }
    QString host() const { return m_strHost; }
    // The requestor's task id; empty without an entry.
    QString taskId(QObject* requestor) const { return m_hashTaskIds.value(requestor); }
    bool hasTaskEntry(QObject* requestor) const { return m_hashTaskIds.contains(requestor); }

signals:
    void SignalReceiveAccountVerifyTaskId(QObject* requestor, QString error, QString taskId);
    void SignalAccountVerifyCheckResult(QObject* requestor, QString errorCode, bool valid);

private:
    void setTaskId(QObject* requestor, const QString& taskId);
    // GET host + path with the query items in order; handler gets (error, body, address).
    template <typename Handler>
    void sendRequest(const QString& path, const QList<QPair<QString, QString>>& query, Handler handler);

    bool m_bLoginSwitch = false;
    QString m_strHost;
    QHash<QObject*, QString> m_hashTaskIds;
    // Requestors whose destruction is already watched.
    QSet<QObject*> m_setWatched;
};
