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
    case QtFatalMsg:
        return 3;
    }
    return 0;
}

void LdMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray text = message.toUtf8();
    // The debugger output of this platform is standard error.
    std::fprintf(stderr, "%s\n", text.constData());
    LdLog::instance()->log(ldLogLevelForMessageType(type), context.file ? context.file : "", context.line,
                           context.function ? context.function : "", "%s", text.constData());
}
