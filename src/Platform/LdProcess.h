#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// A running process, with its executable file.
struct LdProcessEntry
{
    qint64 pid = 0;
    // Its parent's pid; 0 when unknown.
    qint64 ppid = 0;
    // The full path of its executable; empty when it could not be read (see error).
    QString exePath;
    // errno of reading the executable path, 0 when it was read.
    int error = 0;
};

namespace LdPlatform {
// Live processes whose executable file name equals fileName without regard to case. False when the
// process list itself cannot be read; *error then holds errno.
bool findProcessesByName(const QString& fileName, QList<LdProcessEntry>& out, int* error);

// Every live process (zombies left out) with its executable path where it can be read; processes of
// other users usually come with an empty path and error EACCES. False when the process list itself
// cannot be read; *error then holds errno.
bool listProcesses(QList<LdProcessEntry>& out, int* error);

// Ends the process at once. False with *error = errno when it cannot be signalled.
bool killProcess(qint64 pid, int* error);

// A token naming one process for as long as it lives ("<pid>:<start time>"), so a later check is not
// fooled by a new process that got the same pid. Empty when the process does not exist.
QByteArray processIdentity(qint64 pid);

// True while the process named by the token runs (a zombie counts as gone).
bool isProcessAlive(const QByteArray& identity);

// A descriptor that becomes readable (poll) when the process named by the token ends, so a waiter
// sleeps until then instead of looking again and again. -1 when the process is gone already or the
// system has no such descriptor; the caller closes it.
int openProcessEndWatch(const QByteArray& identity);

// Starts program in a session of its own, not waited for by the caller: it outlives this process.
// environment: "NAME=value" entries; empty keeps this process's environment. workingDir empty: the
// current folder. False with *error = errno when the program cannot be started (missing, not
// executable, bad folder). The child does no allocation between fork and exec, so a start from a
// busy multi-threaded process cannot hang in it.
bool startDetached(const QString& program, const QStringList& arguments, const QString& workingDir,
                   const QStringList& environment, qint64* pid, int* error);
} // namespace LdPlatform
