/*
 * Draws news rows from the LdNewsEntry stored in the model and runs one shared tip for their full
 * titles. Painting keeps no state between rows, while the tip depends on m_hoveredRow: helpEvent
 * places and shows the tip only when the row changes. Whatever hides or deletes the tip must
 * therefore reset that index too. Sizes and fonts follow m_fScale, and a new scale discards the
 * tip so that the next tooltip event builds another.
 */
#include "Widget/Home/LdNewsListViewDelegate.h"

#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdNewsEntry.h"
#include "Widget/IssueTracking/LdIssueCellWidget.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QScreen>
#include <QTextOption>

namespace {
const QColor kMarkColour(187, 159, 94);
const QColor kHoverTextColour(170, 170, 170);
} // namespace

LdNewsListViewDelegate::LdNewsListViewDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    // If the picture fails to load, the pixmap stays null and paint leaves out the stripes.
    m_rowBackground.load(QStringLiteral(":/ld/backgroud/news_bg.png"));
    applyFonts();
}

LdNewsListViewDelegate::~LdNewsListViewDelegate()
{
    // The tip is created with a null parent, so no other object deletes it.
    delete m_pTip;
}

void LdNewsListViewDelegate::applyFonts()
{
    LdFontManager::instance()->fontFamily(m_titleFont, LdFontManager::defaultFontFamily(),
                                          LdDpi::scaledLength(kBaseTitlePixelSize, m_fScale));
    LdFontManager::instance()->fontFamily(m_dateFont, LdFontManager::defaultFontFamily(),
                                          LdDpi::scaledLength(kBaseDatePixelSize, m_fScale));
}

void LdNewsListViewDelegate::setScale(float factor)
{
    m_fScale = LdDpi::clampScale(factor);
    // The fonts are built from m_fScale, so this must follow its update.
    applyFonts();
    // The next tooltip makes a tip of the new size.
    delete m_pTip;
    m_pTip = nullptr;
    // If the old row were kept, helpEvent would take the next event on it as a repeat and leave
    // the new tip unshown.
    m_hoveredRow = QPersistentModelIndex();
}

QSize LdNewsListViewDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return LdDpi::truncatedSize(kBaseRowSize, m_fScale);
}

void LdNewsListViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    if (!index.isValid())
        return;
    const QVariant value = index.data(kEntryRole);
    // An index that carries no entry is left unpainted.
    if (value.userType() != qMetaTypeId<LdNewsEntry>())
        return;
    const LdNewsEntry entry = value.value<LdNewsEntry>();
    const QRect r = option.rect;
    const bool hovered = option.state & QStyle::State_MouseOver;

    painter->save();
    const QRect background(r.x() - 1, r.y(), r.width() + 2, r.height());
    // Centred in the row: at a height of 44 the mark starts (44 - 24) / 2 = 10 pixels down. Its
    // size and offset do not scale.
    const QRect mark(r.x() + 8, r.y() + (r.height() - 24) / 2, 2, 24);
    const QRect title(r.x() + 15, r.y(), LdDpi::scaledLength(kBaseTitleWidth, m_fScale), r.height());
    // Measured in the font that draws the date; twice the width leaves slack, as the text option
    // below would wrap at word ends.
    const QFontMetrics dateMetrics(m_dateFont);
    // The date column starts at a fixed x, not offset by the row's own x.
    const QRect date(LdDpi::scaledLength(kBaseDateLeft, m_fScale), r.y(),
                     2 * dateMetrics.horizontalAdvance(entry.time), r.height());

    if (index.row() % 2 == 0 && !m_rowBackground.isNull())
        painter->drawPixmap(background, m_rowBackground);
    if (hovered)
        painter->fillRect(mark, kMarkColour);

    QTextOption text(Qt::AlignLeft | Qt::AlignVCenter);
    text.setWrapMode(QTextOption::WordWrap);
    painter->setPen(hovered ? kHoverTextColour : QColor(Qt::white));
    painter->setFont(m_titleFont);
    // Font and width match the drawing below, so the cut title stays within its column.
    const QString elided = QFontMetrics(m_titleFont).elidedText(entry.content, Qt::ElideRight, title.width());
    painter->drawText(title, elided, text);
    painter->setFont(m_dateFont);
    painter->drawText(date, entry.time, text);
    painter->restore();
}

bool LdNewsListViewDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                       const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!event || event->type() != QEvent::ToolTip)
        return false;
    const QString text = index.data(Qt::ToolTipRole).toString();
    if (!m_pTip)
        m_pTip = new LdIssueCellWidget(text, nullptr, m_fScale);
    // Repeated events over one row leave the tip where it is.
    if (index != QModelIndex(m_hoveredRow)) {
        m_hoveredRow = index;
        if (!text.isEmpty()) {
            m_pTip->setText(text);
            QWidget* surface = view ? view->viewport() : nullptr;
            // The row as the screen shows it (shrunk with the main window on a small screen).
            const QRect row = surface ? globalRect(surface, option.rect) : option.rect;
            // A long title stays within the main window, or the screen when that is narrower.
            const QRect bounds = tipBounds(row);
            // The width limit comes first because the position below is worked out from the tip's
            // resulting size.
            m_pTip->limitWidth(bounds.width());
            QRect tip = m_pTip->rect();
            tip.moveCenter(QPoint(row.center().x(), tip.center().y()));
            // QRect::bottom() is the last row of pixels: a row at y 100, 44 high, ends at 143, so
            // the tip starts at 144.
            tip.moveTop(row.bottom() + 1);
            // The band has the tip's own top and height, so only its horizontal position can
            // change.
            if (!bounds.isEmpty())
                tip.moveLeft(
                    keepInside(tip, QRect(bounds.left(), tip.top(), bounds.width(), tip.height())).left());
            m_pTip->move(tip.topLeft());
            m_pTip->show();
            m_pTip->raise();
        } else {
            // Covers a row without text and a pointer over no row, where the invalid index yields
            // an empty string.
            m_pTip->hide();
            m_hoveredRow = QPersistentModelIndex();
        }
    }
    return true;
}

QRect LdNewsListViewDelegate::tipBounds(const QRect& row)
{
    QRect bounds;
    if (QScreen* screen = QGuiApplication::screenAt(row.center()))
        bounds = screen->availableGeometry();
    if (const QWidget* mainWindow = LdUIManager::getInstance()->getMainWidget()) {
        const QRect window = globalRect(mainWindow);
        // A screen 1920 wide from x 0 and a window 400 wide from x 1800 leave 120 pixels for the
        // tip.
        bounds = bounds.isEmpty() ? window : bounds.intersected(window);
    }
    return bounds;
}

void LdNewsListViewDelegate::hideTip()
{
    if (m_pTip)
        m_pTip->hide();
    m_hoveredRow = QPersistentModelIndex();
}
