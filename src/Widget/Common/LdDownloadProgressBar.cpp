/*
 * A progress bar widget that stores its value, text, colours and font, and leaves the drawing to
 * LdProgressBarPainter. The setters store and ask for a repaint; paintEvent gathers the current
 * members into a Look, so nothing drawn is kept between frames. Size and font follow the scale
 * through m_dpi.
 */
#include "Widget/Common/LdDownloadProgressBar.h"

#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/Common/LdProgressBarPainter.h"

#include <QPainter>

namespace {
const QSize kDesignSize(362, 40);
const int kDesignFontPx = 14;
} // namespace

LdDownloadProgressBar::LdDownloadProgressBar(bool rounded, QWidget* parent)
    : QWidget(parent), m_bRounded(rounded)
{
    m_dpi.fixedSize(this, kDesignSize);
    m_dpi.length(kDesignFontPx, [this](int px) {
        // Changing m_font causes no repaint by itself, so update() has to follow.
        LdFontManager::instance()->fontFamily(m_font, LdFontManager::defaultFontFamily(), px);
        update();
    });
    // Registering sets nothing yet; this first run gives the widget its size and m_font its family
    // and pixel size.
    m_dpi.apply(LdUIManager::getInstance()->getDPIScale());
}

LdDownloadProgressBar::~LdDownloadProgressBar() = default;

void LdDownloadProgressBar::setDPIScale(float scale)
{
    m_dpi.apply(scale);
}

void LdDownloadProgressBar::setValue(float percent, const QString& text)
{
    // Clamped before the comparison, so different inputs that clamp to the same value, with the
    // same text, cause no repaint.
    const double value = LdProgressBarPainter::clampPercent(double(percent));
    if (value == m_dValue && text == m_strText)
        return;
    m_dValue = value;
    m_strText = text;
    // Painted with the next frame, once however many values came before it.
    update();
}

void LdDownloadProgressBar::setBackgroundColor(const QColor& color)
{
    m_trackColor = color;
    update();
}

void LdDownloadProgressBar::setProgressColor(const QColor& color)
{
    m_fillColor = color;
    update();
}

void LdDownloadProgressBar::setTextColor(const QColor& color)
{
    m_textColor = color;
    update();
}

void LdDownloadProgressBar::setFillTextColor(const QColor& color)
{
    m_fillTextColor = color;
    update();
}

void LdDownloadProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    LdProgressBarPainter::Look look;
    look.rounded = m_bRounded;
    look.fill = m_fillColor;
    look.track = m_trackColor;
    look.text = m_textColor;
    look.fillText = m_fillTextColor;
    look.percentFont = m_font;
    look.textFont = m_font;
    LdProgressBarPainter::paint(painter, rect(), look, m_dValue, m_strText);
}
