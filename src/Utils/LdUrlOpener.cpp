/*
 * Every web address passes isWebUrl before QDesktopServices sees it, since the text overload of
 * openWebUrl only parses and forwards to the QUrl one; folders skip that check and go out as file
 * URLs.
 */
#include "LdUrlOpener.h"

#include "Common/LdLog.h"

#include <QDesktopServices>

bool LdUrlOpener::isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool LdUrlOpener::openWebUrl(const QString& address)
{
    return openWebUrl(QUrl(address.trimmed(), QUrl::StrictMode));
}

bool LdUrlOpener::openWebUrl(const QUrl& url)
{
    if (!isWebUrl(url)) {
        // Cut to 512 characters so a very long address does not flood the log.
        LD_LOGW("not opened, only http and https addresses are: %s",
                url.toString().left(512).toUtf8().constData());
        return false;
    }
    const bool opened = QDesktopServices::openUrl(url);
    if (!opened)
        LD_LOGW("the system did not open %s", url.toString().left(512).toUtf8().constData());
    return opened;
}

bool LdUrlOpener::openLocalFolder(const QString& folderPath)
{
    if (folderPath.isEmpty()) {
        LD_LOGW("no folder to open");
        return false;
    }
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath));
    if (!opened)
        LD_LOGW("the system did not open the folder %s", folderPath.toUtf8().constData());
    return opened;
}
