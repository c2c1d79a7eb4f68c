/*
 * Runs nginx as a child process and reads its traffic back from the access log. start() picks a
 * port, writes the configuration and calls launch(), which polls an identity address until this
 * very instance answers; restart() calls launch() again with the configuration already on disk.
 * accessLog() sends a numbered marker request and waits for its line before it reads the log, and
 * bytesServed() adds up the sizes found there. The calls block, so no event loop is needed.
 */
#include "LdTestNginx.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

#include <algorithm>

namespace {
constexpr int kStopWaitMs = 5000;
constexpr int kPortAttempts = 5;
constexpr int kLogSyncWaitMs = 30000;
// Answers with the instance's token, unlogged: tells this nginx from another server on the port.
const char* const kIdentityPath = "/.ld-test-nginx";
// Logged like any request; filtered out of accessLog().
const char* const kLogSyncPath = "/.ld-log-sync/";
} // namespace

// The root is made absolute because nginx would resolve a relative one against the prefix folder
// given with -p. The random token is fixed for the life of the object, so it still matches the
// written configuration after a restart.
LdTestNginx::LdTestNginx(const QString& rootFolder, const QString& program)
    : m_strRoot(QFileInfo(rootFolder).absoluteFilePath()), m_strProgram(program),
      m_token(QByteArray::number(QRandomGenerator::global()->generate64(), 16))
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

// Port 0 lets the system choose. The probe closes when it goes out of scope, which frees the port
// for nginx but also for anyone else until nginx binds it.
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
    // The configuration names these as temporary paths, so that nginx does not fall back on its
    // built-in folders, which an ordinary user may not be able to write.
    for (const char* sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
        QDir(d).mkpath(sub);
    QFile conf(d + "/nginx.conf");
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&conf);
    // Without a daemon or a master process, the process started by QProcess is the server itself,
    // so its state, terminate() and kill() apply to nginx directly.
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
        << "    location = " << kIdentityPath << " { access_log off; default_type text/plain; return 200 \""
        << m_token << "\"; }\n"
        << "    location ^~ " << kLogSyncPath << " { return 204; }\n"
        << "  }\n"
        << "}\n";
    // The stream buffers its text; without the flush, error() would be asked before the last of it
    // had reached the file.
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
        // nginx appends to an existing log, so a fresh start clears it. restart() leaves it alone
        // and its old lines stay.
        QFile::remove(m_dir.path() + "/access.log");
        if (launch(waitMs))
            return true;
        // A program that cannot be run will not run on another port either, so the tries end here.
        // The process is also stopped after "nginx did not listen", so the text alone tells the
        // two apart: it must match the message set in launch().
        if (m_process.state() == QProcess::NotRunning && m_strError.startsWith("nginx did not start"))
            return false;
    }
    // Zero makes a later restart() go through start() and choose a new port.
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
    // With -e, messages from before the configuration is read also go to the private folder.
    m_process.start(m_strProgram, {"-p", m_dir.path() + "/", "-c", m_dir.path() + "/nginx.conf", "-e",
                                   m_dir.path() + "/error.log"});
    if (!m_process.waitForStarted(waitMs)) {
        m_strError = "nginx did not start: " + m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(waitMs);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        // Another server may have taken the port between the probe and nginx's bind (nginx
        // then retries its bind for a while before it gives up): only our own token counts.
        const QByteArray answer = get(kIdentityPath, 1000);
        if (answer.startsWith("HTTP/1.1 200") && answer.endsWith("\r\n\r\n" + m_token))
            return true;
        // A pause between two probes that ends early when nginx exits. It also lets QProcess
        // notice the exit, which the loop condition depends on.
        m_process.waitForFinished(50);
    }
    QFile err(m_dir.path() + "/error.log");
    QString errText;
    if (err.open(QIODevice::ReadOnly))
        errText = QString::fromUtf8(err.read(4096));
    // The output and the error log are collected before stop(), while the reason for the failure
    // is still at hand.
    m_strError = "nginx did not listen: " + QString::fromUtf8(m_process.readAll()) + errText;
    stop();
    return false;
}

void LdTestNginx::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // terminate() asks nginx to end and kill() forces it; with both waits used up this takes about
    // ten seconds.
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

QByteArray LdTestNginx::get(const QString& path, int waitMs) const
{
    QDeadlineTimer deadline(waitMs);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_nPort);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return QByteArray();
    socket.write("GET " + path.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // HTTP/1.0: the answer ends with the connection.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        answer += socket.readAll();
    }
    // Picks up bytes that arrived together with the disconnect. When the time runs out the answer
    // may be cut short, so callers check the part they need.
    return answer + socket.readAll();
}

QStringList LdTestNginx::readLog(const QString& path)
{
    QFile log(path);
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

QStringList LdTestNginx::accessLog() const
{
    const QString path = m_dir.path() + "/access.log";
    // nginx writes a request's line only after the last byte of its answer went out, so a client
    // may be done before its line is there. One worker takes requests one after another: once a
    // request made now is logged, every answer finished before it is too.
    if (isRunning()) {
        // The counter goes on across restarts because the old log does too: a number used twice
        // would match its earlier line at once and end the wait too soon.
        const QString mark = QString::fromLatin1(kLogSyncPath) + QString::number(++m_nLogSyncs);
        // The status after the mark closes the number: without it, mark 1 would also match the
        // line of mark 10.
        const QString line = "GET " + mark + " 204 ";
        QDeadlineTimer deadline(kLogSyncWaitMs);
        if (get(mark, kLogSyncWaitMs).startsWith("HTTP/1.1 204")) {
            while (!deadline.hasExpired()) {
                const QStringList lines = readLog(path);
                if (std::any_of(lines.cbegin(), lines.cend(),
                                [&](const QString& l) { return l.startsWith(line); }))
                    break;
                QThread::msleep(2);
            }
        }
    }
    // Also reached when the marker request failed or its line did not come in time; the log is
    // then returned as it stands.
    QStringList lines = readLog(path);
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString& l) {
                                   return l.section(' ', 1, 1).startsWith(QLatin1String(kLogSyncPath));
                               }),
                lines.end());
    return lines;
}

qint64 LdTestNginx::bytesServed(const QString& uri) const
{
    qint64 total = 0;
    const QStringList lines = accessLog();
    for (const QString& line : lines) {
        // For GET /a.bin 206 100 "bytes=0-99" the uri is part 1 and the size part 3. Spaces inside
        // the range header only add parts behind them. The logged uri has no query string, so the
        // one passed in must not have one.
        const QStringList parts = line.split(' ');
        if (parts.size() < 4)
            continue;
        if (!uri.isEmpty() && parts.at(1) != uri)
            continue;
        total += parts.at(3).toLongLong();
    }
    return total;
}
