#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A named message queue shared by the processes of one user: the launcher and its helper program
// talk through two channels of it. A message is a 32-bit type, a 32-bit sub-type and a block of bytes.
// Messages sent before anybody reads the channel wait for the reader, up to a bounded count.
//
// Receive buffer layout: type, sub-type and data size as native 32-bit ints, then the data.
constexpr int kLdShmqBufferSize = 10784;
constexpr int kLdShmqHeaderSize = 12;
constexpr int kLdShmqMaxDataSize = kLdShmqBufferSize - kLdShmqHeaderSize;
// Unread messages kept per channel; a send beyond that is refused.
constexpr int kLdShmqMaxPending = 1024;
// Longest wait a receive accepts; larger values are cut down to it.
constexpr int kLdShmqMaxWaitMs = 10000;
// Longest channel name, in UTF-8 bytes.
constexpr int kLdShmqMaxChannelBytes = 120;

enum LdShmqResult
{
    LD_SHMQ_OK = 0,
    LD_SHMQ_NO_MESSAGE = 1,
    LD_SHMQ_BAD_ARGUMENT = -1,
    LD_SHMQ_TOO_LARGE = -2,
    LD_SHMQ_FULL = -3,
    LD_SHMQ_IO_ERROR = -4,
};

// Queues one message on the channel. 0 when it was queued, else a negative LdShmqResult.
int ldShmqSend(const QString& channel, int type, int subType, const char* data, int size);

// Takes the oldest message of the channel into buffer (kLdShmqBufferSize bytes), waiting up to waitMs
// for one to arrive. 0 when a message was placed, LD_SHMQ_NO_MESSAGE after the wait, negative on error.
int ldShmqReceive(const QString& channel, char* buffer, int waitMs);

// Drops the channel with every message still in it. 0 when it is gone (or never existed).
int ldShmqRemoveChannel(const QString& channel);

// Number of unread messages on the channel; negative on error.
int ldShmqPendingCount(const QString& channel);

// Reads a filled receive buffer. False when its size field is out of range.
bool ldShmqParse(const char* buffer, int* type, int* subType, QByteArray* data);

// The reading end of one channel for a thread that waits on it for a long time: it sleeps until a
// message lands or interrupt() is called, instead of waking for bounded waits again and again.
// One thread receives; interrupt() may come from any thread.
class LdShmqReader
{
public:
    explicit LdShmqReader(const QString& channel);
    ~LdShmqReader();
    LdShmqReader(const LdShmqReader&) = delete;
    LdShmqReader& operator=(const LdShmqReader&) = delete;

    // As ldShmqReceive; a negative waitMs waits without limit. After interrupt() the receive in
    // progress, or else the next one, returns LD_SHMQ_NO_MESSAGE at once; so does one that a
    // signal handler interrupts.
    int receive(char* buffer, int waitMs);
    void interrupt();
    // A receive also ends (LD_SHMQ_NO_MESSAGE) once fd is readable, e.g. a process-end watch; -1
    // watches nothing more. The caller keeps fd open while it is set.
    void setExtraWake(int fd) { m_nExtraFd = fd; }

private:
    bool ensureWatch();

    const QString m_strChannel;
    QByteArray m_dir;
    int m_nNotifyFd = -1;
    int m_nWatch = -1;
    int m_nWakeFd = -1;
    int m_nExtraFd = -1;
};
