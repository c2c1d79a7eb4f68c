#include "Widget/Home/Game/LdLineEdit.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

LdLineEdit::LdLineEdit(QWidget* parent) : QLineEdit(parent) {}

LdLineEdit::~LdLineEdit() = default;

void LdLineEdit::mouseMoveEvent(QMouseEvent* event)
{
    setCursor(m_bClickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QLineEdit::mouseMoveEvent(event);
}

void LdLineEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_bClickable)
        emit lineEditClicked();
    QLineEdit::mousePressEvent(event);
}

void LdLineEdit::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    update();
}

QRect LdLineEdit::textArea() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    area = area.marginsRemoved(textMargins());
    // QLineEdit keeps 2 px free on both sides of its text.
    return area.adjusted(2, 0, -2, 0);
}

QString LdLineEdit::shownText() const
{
    if (m_elideMode == Qt::ElideNone || !isReadOnly())
        return text();
    return fontMetrics().elidedText(text(), m_elideMode, textArea().width());
}

void LdLineEdit::paintEvent(QPaintEvent* event)
{
    const QString shown = shownText();
    if (shown == text()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(font());
    painter.drawText(textArea(), int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}
