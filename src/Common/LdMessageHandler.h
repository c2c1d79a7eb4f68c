#pragma once

#include <QString>
#include <QtGlobal>

// Qt's messages go into the launcher's log: debug 0, info 1, warning 2, critical and fatal 3.
int ldLogLevelForMessageType(QtMsgType type);
// Whether a message of this type is also written to standard error: warnings and worse always,
// debug and info lines only when the environment variable LD_LOG_TO_TERMINAL is 1 (everything),
// so that a normal run's terminal is not flooded by the window's layout traces.
bool ldMessageGoesToTerminal(QtMsgType type, bool everything);
void LdMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
