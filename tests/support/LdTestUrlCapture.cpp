/*
 * Registers itself as the handler for a few URL schemes and records what arrives, until
 * destruction unregisters them.
 */
#include "LdTestUrlCapture.h"

#include "LdTestWait.h"

#include <QDesktopServices>

namespace {
const char* const kSchemes[] = {"http", "https", "file"};
} // namespace

LdTestUrlCapture::LdTestUrlCapture(QObject* parent) : QObject(parent)
{
    // The slot is found by its name at run time, so renaming openUrl() means changing this string
    // too.
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
}

LdTestUrlCapture::~LdTestUrlCapture()
{
    for (const char* scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void LdTestUrlCapture::openUrl(const QUrl& url)
{
    m_urls.append(url);
    emit urlOpened(url);
}

bool LdTestUrlCapture::waitForUrl(int timeoutMs)
{
    const int before = m_urls.size();
    return ldWaitUntil([&] { return m_urls.size() > before; }, timeoutMs);
}
