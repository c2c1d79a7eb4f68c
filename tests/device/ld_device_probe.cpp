// Prints the process-wide device ids and languages, one "key=value" per line.
#include "Common/LdLog.h"
#include "System/LdAppInfo.h"
#include "System/LdSystemDevice.h"
#include "System/LdlanguageManager.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
    QCoreApplication app(argc, argv);
    LdSystemDevice* device = LdSystemDevice::instance();
    const QByteArray text = QStringLiteral("folder=%1\nguid=%2\nlogin=%3\ndid=%4\n")
                                .arg(LdAppInfo::instance()->getCachePathWithGameIdAppId(),
                                     device->getLocalGuid(), device->getLoginId(), device->getDid())
                                .toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    // The UI language as start-up settles it, and the one the tracking record reports.
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode();
    const QByteArray languages =
        QStringLiteral("ui=%1\ntracking=%2\n")
            .arg(LdlanguageManager::instance()->currentLanguageCode(), device->getLanguage())
            .toUtf8();
    std::fwrite(languages.constData(), 1, size_t(languages.size()), stdout);
    if (LdLog::isCreated())
        LdLog::instance()->stop();
    return 0;
}
