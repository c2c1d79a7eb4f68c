#pragma once

#include <QMap>
#include <QString>
#include <QThread>

#include <atomic>

class LdClientRequest;

// One HTTP request on its own thread. The result reaches the creator's thread once as
// requestFinished; then the thread's loop ends so that finished -> deleteLater frees it.
class LdRequestThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kDefaultTimeOutMs = 10000;

    explicit LdRequestThread(QObject* parent = nullptr);
    ~LdRequestThread() override;

    // -1 for a null or empty url (nothing changes); else 0 and the request becomes a GET.
    // headers must stay alive until the request has started.
    int setRequest(const QString& url, QMap<QString, QString>* headers);
    // A POST of body (UTF-8); body and headers must stay alive until the request has started.
    int setPostRequest(const QString& url, const QString* body, QMap<QString, QString>* headers,
                       bool ignoreSslErrors = false);
    // Wait for the first data; a negative value means the default.
    void setTimeOut(int ms);
    int timeOut() const { return m_nTimeOut; }
    // Silence allowed after the first data; for tests.
    void setInactivityTimeOut(int ms) { m_nInactivityMs = ms; }
    // The reply body is stopped there and the request fails; before start.
    void setMaxBodyBytes(qint64 bytes) { m_llMaxBodyBytes = bytes; }

signals:
    void requestFinished(int error, QString data);

protected:
    void run() override;

private:
    void startRequest();
    void deliver(int error, const QString& data);

    LdClientRequest* m_pRequest = nullptr;
    bool m_bPost = true;
    QString m_strUrl;
    const QString* m_pBody = nullptr;
    QMap<QString, QString>* m_pHeaders = nullptr;
    int m_nTimeOut = kDefaultTimeOutMs;
    bool m_bIgnoreSsl = false;
    int m_nInactivityMs = -1;
    qint64 m_llMaxBodyBytes = -1;
    std::atomic_bool m_bDelivered{false};
};
