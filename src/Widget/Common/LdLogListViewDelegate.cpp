/*
 * Paints and sizes the rows of a list from a scale that it keeps itself. The constructor and
 * setScale store the scale and renew the font through applyFont; paint uses that font and sizeHint
 * that scale, so the view must lay out its rows again after setScale.
 */
#include "Widget/Common/LdLogListViewDelegate.h"

#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/Base/LdDpi.h"

#include <QPainter>

#include <algorithm>

namespace {
const int kTextIndent = 12;
const int kRowHeight = 44;
const QColor kTextColour(91, 84, 71);
} // namespace

// The scale is taken unclamped: at 0.8 a row is trunc(35.2) = 35 px high until setScale(0.8)
// raises the scale to 1.0 and the row to 44, while the font is 14 px in both cases.
LdLogListViewDelegate::LdLogListViewDelegate(QObject* parent)
    : QStyledItemDelegate(parent), m_fScale(LdUIManager::getInstance()->getDPIScale())
{
    applyFont();
}

LdLogListViewDelegate::~LdLogListViewDelegate() = default;

void LdLogListViewDelegate::setScale(float scale)
{
    m_fScale = LdDpi::clampScale(scale);
    applyFont();
}

void LdLogListViewDelegate::applyFont()
{
    const int px = std::max(LdDpi::scaledLength(m_nBaseFontPx, m_fScale), m_nMinFontPx);
    LdFontManager::instance()->fontFamily(m_font, LdFontManager::defaultFontFamily(), px);
}

QString LdLogListViewDelegate::rowText(const QModelIndex& index)
{
    const QVariant value = index.data(kTextRole);
    if (value.canConvert<QString>())
        return value.toString();
    return QString();
}

void LdLogListViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    if (!index.isValid())
        return;
    painter->save();
    QRect textRect = option.rect;
    textRect.setLeft(textRect.left() + kTextIndent);
    painter->setFont(m_font);
    painter->setPen(kTextColour);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, rowText(index));
    painter->restore();
}

QSize LdLogListViewDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The text plays no part: a long line wraps inside the fixed height and does not make its row
    // taller.
    return QSize(option.rect.width(), LdDpi::scaledLength(kRowHeight, m_fScale));
}
