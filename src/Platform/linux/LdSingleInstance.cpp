#include "Platform/LdSingleInstance.h"

#include "Common/LdLog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// The lock file names its owner the way Qt's lock files do ("<pid>\n<program file>\n<host>\n"), so
// an older launcher that locks with QLockFile reads a live owner in it.
QByteArray ownerLines()
{
    const QString program = QFileInfo(QCoreApplication::arguments().value(0)).fileName();
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n' + QFile::encodeName(program) + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n';
}

enum class LockOutcome
{
    Locked,
    Held,
    Failed,
};

// Opens (making it when missing) and locks path without waiting. The lock is the kernel's (flock):
// it ends with the owner's process, so a file left by a dead owner is simply locked again. Unlike
// QLockFile nothing is synced to disk: the lock says who runs now and means nothing after a restart.
LockOutcome lockFile(const QString& path, int* fd)
{
    const QByteArray name = QFile::encodeName(path);
    // A file unlinked by its releasing owner between our open and our lock is not the lock any more.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int handle = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (handle < 0)
            return LockOutcome::Failed;
        if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(handle);
            return error == EWOULDBLOCK ? LockOutcome::Held : LockOutcome::Failed;
        }
        struct stat opened = {};
        struct stat named = {};
        if (::fstat(handle, &opened) == 0 && ::stat(name.constData(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            const QByteArray lines = ownerLines();
            if (::ftruncate(handle, 0) != 0 || ::write(handle, lines.constData(), size_t(lines.size())) < 0)
                LD_LOGW("cannot write the owner into %s", name.constData());
            *fd = handle;
            return LockOutcome::Locked;
        }
        ::close(handle);
    }
    return LockOutcome::Failed;
}

QString defaultFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

// A socket path must fit sockaddr_un; a deep folder falls back to a short name in the temporary
// folder that is still unique to that folder and key.
QString socketPath(const QString& folder, const QString& key)
{
    const QString path = folder + "/" + key + ".sock";
    if (QFile::encodeName(path).size() < int(sizeof(sockaddr_un::sun_path)))
        return path;
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Md5).toHex();
    return QDir::tempPath() + "/ld-" + QString::fromLatin1(hash.left(16)) + ".sock";
}
} // namespace

LdSingleInstance::LdSingleInstance(const QString& key, const Options& options, QObject* parent)
    : QObject(parent), m_options(options), m_strKey(key)
{
    m_strFolder = options.folder.isEmpty() ? defaultFolder() : options.folder;
    m_strLockPath = m_strFolder + "/" + key + ".lock";
    m_strServerPath = socketPath(m_strFolder, key);
}

LdSingleInstance::~LdSingleInstance()
{
    release();
}

bool LdSingleInstance::isOwner() const
{
    return m_nLockFd >= 0;
}

LdSingleInstance::Result LdSingleInstance::acquire()
{
    if (isOwner())
        return Result::Acquired;
    if (m_strKey.isEmpty() || !QDir().mkpath(m_strFolder)) {
        LD_LOGW("no single-instance folder: %s", utf8(m_strFolder).constData());
        return Result::Unavailable;
    }
    int fd = -1;
    switch (lockFile(m_strLockPath, &fd)) {
    case LockOutcome::Locked:
        m_nLockFd = fd;
        break;
    case LockOutcome::Held:
        return Result::Running;
    case LockOutcome::Failed:
        LD_LOGW("fail to lock %s, error: %d", utf8(m_strLockPath).constData(), errno);
        return Result::Unavailable;
    }

    // A socket left by a crashed owner would make listen fail; the lock says it is ours to clear.
    QLocalServer::removeServer(m_strServerPath);
    m_pServer = new QLocalServer(this);
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_pServer, &QLocalServer::newConnection, this, &LdSingleInstance::onNewConnection);
    if (!m_pServer->listen(m_strServerPath)) {
        // Still the owner: later starts end anyway, they only cannot raise the window.
        LD_LOGW("fail to listen on %s: %s", utf8(m_strServerPath).constData(),
                utf8(m_pServer->errorString()).constData());
        delete m_pServer;
        m_pServer = nullptr;
    }
    return Result::Acquired;
}

void LdSingleInstance::release()
{
    if (m_pServer) {
        m_pServer->close();
        delete m_pServer;
        m_pServer = nullptr;
    }
    if (m_nLockFd >= 0) {
        // Removed while still locked: a later start never takes a file that is about to go.
        QFile::remove(m_strLockPath);
        ::close(m_nLockFd);
        m_nLockFd = -1;
    }
}

bool LdSingleInstance::notifyRunning()
{
    // The owner may have taken the lock an instant ago and not be listening yet.
    QLocalSocket socket;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        socket.connectToServer(m_strServerPath);
        const int left = qMax(0, m_options.connectWaitMs - int(timer.elapsed()));
        if (socket.waitForConnected(left))
            break;
        socket.abort();
        if (timer.elapsed() >= m_options.connectWaitMs) {
            LD_LOGW("no answer from the running instance: %s", utf8(m_strServerPath).constData());
            return false;
        }
        QThread::msleep(20);
    }
    socket.write(kRaiseRequest);
    bool answered = socket.waitForBytesWritten(m_options.answerWaitMs);
    if (answered) {
        QByteArray reply;
        QElapsedTimer wait;
        wait.start();
        while (!reply.contains('\n') && reply.size() < kMaxRequestBytes) {
            const int left = m_options.answerWaitMs - int(wait.elapsed());
            if (left <= 0 || !socket.waitForReadyRead(left))
                break;
            reply += socket.read(kMaxRequestBytes - reply.size());
        }
        answered = reply == kRaiseAnswer;
    }
    socket.abort();
    return answered;
}

void LdSingleInstance::onNewConnection()
{
    while (m_pServer && m_pServer->hasPendingConnections()) {
        QLocalSocket* socket = m_pServer->nextPendingConnection();
        if (!socket)
            break;
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { onClientReadyRead(socket); });
        QTimer::singleShot(m_options.clientIdleMs, socket, [socket]() { socket->abort(); });
        if (socket->bytesAvailable() > 0)
            onClientReadyRead(socket);
    }
}

void LdSingleInstance::onClientReadyRead(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= kMaxRequestBytes) {
            LD_LOGW("oversized request from a later start dropped");
            socket->abort();
        }
        return;
    }
    const QByteArray line = socket->readLine(kMaxRequestBytes + 1);
    if (line != kRaiseRequest) {
        LD_LOGW("unknown request from a later start dropped");
        socket->abort();
        return;
    }
    LD_LOGI("a later start asks to raise the window");
    socket->write(kRaiseAnswer);
    socket->flush();
    socket->disconnectFromServer();
    emit raiseRequested();
}
