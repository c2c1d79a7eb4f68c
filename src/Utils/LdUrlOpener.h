#pragma once

#include <QString>
#include <QUrl>

// The one way the launcher hands an address to the user's browser or file manager. Addresses come
// from servers, so only http and https go to the browser; anything else is logged and dropped.
// Folders open as local-file URLs, so names holding '#', '?' or '%' reach the file manager whole.
class LdUrlOpener
{
public:
    // True when the address was http or https and the system took it.
    static bool openWebUrl(const QString& address);
    static bool openWebUrl(const QUrl& url);
    // True when the system took the folder.
    static bool openLocalFolder(const QString& folderPath);
    // The check behind openWebUrl: an absolute http or https address with a host.
    static bool isWebUrl(const QUrl& url);
};
