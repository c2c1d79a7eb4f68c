#pragma once

#include <QByteArray>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

// One GET or POST whose whole body comes back as text through ldFinished, exactly once per request
// that started. The time-out bounds the wait for the first data; a transfer that goes silent after
// that ends after the inactivity limit, and the body is capped.
class LdClientRequest : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultTimeOutMs = 10000;
    static constexpr int kDefaultInactivityMs = 15000;
    static constexpr qint64 kDefaultMaxBodyBytes = 64LL * 1024 * 1024;
    // What the network stack may read ahead of this object: beyond it the stack stops reading
    // until the body is taken, so a large answer neither piles up in memory nor keeps the stack's
    // thread busy after the request has stopped.
    static constexpr qint64 kReadAheadBytes = 1024 * 1024;
    // The text of the failure (-1) of a body over its cap.
    static constexpr char kBodyTooLargeText[] = "response body too large";

    explicit LdClientRequest(const QString& url, QObject* parent = nullptr);
    ~LdClientRequest() override;

    // 0 when the request is under way; -1 after ldFinished(-1, reason) when it could not start.
    int getRequest(const QMap<QString, QString>* headers, int timeOutMs);
    int postRequest(const QString* body, const QMap<QString, QString>* headers, int timeOutMs,
                    bool ignoreSsl);
    // Stops reporting and aborts the running reply.
    void abort();

    // Limit on silence after the first data, and on the body size; for tests.
    void setInactivityTimeOut(int ms) { m_nInactivityMs = ms; }
    void setMaxBodyBytes(qint64 bytes) { m_llMaxBodyBytes = bytes; }

public slots:
    void clientFinished();
    void clinetReadyRead();
    void clear();
    void setConnectTimeOut(int nTimeOut);

signals:
    void ldFinished(int error, QString data);

private:
    enum class EndReason
    {
        None,
        TimeOut,
        Inactive,
        TooLarge
    };

    int startRequest(bool post, const QString* body, const QMap<QString, QString>* headers, int timeOutMs,
                     bool ignoreSsl);
    void onTimeOut();
    void onInactive();
    void finish(int error, const QString& data);
    void dropReply();

    QUrl m_url;
    QNetworkAccessManager m_manager;
    QNetworkReply* m_pReply = nullptr;
    QString m_strData;
    QTimer m_timer;
    bool m_bDataReceived = false;
    bool m_bAborted = false;

    QTimer m_inactivityTimer;
    QByteArray m_baBody;
    bool m_bFinished = false;
    EndReason m_eEndReason = EndReason::None;
    int m_nInactivityMs = kDefaultInactivityMs;
    qint64 m_llMaxBodyBytes = kDefaultMaxBodyBytes;
};
