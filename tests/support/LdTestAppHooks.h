#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// Catches, while it lives, the launcher's quits (LdAppManager::exitEventLoop, the end of
// RestartApp and updateRestartApp) and the programs it would start detached (the restarted
// launcher, the update installer), so that nothing quits or starts for real:
//
//     LdTestAppHooks app;
//     window.onCloseWindow();
//     QVERIFY(app.waitForQuit());
//     QCOMPARE(app.quitCodes(), QList<int>{0});
//
//     LdAppManager::instance()->updateRestartApp(installer);
//     QCOMPARE(app.starts().first().arguments, QStringList{"-update=" + appDir});
//
// Starts succeed unless setStartsSucceed(false). One at a time per process.
class LdTestAppHooks : public QObject
{
    Q_OBJECT
public:
    struct Start
    {
        QString program;
        QStringList arguments;
        QString workingDir;
    };

    explicit LdTestAppHooks(QObject* parent = nullptr);
    ~LdTestAppHooks() override;

    QList<int> quitCodes() const { return m_quitCodes; }
    QList<Start> starts() const { return m_starts; }
    void setStartsSucceed(bool succeed) { m_bStartsSucceed = succeed; }

    // Runs the event loop until a further quit arrives (counting from the call).
    bool waitForQuit(int timeoutMs = 5000);

signals:
    void quitRequested(int code);
    void programStarted(const QString& program, const QStringList& arguments);

private:
    QList<int> m_quitCodes;
    QList<Start> m_starts;
    bool m_bStartsSucceed = true;
};
