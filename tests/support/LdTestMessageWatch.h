#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

// Counts the Qt messages that contain a text while it lives, passing every message on to the
// handler that was there before (QtTest's, which prints it).
//
//     LdTestMessageWatch watch("must only be called once");
//     codeUnderTest();
//     QCOMPARE(watch.count(), 0);
//
// One at a time per process.
class LdTestMessageWatch
{
public:
    explicit LdTestMessageWatch(const QString& text)
    {
        s_text = text;
        s_count = 0;
        s_previous = qInstallMessageHandler(&handle);
    }
    ~LdTestMessageWatch() { qInstallMessageHandler(s_previous); }
    LdTestMessageWatch(const LdTestMessageWatch&) = delete;
    LdTestMessageWatch& operator=(const LdTestMessageWatch&) = delete;

    int count() const { return s_count.load(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (message.contains(s_text))
            ++s_count;
        if (s_previous)
            s_previous(type, context, message);
    }

    static inline QString s_text;
    static inline std::atomic_int s_count{0};
    static inline QtMessageHandler s_previous = nullptr;
};
