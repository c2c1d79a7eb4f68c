/*
 * Keeps the value, text, colours and fonts of a progress bar and hands them to
 * LdProgressBarPainter when Qt asks for a repaint. The setters store and call update(), so the
 * painting happens later, from the event loop. The owner has to call setFontScale when the DPI
 * scale changes, as the fonts otherwise stay at the scale read in the constructor.
 */
#include "Widget/Common/LdProgressLineBar.h"

#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Common/LdProgressBarPainter.h"

#include <QPainter>

namespace {
const int kDesignFontPx = 14;
} // namespace

LdProgressLineBar::LdProgressLineBar(bool rounded, QWidget* parent) : QWidget(parent), m_bRounded(rounded)
{
    // Cut to whole pixels: 14 × 1.25 = 17.5 gives 17.
    const int px = LdDpi::scaledLength(kDesignFontPx, LdUIManager::getInstance()->getDPIScale());
    LdFontManager::instance()->fontFamily(m_percentFont, LdFontManager::defaultFontFamily(), px);
    LdFontManager::instance()->fontFamily(m_textFont, LdFontManager::defaultFontFamily(), px);
}

LdProgressLineBar::~LdProgressLineBar() = default;

void LdProgressLineBar::setFontScale(float scale)
{
    const int px = LdDpi::scaledLength(kDesignFontPx, scale);
    LdFontManager::instance()->fontFamily(m_percentFont, LdFontManager::defaultFontFamily(), px);
    LdFontManager::instance()->fontFamily(m_textFont, LdFontManager::defaultFontFamily(), px);
    update();
}

void LdProgressLineBar::setValue(float percent, const QString& text)
{
    // Clamped before the comparison, so that 120 after 100 with the same text counts as no change.
    const double value = LdProgressBarPainter::clampPercent(double(percent));
    if (value == m_dValue && text == m_strText)
        return;
    m_dValue = value;
    m_strText = text;
    // Painted with the next frame, once however many values came before it.
    update();
}

void LdProgressLineBar::setBackgroundColor(const QColor& color)
{
    m_trackColor = color;
    update();
}

void LdProgressLineBar::setProgressColor(const QColor& color)
{
    m_fillColor = color;
    update();
}

void LdProgressLineBar::setTextColor(const QColor& color)
{
    m_textColor = color;
    update();
}

void LdProgressLineBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    LdProgressBarPainter::Look look;
    look.rounded = m_bRounded;
    look.fill = m_fillColor;
    look.track = m_trackColor;
    // look.fillText stays invalid, so the painter writes both texts in this one colour over the
    // whole bar.
    look.text = m_textColor;
    look.percentFont = m_percentFont;
    look.textFont = m_textFont;
    LdProgressBarPainter::paint(painter, rect(), look, m_dValue, m_strText);
}
