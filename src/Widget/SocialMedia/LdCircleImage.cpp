#include "Widget/SocialMedia/LdCircleImage.h"

#include "Common/LdLog.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "Update/Model/LdSocialModel.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdUrlOpener.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/Home/LdUIManager.h"
#include "Widget/SocialMedia/LdSocialCellWidget.h"
#include "Widget/SocialMedia/LdSocialMedia.h"

#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr auto kTruncate = LdDpiMetrics::SizeRounding::Truncate;

QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}
} // namespace

LdCircleImage::LdCircleImage(const LdSocialModel* record, LdSocialMedia* bar) : QWidget(bar), m_pBar(bar)
{
    if (record) {
        m_bHasRecord = true;
        m_entry = LdSocialEntry::fromRecord(*record);
        m_strImagePath = m_entry.buttonFilePath;
    }
    if (!m_strImagePath.isEmpty())
        m_image.load(m_strImagePath);
    m_fScale = LdDpi::clampScale(LdUIManager::getInstance()->getDPIScale());
    setUpUI();
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

LdCircleImage::~LdCircleImage() = default;

void LdCircleImage::loadBackgrounds()
{
    m_size = LdDpiMetrics::scaleSize(kBaseSize, kBaseSize, m_fScale, kTruncate);
    m_imageSize = LdDpiMetrics::scaleSize(kBaseImageSize, kBaseImageSize, m_fScale, kTruncate);
    m_backgroundSize = LdDpiMetrics::scaleSize(kBaseBackgroundSize, kBaseBackgroundSize, m_fScale, kTruncate);
    // Loaded again for each scale: a picture scaled up twice would blur.
    if (m_selectedBg.load(QStringLiteral(":/ld/social/social_item_sel_bg.png")))
        m_selectedBg = m_selectedBg.scaled(m_size, Qt::KeepAspectRatio, Qt::FastTransformation);
    if (m_normalBg.load(QStringLiteral(":/ld/social/social_item_normal_bg.png")))
        m_normalBg = m_normalBg.scaled(m_backgroundSize, Qt::KeepAspectRatio, Qt::FastTransformation);
}

void LdCircleImage::setUpUI()
{
    loadBackgrounds();
    setFixedSize(m_size);
    m_bLinkMode = !m_entry.isQrMode();
    makeCell();
    m_pLayout = new QVBoxLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pImageLabel = new QLabel();
    m_pImageLabel->setObjectName("socialImageLabel");
    m_pImageLabel->setFixedSize(m_imageSize);
    m_pImageLabel->setScaledContents(true);
    m_pImageLabel->setPixmap(m_image);
    m_pLayout->addWidget(m_pImageLabel, 0, Qt::AlignCenter);
}

void LdCircleImage::makeCell()
{
    m_pCell = new LdSocialCellWidget(m_bHasRecord ? &m_entry : nullptr, m_bLinkMode, this, m_fScale);
    if (m_bLinkMode)
        m_pCell->setMinimumWidth(int(kLinkCellWidth * m_fScale));
    else
        m_pCell->setFixedWidth(int(kQrCellWidth * m_fScale));
    m_pCell->fitSize();
    m_pCell->hide();
}

void LdCircleImage::setDPIScale(float scale)
{
    m_fScale = LdDpi::clampScale(scale);
    loadBackgrounds();
    setFixedSize(m_size);
    m_pImageLabel->setFixedSize(m_imageSize);
    const bool shown = m_pCell && m_pCell->isVisible();
    delete m_pCell;
    m_pCell = nullptr;
    makeCell();
    m_pCell->setDPIScale(m_fScale);
    if (shown)
        m_bHover = false;
    update();
}

QRect LdCircleImage::screenRect(const QWidget* widget) const
{
    return widget ? QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()) : QRect();
}

void LdCircleImage::enterEvent(QEvent* event)
{
    if (m_pCell && m_pCell->isHidden())
        m_pCell->show();
    m_bHover = true;
    if (m_pBar)
        m_pBar->clearOtherHover(this);
    if (m_pCell) {
        const QPoint at = mapToGlobal(QPoint(0, 0));
        m_pCell->move(at.x() - m_pCell->width() / 2 + width() / 2, at.y() + height());
    }
    update();
    QWidget::enterEvent(event);
}

void LdCircleImage::leaveEvent(QEvent* event)
{
    // The cursor may go from the button down onto its pop-up without closing it.
    if (!m_pCell || !screenRect(m_pCell).contains(QCursor::pos())) {
        hideCell();
        m_bHover = false;
        update();
    }
    QWidget::leaveEvent(event);
}

void LdCircleImage::setHover(bool hover)
{
    m_bHover = hover;
    if (!hover)
        hideCell();
    update();
}

void LdCircleImage::hideCell()
{
    if (m_pCell && m_pCell->isVisible())
        m_pCell->hide();
}

void LdCircleImage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_bLinkMode && m_bHasRecord) {
        const QUrl url(m_entry.jumpUrl, QUrl::TolerantMode);
        // Only web pages: a server-given "file:" address or a bare path opens nothing.
        if (LdUrlOpener::isWebUrl(url)) {
            auto* data = new LdTrackEventData(kMediaClickEvent, QStringLiteral("media_click"));
            data->addProperty(QStringLiteral("media"), m_entry.name);
            LdTrackReportThread::instance()->pushReportTrackData(data);
            LdUrlOpener::openWebUrl(url);
        } else {
            LD_LOGI("url unvalid:%s", logText(m_entry.jumpUrl).constData());
        }
    }
    QWidget::mousePressEvent(event);
}

void LdCircleImage::paintEvent(QPaintEvent* event)
{
    if (!m_image.isNull()) {
        QPainter painter(this);
        if (m_bHover && !m_selectedBg.isNull()) {
            painter.drawPixmap(0, 0, m_selectedBg);
        } else if (!m_normalBg.isNull()) {
            painter.setOpacity(0.5);
            painter.drawPixmap((width() - m_normalBg.width()) / 2, (height() - m_normalBg.height()) / 2,
                               m_normalBg);
        }
    }
    QWidget::paintEvent(event);
}
