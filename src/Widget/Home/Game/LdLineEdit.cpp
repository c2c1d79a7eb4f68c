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
    const QFontMetrics metrics = fontMetrics();
    const int room = textArea().width();
    const QString whole = text();
    if (metrics.horizontalAdvance(whole) <= room)
        return whole;
    // A path cut in the middle keeps its last folder whole where that fits.
    const int slash = whole.lastIndexOf(QLatin1Char('/'));
    if (m_elideMode == Qt::ElideMiddle && slash > 0) {
        const QString last = whole.mid(slash);
        const int headRoom = room - metrics.horizontalAdvance(last);
        const QString head = metrics.elidedText(whole.left(slash), Qt::ElideRight, headRoom);
        if (headRoom > 0 && head.size() > 1)
            return head + last;
    }
    return metrics.elidedText(whole, m_elideMode, room);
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
