#pragma once

#include "Widget/Base/LdBaseDialog.h"
#include "Widget/Base/LdDpiCallbacks.h"

class QLabel;
class QPushButton;

// A failed install (true) or download (false) of the launcher's own update, with one action
// button. The button only signals; the dialog stays open until the caller decides:
//
//     LdErrorDialog error(true);
//     connect(&error, &LdErrorDialog::onClicked, this, [&] { retry(); error.accept(); });
//     if (error.exec() != QDialog::Accepted) ...   // closed with its close button
class LdErrorDialog : public LdBaseDialog
{
    Q_OBJECT
public:
    explicit LdErrorDialog(bool installFailure);
    ~LdErrorDialog() override;

    // Runs every scale callback with scale as given: the dialog may shrink below its design size.
    void setScale(float scale);
    void setDPIScale(float scale) override { setScale(scale); }

    bool isInstallFailure() const { return m_bInstall; }

signals:
    void onClicked();

private:
    QPushButton* m_pCloseButton = nullptr;
    QLabel* m_pIconLabel = nullptr;
    QLabel* m_pMessageLabel = nullptr;
    QLabel* m_pTitleLabel = nullptr;
    QPushButton* m_pActionButton = nullptr;
    bool m_bInstall;
    LdDpiCallbacks m_scaleCallbacks;
};
