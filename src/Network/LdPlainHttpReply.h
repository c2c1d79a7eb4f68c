#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QPointer>

#include <memory>

class QTcpSocket;
class LdPlainHttpConnectionPool;

// One GET over plain http on a pooled connection, on the thread that made it. The answer's head is
// read in blocks; body bytes go from the socket straight into the reader's buffer when it reads
// while they arrive, and are held here only when it does not (at most the read buffer size, as with
// Qt's own reply, so that a slow reader leaves the rest in the socket and the sender slows down).
// Signals, attributes and error values follow Qt's http reply: metaDataChanged once after the head,
// readyRead and downloadProgress as the body comes, errorOccurred before finished, finished once.
// Redirects are reported, never followed; bodies are passed through as sent, never decompressed.
class LdPlainHttpReply : public QNetworkReply
{
    Q_OBJECT
public:
    static constexpr int kHeadReadBlock = 16384;
    static constexpr int kMaxHeadBytes = 65536;
    static constexpr int kMaxHeaderCount = 128;
    static constexpr int kMaxChunkLine = 1024;

    LdPlainHttpReply(LdPlainHttpConnectionPool* pool, const QNetworkRequest& request,
                     QObject* parent = nullptr);
    ~LdPlainHttpReply() override;

    void abort() override;
    void close() override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    void setReadBufferSize(qint64 size) override;

    // The request line and headers as sent.
    QByteArray requestHead() const { return m_requestHead; }

    // From the pool: the connection to send the request on; reused: it served an answer before.
    void attachConnection(QTcpSocket* socket, bool reused);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    enum class Phase
    {
        Queued,
        Head,
        Body,
        Done
    };
    enum class BodyMode
    {
        None,
        Length,
        Chunked,
        UntilClose
    };
    enum class ChunkState
    {
        Size,
        Data,
        DataEnd,
        Trailer,
        End
    };
    enum class HeadParse
    {
        NeedMore,
        Complete,
        Bad
    };

    void buildRequest();
    void start();
    void sendRequest();
    void detachSocket(bool reusable);
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketReadable();
    void socketFailed(QAbstractSocket::SocketError error, const QString& text);
    void socketAtEnd();

    void readHead();
    HeadParse parseHead(int* consumed, QString* problem);
    bool applyHead();
    void startBody(const QByteArray& leftover);

    void bodyEvent(bool readable);
    qint64 socketBodyBytes() const;
    qint64 bufferedBytes() const { return m_buffer.size() - m_nBufferPos; }
    qint64 pullAhead();
    bool decodeChunks();
    void accountNetworkBytes(qint64 n);
    void queueAfterRead();
    void afterRead();
    bool emitProgress();
    bool networkComplete() const;
    void networkDone();

    void fail(QNetworkReply::NetworkError code, const QString& text);
    // Runs f (which emits) and tells whether this reply still exists: a receiver may delete it,
    // or the manager that owns it, from inside a signal.
    template <typename F> bool alive(F f)
    {
        const std::weak_ptr<int> life = m_life;
        f();
        return !life.expired();
    }
    void finishNow();

    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    QPointer<LdPlainHttpConnectionPool> m_pool;
    QPointer<QTcpSocket> m_socket;
    QString m_strHost;
    quint16 m_nPort = 80;
    QByteArray m_requestHead;

    Phase m_phase = Phase::Queued;
    bool m_bReused = false;
    bool m_bResent = false;
    bool m_bAnswerStarted = false;
    bool m_bFinished = false;
    bool m_bNetworkDone = false;
    bool m_bKeepAlive = false;
    bool m_bParked = false;
    bool m_bAfterReadQueued = false;
    bool m_bSocketEnded = false;

    QByteArray m_head;
    int m_nHeadScanPos = 0;
    int m_nHeadBytesTotal = 0;
    int m_nStatus = 0;
    int m_nMinorVersion = 1;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;

    BodyMode m_bodyMode = BodyMode::None;
    qint64 m_llRemaining = 0;
    qint64 m_llTotal = -1;
    qint64 m_llReceived = 0;
    qint64 m_llProgressSent = -1;
    qint64 m_llLimit = 0;

    QByteArray m_buffer;
    int m_nBufferPos = 0;

    QByteArray m_raw;
    ChunkState m_chunkState = ChunkState::Size;
    qint64 m_llChunkLeft = 0;
    int m_nTrailerBytes = 0;
};
