/*
 * Shows a clickable line of text whose width follows the text within limits. Construction fixes
 * the scale, prepares the font and lays out text, arrow and end gap; fitText() then picks the
 * shown text and the widget's size, and runs again after a scale change. The full text stays in
 * m_strText, so each fit starts from it and not from an already shortened one. A left press checks
 * the address, queues a click report and opens the page, and painting stretches a single
 * background picture over whatever size resulted.
 */
#include "Widget/SocialMedia/LdSocialLabel.h"

#include "Common/LdLog.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdUrlOpener.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/SocialMedia/LdCircleImage.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <algorithm>

namespace {
constexpr auto kNearest = LdDpiMetrics::SizeRounding::Round;

QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}
} // namespace

LdSocialLabel::LdSocialLabel(const QString& text, const QString& url, const QString& name, QWidget* parent,
                             float scale)
    : QWidget(parent), m_strText(text), m_strUrl(url), m_strName(name)
{
    m_background.load(QStringLiteral(":/ld/social/tips_bg.png"));
    // A negative scale means the application's current one. It must be known before setUpUI(),
    // which derives the font and fixed sizes from it.
    m_fScale = LdDpi::clampScale(scale < 0.0f ? LdUIManager::getInstance()->getDPIScale() : scale);
    setUpUI();
}

void LdSocialLabel::setUpUI()
{
    setObjectName("socialJumpLabel");
    // m_font has to be ready before the text label takes it and fitText() measures with it.
    LdFontManager::instance()->fontFamily(
        m_font, LdFontManager::defaultFontFamily(),
        LdDpiMetrics::scaleLength(kBaseFontPixelSize, kBaseFontPixelSize, m_fScale));

    m_pLayout = new QHBoxLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->setSpacing(0);
    m_pTextLabel = new QLabel();
    m_pTextLabel->setObjectName("socialJumpText");
    // Server text: never read as rich text.
    m_pTextLabel->setTextFormat(Qt::PlainText);
    m_pTextLabel->setFont(m_font);
    // The style sheet makes the text bold while m_font itself is not, which is why fitText()
    // measures with a bold copy.
    m_pTextLabel->setStyleSheet(QStringLiteral("QLabel{color:white;font-weight:bold}"));

    m_pArrowLabel = new QLabel();
    m_pArrowLabel->setObjectName("socialJumpArrow");
    m_pArrowLabel->setScaledContents(true);
    m_pArrowLabel->setStyleSheet(QStringLiteral("QLabel{background-color:rgba(0,0,0,2)}"));
    m_pArrowLabel->setPixmap(QPixmap(QStringLiteral(":/ld/social/right_arrow.png")));
    m_pArrowLabel->setFixedSize(LdDpiMetrics::scaleSize(kBaseArrowSize, kBaseArrowSize, m_fScale, kNearest));

    m_pEndSpacer = new QWidget();
    m_pEndSpacer->setFixedSize(LdDpiMetrics::scaleLength(kBaseEndSpacerWidth, kBaseEndSpacerWidth, m_fScale),
                               1);

    // The stretches on both sides centre the text in the space left of the arrow.
    m_pLayout->addStretch();
    m_pLayout->addWidget(m_pTextLabel);
    m_pLayout->addStretch();
    m_pLayout->addWidget(m_pArrowLabel);
    m_pLayout->addWidget(m_pEndSpacer);
    // Comes last, as it needs the text label.
    fitText();
}

void LdSocialLabel::fitText()
{
    // Measuring with the regular weight would give too small a width, and the bold text could be
    // clipped.
    QFont bold = m_font;
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int textWidth = metrics.horizontalAdvance(m_strText);
    const int room = int(kBaseTextWidth * m_fScale);
    const int maxRoom = int(kBaseMaxTextWidth * m_fScale);
    // The tool tip is cleared in the other branch because a text cut at one scale may fit at the
    // next.
    if (textWidth > maxRoom) {
        m_pTextLabel->setToolTip(m_strText);
        m_pTextLabel->setText(metrics.elidedText(m_strText, Qt::ElideRight, maxRoom));
    } else {
        m_pTextLabel->setToolTip(QString());
        m_pTextLabel->setText(m_strText);
    }
    // The picture stretches: a text that needs more room than the base gets a wider link.
    QSize size = LdDpiMetrics::scaleSize(kBaseSize, kBaseSize, m_fScale, kNearest);
    // At scale 1, a text 80 wide needs nothing extra and the link stays 152; one 150 wide adds 52
    // for 204; one 250 wide is cut to 200 and adds 102 for 254.
    const int needed = std::min(textWidth, maxRoom) - room;
    if (needed > 0)
        size.rwidth() += needed;
    setFixedSize(size);
}

void LdSocialLabel::setDPIScale(float scale)
{
    m_fScale = LdDpi::clampScale(scale);
    m_pArrowLabel->setFixedSize(LdDpiMetrics::scaleSize(kBaseArrowSize, kBaseArrowSize, m_fScale, kNearest));
    m_pEndSpacer->setFixedSize(LdDpiMetrics::scaleLength(kBaseEndSpacerWidth, kBaseEndSpacerWidth, m_fScale),
                               1);
    // Changes the pixel size alone, so the family chosen in setUpUI() is kept. fitText() must
    // follow, since text widths change with the font.
    m_font.setPixelSize(LdDpiMetrics::scaleLength(kBaseFontPixelSize, kBaseFontPixelSize, m_fScale));
    m_pTextLabel->setFont(m_font);
    fitText();
}

void LdSocialLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QUrl url(m_strUrl, QUrl::TolerantMode);
        if (LdUrlOpener::isWebUrl(url)) {
            // Uses the button's event number and property name, so a press on this link is
            // reported in the same form as one on a link mode button.
            auto* data = new LdTrackEventData(LdCircleImage::kMediaClickEvent, QStringLiteral("media_click"));
            data->addProperty(QStringLiteral("media"), m_strName);
            LdTrackReportThread::instance()->pushReportTrackData(data);
            LdUrlOpener::openWebUrl(url);
        } else {
            LD_LOGI("url unvalid:%s", logText(m_strUrl).constData());
        }
    }
    QWidget::mousePressEvent(event);
}

void LdSocialLabel::paintEvent(QPaintEvent* event)
{
    if (m_background.isNull()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // Fills the whole widget without keeping the picture's proportions, so a widened link is
    // covered to its edges.
    painter.drawPixmap(rect(), m_background);
}
