#include "LdTestNginx.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

namespace {
constexpr int kStopWaitMs = 5000;
constexpr int kPortAttempts = 5;
} // namespace

LdTestNginx::LdTestNginx(const QString& rootFolder, const QString& program)
    : m_strRoot(QFileInfo(rootFolder).absoluteFilePath()), m_strProgram(program)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

LdTestNginx::~LdTestNginx()
{
    stop();
}

bool LdTestNginx::isAvailable(const QString& program)
{
    return QFileInfo(program).isExecutable();
}

quint16 LdTestNginx::freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool LdTestNginx::writeConfig()
{
    const QString d = m_dir.path();
    for (const char* sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
        QDir(d).mkpath(sub);
    QFile conf(d + "/nginx.conf");
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&conf);
    out << "daemon off;\n"
        << "master_process off;\n"
        << "worker_processes 1;\n"
        << "pid " << d << "/nginx.pid;\n"
        << "error_log " << d << "/error.log warn;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n"
        << "  default_type application/octet-stream;\n"
        << "  sendfile on;\n"
        << "  keepalive_timeout 30;\n"
        << "  log_format ldtest '$request_method $uri $status $body_bytes_sent \"$http_range\"';\n"
        << "  access_log " << d << "/access.log ldtest;\n"
        << "  client_body_temp_path " << d << "/body;\n"
        << "  proxy_temp_path " << d << "/proxy;\n"
        << "  fastcgi_temp_path " << d << "/fastcgi;\n"
        << "  uwsgi_temp_path " << d << "/uwsgi;\n"
        << "  scgi_temp_path " << d << "/scgi;\n";
    if (m_llRateLimit > 0)
        out << "  limit_rate " << m_llRateLimit << ";\n";
    out << "  server {\n"
        << "    listen 127.0.0.1:" << m_nPort << ";\n"
        << "    root " << m_strRoot << ";\n"
        << "    location / { }\n"
        << "  }\n"
        << "}\n";
    out.flush();
    return conf.error() == QFile::NoError;
}

bool LdTestNginx::start(int waitMs)
{
    if (isRunning())
        return true;
    if (!m_dir.isValid() || !isAvailable(m_strProgram)) {
        m_strError = "nginx not available: " + m_strProgram;
        return false;
    }
    // The port probe and nginx's bind can race with another process; try a few ports.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        m_nPort = freePort();
        if (m_nPort == 0 || !writeConfig()) {
            m_strError = "cannot prepare the configuration";
            continue;
        }
        QFile::remove(m_dir.path() + "/access.log");
        if (launch(waitMs))
            return true;
        if (m_process.state() == QProcess::NotRunning && m_strError.startsWith("nginx did not start"))
            return false;
    }
    m_nPort = 0;
    return false;
}

bool LdTestNginx::restart(int waitMs)
{
    if (isRunning())
        return true;
    if (m_nPort == 0)
        return start(waitMs);
    // The old listening socket may linger for a moment: a few tries on the same port.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        if (launch(waitMs))
            return true;
    }
    return false;
}

bool LdTestNginx::launch(int waitMs)
{
    m_process.start(m_strProgram, {"-p", m_dir.path() + "/", "-c", m_dir.path() + "/nginx.conf", "-e",
                                   m_dir.path() + "/error.log"});
    if (!m_process.waitForStarted(waitMs)) {
        m_strError = "nginx did not start: " + m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(waitMs);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_nPort);
        if (probe.waitForConnected(200)) {
            probe.disconnectFromHost();
            return true;
        }
        m_process.waitForFinished(50);
    }
    QFile err(m_dir.path() + "/error.log");
    QString errText;
    if (err.open(QIODevice::ReadOnly))
        errText = QString::fromUtf8(err.read(4096));
    m_strError = "nginx did not listen: " + QString::fromUtf8(m_process.readAll()) + errText;
    stop();
    return false;
}

void LdTestNginx::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(kStopWaitMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopWaitMs);
    }
}

bool LdTestNginx::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QString LdTestNginx::url(const QString& path) const
{
    return QString("http://127.0.0.1:%1%2").arg(m_nPort).arg(path);
}

QStringList LdTestNginx::accessLog() const
{
    QFile log(m_dir.path() + "/access.log");
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    const QList<QByteArray> raw = log.readAll().split('\n');
    for (const QByteArray& line : raw) {
        if (!line.trimmed().isEmpty())
            lines.append(QString::fromUtf8(line.trimmed()));
    }
    return lines;
}

qint64 LdTestNginx::bytesServed(const QString& uri) const
{
    qint64 total = 0;
    const QStringList lines = accessLog();
    for (const QString& line : lines) {
        const QStringList parts = line.split(' ');
        if (parts.size() < 4)
            continue;
        if (!uri.isEmpty() && parts.at(1) != uri)
            continue;
        total += parts.at(3).toLongLong();
    }
    return total;
}
