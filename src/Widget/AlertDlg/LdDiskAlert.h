#pragma once

#include "Widget/Base/LdBaseWidget.h"

#include <QString>

class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QPushButton;

// A small fixed window (540 x 348) naming the install folder's drive as full. One per process,
// built hidden by the main window; its OK and close buttons hide it again.
class LdDiskAlert : public LdBaseWidget
{
    Q_OBJECT
public:
    // The process-wide window, built on first use from the install folder of that moment.
    static LdDiskAlert* getInstance();

    // A window of its own for the given install folder; tests build one per scenario.
    explicit LdDiskAlert(const QString& installDirectory);
    ~LdDiskAlert() override;

    // "D盘磁盘空间不足" for a folder with a drive ("D:/Games"), else the whole folder named.
    static QString messageFor(const QString& installDirectory);
    // The whole message (the label shows it shortened in the middle when it is too wide).
    QString message() const;

protected:
    // Return (its OK button) and Escape hide it, as its buttons do.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* makeCorner();
    QHBoxLayout* makeDividerRow();

    QLabel* m_pTitleLabel = nullptr;
    QPushButton* m_pCloseBtn = nullptr;
    QString m_strMessage;
    QLabel* m_pMessageLabel = nullptr;
    QPushButton* m_pOkBtn = nullptr;
    QString m_strOkStyle;
};
