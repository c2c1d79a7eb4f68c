/*
 * Sends each Qt message to the launcher's log, and to stderr as well when it is a warning or worse
 * or the environment asks for everything.
 */
#include "Common/LdMessageHandler.h"

#include "Common/LdLog.h"

#include <cstdio>

int ldLogLevelForMessageType(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtInfoMsg:
        return 1;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
    // The log drops levels above 3, so fatal messages share the error level.
    case QtFatalMsg:
        return 3;
    }
    return 0;
}

bool ldMessageGoesToTerminal(QtMsgType type, bool everything)
{
    // Level 2 is a warning, so debug and info need the override.
    return everything || ldLogLevelForMessageType(type) >= 2;
}

void LdMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray text = message.toUtf8();
    // Read once: the answer does not change while the program runs.
    static const bool everything = qEnvironmentVariableIntValue("LD_LOG_TO_TERMINAL") == 1;
    if (ldMessageGoesToTerminal(type, everything))
        std::fprintf(stderr, "%s\n", text.constData());
    // Qt leaves file and function null when message context is compiled out.
    LdLog::instance()->log(ldLogLevelForMessageType(type), context.file ? context.file : "", context.line,
                           context.function ? context.function : "", "%s", text.constData());
}
