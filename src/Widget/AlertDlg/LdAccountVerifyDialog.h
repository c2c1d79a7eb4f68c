#pragma once

#include "Widget/Base/LdBaseDialog.h"
#include "Widget/Base/LdDpiCallbacks.h"

#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;
class QShowEvent;

// Walks the user through the login service's account verification: consent, a task from the
// service, the verification page in the browser, then a check that the page was completed. The
// download, update and pre-download actions go through the gate:
//
//     QPointer<LdAccountVerifyDialog> m_pAccountVerifyDlg;   // forwarded DPI changes reach it
//     if (!LdAccountVerifyDialog::verifyIfRequired(&m_pAccountVerifyDlg))
//         return;                                              // not verified: the action stops
//     ... go on ...
//     // in setDPIScale: if (m_pAccountVerifyDlg) m_pAccountVerifyDlg->setDPIScale(scale);
//
// exec() gives 1 only after a successful check, 0 when the user cancels, closes or presses Escape.
class LdAccountVerifyDialog : public LdBaseDialog
{
    Q_OBJECT
public:
    enum VerifyState
    {
        StateAsk = 0,
        StateWaiting = 1,
        StateVerified = 2,
        StateTimedOut = 3,
        StateCheckFailed = 4,
        StateTaskFailed = 5
    };

    LdAccountVerifyDialog();
    ~LdAccountVerifyDialog() override;

    // True when the action may go on: verification is not required, or the user completed it.
    // Runs the dialog only when LdAccountManager::isAccountVerifyRequired says so; openDialog, when
    // given, points at the dialog while it is open.
    static bool verifyIfRequired(QPointer<LdAccountVerifyDialog>* openDialog = nullptr);
    // Builds the dialog, centres it over the main window, runs it modally and deletes it; true when
    // it was accepted.
    static bool runVerification(QPointer<LdAccountVerifyDialog>* openDialog = nullptr);

    void setDPIScale(float scale) override;

    int state() const { return m_nState; }
    QString taskId() const { return m_strTaskId; }
    QString errorCode() const { return m_strErrorCode; }

public slots:
    void HandleConfirm();
    void SlotReceiveAccountVerifyTaskId(QObject* requestor, QString error, QString taskId);
    void SlotAccountVerifyCheckResult(QObject* requestor, QString errorCode, bool valid);
    void SlotRejected();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ChangeState(int state);
    void reportFailure(int code, const QString& message);

    QLabel* m_pBodyLabel = nullptr;
    QPushButton* m_pLeftButton = nullptr;
    QPushButton* m_pRightButton = nullptr;
    int m_nState = StateAsk;
    QString m_strTaskId;
    QString m_strErrorCode;
    LdDpiCallbacks m_dpiScaleCallbacks;
};
