/*
 * Draws a tab as a caption held by a layout, plus a glow and an underline that the layout does not
 * know and placeMarks() positions by hand. Selection has no field of its own: it is the shown or
 * hidden state of those two marks, set by setSelected() or by a mouse release. The index given to
 * setText() is stored and sent back with clicked().
 */
#include "Widget/Home/LdNewItemHeaderButton.h"

#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/Base/LdDpiMetrics.h"

#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QVBoxLayout>

LdNewItemHeaderButton::LdNewItemHeaderButton(QWidget* parent) : QWidget(parent)
{
    setObjectName("LdNewItemHeaderButton");
    setCursor(Qt::PointingHandCursor);

    m_pLayout = new QVBoxLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);

    m_pCaption = new QLabel();
    m_pCaption->setObjectName("newsTabCaption");
    // Feed text: never read as rich text.
    m_pCaption->setTextFormat(Qt::PlainText);
    QPalette palette = m_pCaption->palette();
    palette.setColor(QPalette::All, QPalette::WindowText, Qt::white);
    m_pCaption->setPalette(palette);
    m_pCaption->setAlignment(Qt::AlignCenter);
    m_pLayout->addWidget(m_pCaption, 0, Qt::AlignCenter);

    m_pHighlight = new QLabel(this);
    m_pHighlight->setObjectName("newsTabHighlight");
    m_pHighlight->setScaledContents(true);
    const QPixmap light(QStringLiteral(":/ld/home/bg_light.png"));
    if (!light.isNull())
        m_pHighlight->setPixmap(light);
    m_pHighlight->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_pUnderline = new QWidget(this);
    m_pUnderline->setObjectName("newsTabUnderline");
    m_pUnderline->setAttribute(Qt::WA_StyledBackground);
    m_pUnderline->setStyleSheet(QStringLiteral("background-color:rgba(255,255,255,255)"));
    m_pUnderline->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Needs the three children above: it sizes the caption and, through placeMarks(), moves both
    // marks.
    setScale(LdUIManager::getInstance()->getDPIScale());
    // The glow covers the whole button until the first layout places it.
    m_pHighlight->setGeometry(rect());
}

void LdNewItemHeaderButton::setText(const QString& text, int index)
{
    m_nIndex = index;
    m_pCaption->setText(text);
}

void LdNewItemHeaderButton::setSelected(bool selected)
{
    m_pHighlight->setVisible(selected);
    m_pUnderline->setVisible(selected);
}

bool LdNewItemHeaderButton::isSelected() const
{
    // isHidden() tells the mark's own state; isVisible() would also be false whenever a parent is
    // not shown.
    return !m_pHighlight->isHidden() && !m_pUnderline->isHidden();
}

void LdNewItemHeaderButton::setScale(float scale)
{
    using Rounding = LdDpiMetrics::SizeRounding;
    // The button's size is set before placeMarks() runs, because the marks are computed from
    // width() and height().
    setFixedSize(LdDpiMetrics::scaleSize(kBaseSize, kBaseSize, scale, Rounding::Truncate));
    m_pCaption->setFixedHeight(LdDpiMetrics::scaleLength(kBaseCaptionHeight, kBaseCaptionHeight, scale));
    QFont font = m_pCaption->font();
    LdFontManager::instance()->fontFamily(
        font, LdFontManager::defaultFontFamily(),
        LdDpiMetrics::scaleLength(kBaseFontPixelSize, kBaseFontPixelSize, scale));
    m_pCaption->setFont(font);
    placeMarks();
}

void LdNewItemHeaderButton::placeMarks()
{
    // The marks keep their pixel sizes at every scale; only their position and the glow's height
    // follow the button. At 116 x 48, left is (116 - 40) / 2 = 38, the glow fills y 24 to 48 and
    // the underline starts at y 46.
    const int left = (width() - kMarkWidth) / 2;
    m_pHighlight->setGeometry(left, height() / 2, kMarkWidth, height() / 2);
    m_pUnderline->setGeometry(left, height() - kUnderlineHeight, kMarkWidth, kUnderlineHeight);
}

void LdNewItemHeaderButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The marks are shown before clicked() goes out, so a receiver already sees this tab as
    // selected. Other tabs are not touched here.
    m_pHighlight->show();
    m_pUnderline->show();
    emit clicked(m_nIndex);
    QWidget::mouseReleaseEvent(event);
}

void LdNewItemHeaderButton::paintEvent(QPaintEvent* event)
{
    placeMarks();
    QWidget::paintEvent(event);
}

void LdNewItemHeaderButton::resizeEvent(QResizeEvent* event)
{
    placeMarks();
    QWidget::resizeEvent(event);
}
