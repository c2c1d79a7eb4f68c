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
    if (m_elideMode == Qt::ElideMiddle) {
        const QString path = elidedPath(whole, metrics, room);
        if (!path.isEmpty())
            return path;
    }
    return metrics.elidedText(whole, m_elideMode, room);
}

QString LdLineEdit::elidedPath(const QString& path, const QFontMetrics& metrics, int room)
{
    // Folders chosen one below the other differ at the end: the path keeps its first folder and as
    // many of its last ones as fit, and only whole folders in between give way to "…".
    const QStringList parts = path.split(QLatin1Char('/'));
    const int head = parts.value(0).isEmpty() ? 2 : 1;
    if (parts.size() < head + 2)
        return QString();
    const QString start = parts.mid(0, head).join(QLatin1Char('/')) + QLatin1Char('/') + QChar(0x2026);
    for (int from = head + 1; from < parts.size(); ++from) {
        const QString shown = start + QLatin1Char('/') + parts.mid(from).join(QLatin1Char('/'));
        if (metrics.horizontalAdvance(shown) <= room)
            return shown;
    }
    // Not even the first and the last folder fit: the end of the path counts most.
    return metrics.elidedText(path, Qt::ElideLeft, room);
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
