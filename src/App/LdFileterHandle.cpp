#include "App/LdFileterHandle.h"

#include <QByteArray>

namespace {
// Layout of the head of a generic native window message: window handle, then message number.
struct NativeWindowMessage
{
    void* window;
    quint32 message;
};
} // namespace

bool LdFileterHandle::swallows(const void* message, quint32 messageNumber)
{
    return message != nullptr && messageNumber == kAccessibilityQuery;
}

bool LdFileterHandle::nativeEventFilter(const QByteArray& eventType, void* message, long* result)
{
    Q_UNUSED(result)
    // Only the generic window-message platform carries numbered window messages; X11/xcb events
    // never hold the accessibility query, so they all pass.
    if (eventType != "windows_generic_MSG" || !message)
        return false;
    return swallows(message, static_cast<const NativeWindowMessage*>(message)->message);
}
