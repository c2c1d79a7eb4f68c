#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the system's requests to end a program (SIGTERM, SIGINT, SIGHUP) into a Qt signal on the
// thread that made this object, so that the launcher ends through its normal quit path instead of
// dying where it stands. The handlers only write to a pipe; the notifier reads it in the event loop.
// One object at a time; its destruction restores the default handlers.
class LdQuitSignalNotifier : public QObject
{
    Q_OBJECT
public:
    explicit LdQuitSignalNotifier(QObject* parent = nullptr);
    ~LdQuitSignalNotifier() override;

    // False when the pipe or a handler could not be set up (the signals then act as before).
    bool isActive() const { return m_pNotifier != nullptr; }

signals:
    void quitRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_pNotifier = nullptr;
};
