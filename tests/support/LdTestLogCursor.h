#pragma once

#include <QByteArray>
#include <QList>

// The lines of the process-wide launcher log written since the cursor was made, read back from
// disk and unscrambled. Each read first logs a unique mark and waits until the writer has put it
// on disk, so every line logged before the read is there.
//
//     LdTestLogCursor log;
//     LdUIManager::getInstance()->IsCanRedirectGame();
//     QCOMPARE(log.messages("IsCanRedirectGame"), {"can not redirect game because of GameRunning"});
class LdTestLogCursor
{
public:
    LdTestLogCursor();

    // Whole lines as written, "[...][I][file:line][function] message".
    QList<QByteArray> lines();
    // The message part of the lines logged by function (the text after "[function] "), in order.
    QList<QByteArray> messages(const QByteArray& function);
    int count(const QByteArray& needle);

private:
    int m_nStart = 0;
};
