/*
 * Draws a social bar button in two layers and wires it to its pop-up and to click reports. The
 * widget paints the background itself, while a child label holds the picture, whose paint event is
 * intercepted to give it a round shape. Construction copies the record, computes the scaled sizes,
 * fixes the mode, builds the pop-up and then asks for the picture, which arrives later through a
 * callback. A new scale runs through the same steps again, because sizes, pictures and pop-up all
 * derive from m_fScale.
 */
#include "Widget/SocialMedia/LdCircleImage.h"

#include "Common/LdLog.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "Update/LdPictureLoader.h"
#include "Update/Model/LdSocialModel.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdUrlOpener.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/SocialMedia/LdSocialCellWidget.h"
#include "Widget/SocialMedia/LdSocialLabel.h"
#include "Widget/SocialMedia/LdSocialMedia.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <algorithm>

namespace {
constexpr auto kTruncate = LdDpiMetrics::SizeRounding::Truncate;

// Returns a temporary: constData() on it is valid until the end of the logging statement, so don't
// keep that pointer.
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}
} // namespace

LdCircleImage::LdCircleImage(const LdSocialModel* record, LdSocialMedia* bar) : LdFeedIcon(bar)
{
    // With a null record m_entry stays empty, so isQrMode() is false and the button ends up in
    // link mode without a page.
    if (record) {
        m_bHasRecord = true;
        m_entry = LdSocialEntry::fromRecord(*record);
        m_strImagePath = m_entry.buttonFilePath;
    }
    setUpUI();
}

LdCircleImage::~LdCircleImage() = default;

void LdCircleImage::loadBackgrounds()
{
    // The sizes come first, since the pictures below are scaled to them and requestImage() asks
    // for m_imageSize.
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
    // Must be settled before makePopup(), which picks the pop-up's content and width rule from it.
    m_bLinkMode = !m_entry.isQrMode();
    makePopup();
    m_pImageLabel = addPictureLabel("socialImageLabel", m_imageSize, m_image);
    // The button is round: its picture is drawn clipped to the circle (see eventFilter).
    m_pImageLabel->installEventFilter(this);
    requestImage();
}

void LdCircleImage::requestImage()
{
    // Without a path m_image stays null, and paintEvent() then draws no background either.
    if (m_strImagePath.isEmpty())
        return;
    // A server picture: decoded on the loader's worker at the size shown, never here.
    LdPictureLoader::instance()->load(m_strImagePath, m_imageSize, this, [this](const QImage& picture) {
        // A failed load keeps the picture already shown, if there is one.
        if (picture.isNull())
            return;
        m_image = QPixmap::fromImage(picture);
        m_pImageLabel->setPixmap(m_image);
        update();
    });
}

void LdCircleImage::makePopup()
{
    auto* cell = new LdSocialCellWidget(m_bHasRecord ? &m_entry : nullptr, m_bLinkMode, this, m_fScale);
    // The hint may widen a link pop-up beyond its minimum, but a QR pop-up gets a fixed width so
    // that its caption wraps. Either width must be set before fitSize() measures the height.
    if (m_bLinkMode)
        cell->setMinimumWidth(int(kLinkCellWidth * m_fScale));
    else
        cell->setFixedWidth(qrCellWidth(cell));
    cell->fitSize();
    cell->hide();
    m_pPopup = cell;
}

int LdCircleImage::qrCellWidth(const LdSocialCellWidget* cell) const
{
    const int width = int(kQrCellWidth * m_fScale);
    // A jump link widened for its text keeps the panel's margins on both sides.
    const QWidget* link = cell->jumpLabel();
    // At scale 1 the margins are 172 - 152 = 20, so a link widened to 204 gives a pop-up of 224.
    // Rounding here matches the one LdSocialLabel uses for its own size.
    const int margins = int(kQrCellWidth * m_fScale) -
                        LdDpiMetrics::scaleSize(LdSocialLabel::kBaseSize, LdSocialLabel::kBaseSize, m_fScale,
                                                LdDpiMetrics::SizeRounding::Round)
                            .width();
    return link ? std::max(width, link->width() + margins) : width;
}

LdSocialCellWidget* LdCircleImage::cell() const
{
    return static_cast<LdSocialCellWidget*>(m_pPopup);
}

void LdCircleImage::setDPIScale(float scale)
{
    m_fScale = LdDpi::clampScale(scale);
    loadBackgrounds();
    setFixedSize(m_size);
    m_pImageLabel->setFixedSize(m_imageSize);
    // Sharp at the new size.
    requestImage();
    remakePopup();
    // cell() is read after remakePopup(), so the scale goes to the pop-up held by then.
    cell()->setDPIScale(m_fScale);
    update();
}

void LdCircleImage::mousePressEvent(QMouseEvent* event)
{
    // A button without record is in link mode too, hence the extra test. In QR mode the jump link
    // inside the pop-up opens the page instead.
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
        // If the selected picture failed to load, a hovered button falls back to the normal one.
        if (m_bHover && !m_selectedBg.isNull()) {
            painter.drawPixmap(0, 0, m_selectedBg);
        } else if (!m_normalBg.isNull()) {
            painter.setOpacity(0.5);
            // Centred by the picture's real size, which can be smaller than m_backgroundSize as
            // the aspect ratio is kept: 40x40 in a 54x60 button lands at (7, 10).
            painter.drawPixmap((width() - m_normalBg.width()) / 2, (height() - m_normalBg.height()) / 2,
                               m_normalBg);
        }
    }
    QWidget::paintEvent(event);
}

bool LdCircleImage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_pImageLabel || event->type() != QEvent::Paint)
        return LdFeedIcon::eventFilter(watched, event);
    const QPixmap picture = m_pImageLabel->pixmap(Qt::ReturnByValue);
    // Returning true stops QLabel from painting its square picture. After a scale change the old
    // picture may still be here, so it is stretched to the label until the new one arrives.
    if (picture.isNull())
        return true;
    // Filled through a brush: the circle's edge is antialiased, which a clip path is not.
    const QPixmap scaled =
        picture.size() == m_pImageLabel->size()
            ? picture
            : picture.scaled(m_pImageLabel->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter painter(m_pImageLabel);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A texture brush repeats its picture, so a smaller one would show as tiles; this is why it
    // must have the label's size.
    painter.setBrush(QBrush(scaled));
    painter.drawEllipse(QRectF(m_pImageLabel->rect()));
    return true;
}
