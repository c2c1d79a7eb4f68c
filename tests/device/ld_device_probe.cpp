// Prints the process-wide device ids, one "key=value" per line.
#include "Common/LdLog.h"
#include "System/LdAppInfo.h"
#include "System/LdSystemDevice.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    LdSystemDevice* device = LdSystemDevice::instance();
    const QByteArray text = QStringLiteral("folder=%1\nguid=%2\nlogin=%3\ndid=%4\n")
                                .arg(LdAppInfo::instance()->getCachePathWithGameIdAppId(),
                                     device->getLocalGuid(), device->getLoginId(), device->getDid())
                                .toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    if (LdLog::isCreated())
        LdLog::instance()->stop();
    return 0;
}
