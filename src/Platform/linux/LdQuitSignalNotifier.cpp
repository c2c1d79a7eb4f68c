/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal through a non-blocking pipe. The handler
 * writes the signal number as one byte, a socket notifier on the read end wakes the event loop,
 * and onReadable drains the pipe and emits quitRequested. The pipe and the installed flag are
 * process-wide, so a second instance stays idle while the first lives, recognisable by its null
 * m_pNotifier.
 */
#include "Platform/LdQuitSignalNotifier.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int s_pipe[2] = {-1, -1};
std::atomic_bool s_bInstalled{false};

void onSignal(int signalNumber)
{
    // write may change errno, which the interrupted code could be about to read.
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    // Only async-signal-safe calls here; a full pipe already holds a request, so a lost byte is fine.
    const ssize_t written = ::write(s_pipe[1], &byte, 1);
    (void)written;
    errno = savedErrno;
}

void closePipe()
{
    for (int& fd : s_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}
} // namespace

LdQuitSignalNotifier::LdQuitSignalNotifier(QObject* parent) : QObject(parent)
{
    if (s_bInstalled.exchange(true))
        return;
    // Close-on-exec, so programs started later do not inherit the pipe.
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        s_bInstalled = false;
        return;
    }
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
    m_pNotifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &LdQuitSignalNotifier::onReadable);
}

LdQuitSignalNotifier::~LdQuitSignalNotifier()
{
    if (!m_pNotifier)
        return;
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Default actions return before the pipe closes, so a later signal does not reach onSignal
    // with a closed descriptor.
    for (int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
    delete m_pNotifier;
    m_pNotifier = nullptr;
    closePipe();
    s_bInstalled = false;
}

void LdQuitSignalNotifier::onReadable()
{
    char bytes[16];
    ssize_t n = 0;
    int last = 0;
    // Reads until the pipe is empty, so pending signals merge into one request: bytes 15 then 2
    // emit quitRequested(2) once.
    while ((n = ::read(s_pipe[0], bytes, sizeof bytes)) > 0)
        last = static_cast<unsigned char>(bytes[n - 1]);
    if (last != 0)
        emit quitRequested(last);
}
