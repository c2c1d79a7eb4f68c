#pragma once

#include <QAbstractNativeEventFilter>
#include <QtGlobal>

// Swallows the accessibility query message (61) before Qt handles it.
class LdFileterHandle : public QAbstractNativeEventFilter
{
public:
    static constexpr quint32 kAccessibilityQuery = 61;

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

    // The rule itself: true when a native message with this number must not reach Qt.
    static bool swallows(const void* message, quint32 messageNumber);
};
