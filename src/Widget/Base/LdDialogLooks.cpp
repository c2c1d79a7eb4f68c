/*
 * Supplies style sheet strings, colours and ready-made widgets for dialogs, and keeps no state of
 * its own. The factories apply the matching style themselves and hand the new widget to the given
 * parent, which deletes it. setReturnButton() works on the buttons a dialog already has, so it
 * belongs after they are all created.
 */
#include "Widget/Base/LdDialogLooks.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>

QString LdDialogLooks::confirmButtonStyle(bool withDisabledImage)
{
    // border-image stretches the picture to the button, so one picture per state serves every
    // button size.
    QString style = QStringLiteral(
        "QPushButton{border-image:url(:/ld/button/btn_confirm_normal_192_52.png);color:white;"
        "text-align:center;border:none;}"
        "QPushButton:hover{border-image:url(:/ld/button/btn_confirm_hover_192_52.png);color:white;}"
        "QPushButton:pressed{border-image:url(:/ld/button/btn_confirm_pressed_192_52.png);"
        "color:rgb(219,206,156);}");
    // Without this rule a disabled button keeps the normal picture.
    if (withDisabledImage)
        style += QStringLiteral(
            "QPushButton:disabled{border-image:url(:/ld/button/btn_confirm_disabled_192_52.png);}");
    return style;
}

QString LdDialogLooks::cancelButtonStyle()
{
    return QStringLiteral(
        "QPushButton{border-image:url(:/ld/button/btn_cancel_normal_192_52.png);color:rgb(24,24,24);"
        "text-align:center;border:none;}"
        "QPushButton:hover{border-image:url(:/ld/button/btn_cancel_hover_192_52.png);color:rgb(24,24,24);}"
        "QPushButton:pressed{border-image:url(:/ld/button/btn_cancel_pressed_192_52.png);"
        "color:rgb(24,24,24);}");
}

QString LdDialogLooks::closeButtonStyle()
{
    return QStringLiteral("QPushButton{border-image:url(:/ld/setting/close_normal.png);border:none;}"
                          "QPushButton:hover{border-image:url(:/ld/setting/close_hover.png);}"
                          "QPushButton:pressed{border-image:url(:/ld/setting/close_pressed.png);}");
}

QString LdDialogLooks::dialogStyle()
{
    return QStringLiteral("QPushButton{background:rgba(0,0,0,0);border:1px solid rgba(0,0,0,0);}");
}

// The nested selector reaches the content widget inside the viewport. Arrow buttons of zero height
// leave just track and handle, and the 50 px minimum keeps the handle easy to grab in long
// content.
QString LdDialogLooks::scrollAreaStyle()
{
    // The body sits on the dialog's own picture, which is light where the body goes: a white box
    // over it would show as a patch.
    return QStringLiteral(
        "QScrollArea{border:none;background:transparent;}"
        "QScrollArea>QWidget>QWidget{background:transparent;}"
        "QScrollBar:vertical{width:6px;background:rgba(24,24,24,10%);margin:0px;border:none;border-radius:"
        "0px;}"
        "QScrollBar::handle:vertical{background:rgba(205,181,107,1);min-height:50px;border-radius:0px;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}");
}

QColor LdDialogLooks::titleColor()
{
    // 0x18 is 24, the same dark grey as the text of the cancel button.
    return QColor(0x18, 0x18, 0x18);
}

QColor LdDialogLooks::bodyColor()
{
    return QColor(0x3d, 0x3d, 0x3d);
}

QPushButton* LdDialogLooks::makeCloseButton(QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setStyleSheet(closeButtonStyle());
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QLabel* LdDialogLooks::makeDivider(QWidget* parent)
{
    auto* line = new QLabel(parent);
    line->setPixmap(QPixmap(QStringLiteral(":/ld/placard/newline.png")));
    line->setScaledContents(true);
    // The width follows the layout, while the height stays at the label's size hint, which comes
    // from the picture.
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return line;
}

QScrollArea* LdDialogLooks::makeContentScrollArea(QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width; otherwise it would keep its own size.
    area->setWidgetResizable(true);
    area->setStyleSheet(scrollAreaStyle());
    return area;
}

void LdDialogLooks::setReturnButton(QWidget* dialog, QPushButton* button)
{
    // A focused auto-default button would take Return for itself (Cancel, say).
    for (QPushButton* other : dialog->findChildren<QPushButton*>())
        other->setAutoDefault(false);
    // The loop reaches nested buttons and this one too, so being the default is what makes it
    // answer Return. Buttons added later keep their auto-default.
    button->setDefault(true);
}
