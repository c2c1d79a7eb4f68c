#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

// One running launcher per user. The owner holds a lock file named after the instance key (it
// holds the owner's pid; a lock left by a crashed owner counts as stale and is taken over) and
// listens on a local socket beside it. A second start finds the lock held, asks the owner through
// the socket to bring its window to the front, and ends.
class LdSingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Result
    {
        // This process owns the instance now.
        Acquired,
        // Another process owns it.
        Running,
        // The lock could not be made (no folder, no permission); the caller runs unguarded.
        Unavailable,
    };

    struct Options
    {
        // Folder of the lock file and the socket; empty: the user's runtime folder.
        QString folder;
        // How long a second start keeps trying to reach the owner, and waits for its answer.
        int connectWaitMs = 500;
        int answerWaitMs = 300;
        // A client that has sent no complete request by then is dropped.
        int clientIdleMs = 2000;
    };

    static constexpr char kRaiseRequest[] = "raise\n";
    static constexpr char kRaiseAnswer[] = "ok\n";
    // The longest request line a client may send.
    static constexpr int kMaxRequestBytes = 64;

    LdSingleInstance(const QString& key, const Options& options, QObject* parent = nullptr);
    ~LdSingleInstance() override;

    // Takes the lock when it is free or stale, then listens for later starts.
    Result acquire();
    // Lets go of the lock and the socket (before this process hands over to another one).
    void release();
    bool isOwner() const;

    // From a second start: asks the owner to raise its window. True when the owner answered.
    bool notifyRunning();

    QString lockFilePath() const { return m_strLockPath; }
    QString serverPath() const { return m_strServerPath; }

signals:
    // A later start asked this owner to bring its window to the front.
    void raiseRequested();

private:
    void onNewConnection();
    void onClientReadyRead(QLocalSocket* socket);

    const Options m_options;
    const QString m_strKey;
    QString m_strFolder;
    QString m_strLockPath;
    QString m_strServerPath;
    // The open lock file, locked (flock) while this process owns the instance; -1 otherwise.
    int m_nLockFd = -1;
    QLocalServer* m_pServer = nullptr;
};
