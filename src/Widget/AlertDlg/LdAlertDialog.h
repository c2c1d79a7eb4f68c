#pragma once

#include "Widget/Base/LdBaseDialog.h"
#include "Widget/Base/LdDpiMetrics.h"

#include <QString>

class QLabel;
class QPushButton;

// The question whether to leave the launcher: a title, a warning icon with the message, "取消" and
// "退出". It always ends rejected; callers act on onExitEvent, never on the result:
//
//     LdAlertDialog* alert = new LdAlertDialog(tr("提示"), text);
//     moveToParentCenter(mainWindow, alert);
//     connect(alert, &LdAlertDialog::onExitEvent, this, &Me::confirmExit);
//     alert->exec();
//     delete alert;
class LdAlertDialog : public LdBaseDialog
{
    Q_OBJECT
public:
    LdAlertDialog(const QString& title, const QString& text);
    ~LdAlertDialog() override;

    // Rescales for a new DPI scale, never below the design size.
    void setScale(float scale);
    void setDPIScale(float scale) override { setScale(scale); }

    QString title() const { return m_strTitle; }
    QString message() const { return m_strMessage; }

signals:
    // "退出" was pressed; the dialog closes right after.
    void onExitEvent();

private:
    QString m_strTitle;
    QString m_strMessage;
    LdDpiMetrics m_dpi;
};
