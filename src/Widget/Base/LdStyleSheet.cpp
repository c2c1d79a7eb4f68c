/*
 * Loads style sheet text; a failed open is logged and looks to the caller like an empty file.
 */
#include "Widget/Base/LdStyleSheet.h"

#include "Common/LdLog.h"

#include <QFile>

QString LdStyleSheet::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LD_LOGW("fail to open style sheet:%s", path.toUtf8().constData());
        return QString();
    }
    QByteArray content = file.readAll();
    const int end = content.indexOf('\0');
    // -1 means no zero byte.
    if (end >= 0)
        content.truncate(end);
    return QString::fromLatin1(content);
}
