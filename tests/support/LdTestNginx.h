#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The system nginx as a child process serving one folder on 127.0.0.1 and a free port, with its
// configuration, logs and temporary folders in a private temporary folder. Ranges work as nginx
// serves them by default. Stopped (bounded wait) by the destructor.
class LdTestNginx
{
public:
    explicit LdTestNginx(const QString& rootFolder,
                         const QString& program = QStringLiteral("/usr/sbin/nginx"));
    ~LdTestNginx();

    LdTestNginx(const LdTestNginx&) = delete;
    LdTestNginx& operator=(const LdTestNginx&) = delete;

    static bool isAvailable(const QString& program = QStringLiteral("/usr/sbin/nginx"));

    // Bytes per second of every response (nginx's limit_rate), 0 for none (the default). Takes
    // effect at the next start.
    void setRateLimit(qint64 bytesPerSecond) { m_llRateLimit = qMax<qint64>(0, bytesPerSecond); }
    qint64 rateLimit() const { return m_llRateLimit; }

    // Starts nginx and waits until it accepts connections; false (with errorText) when it did not.
    bool start(int waitMs = 10000);
    // Starts a stopped nginx again on the port it had (the URLs handed out stay valid); the access
    // log goes on. False (with errorText) when it did not come back.
    bool restart(int waitMs = 10000);
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_nPort; }
    // "http://127.0.0.1:<port><path>".
    QString url(const QString& path) const;
    QString errorText() const { return m_strError; }

    // One line per request: "<method> <uri> <status> <body bytes sent> <range header or ->". Every
    // answer nginx finished before the call is in it (a running nginx is asked once to be sure).
    QStringList accessLog() const;
    // Sum of the body bytes sent for this uri (all uris for an empty one).
    qint64 bytesServed(const QString& uri = QString()) const;

private:
    bool writeConfig();
    bool launch(int waitMs);
    static quint16 freePort();
    // A blocking HTTP/1.0 GET to this port: the whole answer, head and body; empty on failure.
    QByteArray get(const QString& path, int waitMs) const;
    static QStringList readLog(const QString& path);

    QString m_strRoot;
    QString m_strProgram;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_nPort = 0;
    const QByteArray m_token;
    mutable int m_nLogSyncs = 0;
    qint64 m_llRateLimit = 0;
    QString m_strError;
};
