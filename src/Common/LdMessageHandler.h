#pragma once

#include <QString>
#include <QtGlobal>

// Qt's messages go into the launcher's log: debug 0, info 1, warning 2, critical and fatal 3.
int ldLogLevelForMessageType(QtMsgType type);
void LdMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
