#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

// The looks the 556 x 364 dialogs share (alerts, disk-space alert, account verification), as
// Qt style sheets and small factories:
//
//     setStyleSheet(LdDialogLooks::dialogStyle());
//     m_pOkButton->setStyleSheet(LdDialogLooks::confirmButtonStyle());      // right, gold, accepts
//     m_pCancelButton->setStyleSheet(LdDialogLooks::cancelButtonStyle());   // left, grey, rejects
//     m_pCloseButton = LdDialogLooks::makeCloseButton(this);                // rejects
//     QLabel* line = LdDialogLooks::makeDivider(this);   // lay out kDividerSideMargin from each side
//     setWidgetTextColor(m_pTitle, LdDialogLooks::titleColor());
//
// Sizes are not part of the looks: each dialog scales its buttons by its own DPI style.
class LdDialogLooks
{
public:
    static constexpr int kDividerSideMargin = 36;

    static QString confirmButtonStyle(bool withDisabledImage = false);
    static QString cancelButtonStyle();
    static QString closeButtonStyle();
    // Transparent buttons for the whole dialog; the per-button styles above override it.
    static QString dialogStyle();
    static QString scrollAreaStyle();

    static QColor titleColor();
    static QColor bodyColor();

    // A title-row close button with the close look that never takes keyboard focus.
    static QPushButton* makeCloseButton(QWidget* parent);
    // Return presses button wherever the focus is in dialog (the other buttons leave Return to it);
    // Escape still rejects the dialog.
    static void setReturnButton(QWidget* dialog, QPushButton* button);
    // The divider line: stretched picture, expanding horizontally.
    static QLabel* makeDivider(QWidget* parent);
    // A borderless content scroll area whose inner widgets sit on white, with the slim scroll bar.
    static QScrollArea* makeContentScrollArea(QWidget* parent);
};
