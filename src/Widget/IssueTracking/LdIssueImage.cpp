/*
 * Shows one clickable feed icon, from loading its picture to opening its page. The constructor
 * copies the record's fields, builds the tip and the label, then asks the picture loader for the
 * icon, which arrives through a callback that fills the label. The hover and press flags choose
 * the background drawn behind it. A scale change sizes the icon anew, replaces the tip and
 * requests the picture again.
 */
#include "Widget/IssueTracking/LdIssueImage.h"

#include "Common/LdLog.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "Update/LdPictureLoader.h"
#include "Update/Model/LdIssueModel.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdUrlOpener.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/IssueTracking/LdIssueCellWidget.h"
#include "Widget/IssueTracking/LdIssueSetting.h"

#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace {
constexpr auto kTruncate = LdDpiMetrics::SizeRounding::Truncate;

QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}
} // namespace

LdIssueImage::LdIssueImage(const LdIssueModel* record, LdIssueSetting* bar) : LdFeedIcon(bar)
{
    if (record) {
        m_bHasRecord = true;
        m_strIconPath = record->iconFilePath();
        m_strJumpUrl = record->jumpUrl();
        m_strTip = record->tip();
        m_strName = record->name();
    }
    // A background that fails to load is only logged: paintEvent skips a null pixmap and the icon
    // works without it.
    if (!m_hoverBg.load(QStringLiteral(":/ld/issuetracking/item_hover_bg.png")))
        LD_LOGI("load item_hover_bg failed");
    if (!m_pushedBg.load(QStringLiteral(":/ld/issuetracking/item_pushed_bg.png")))
        LD_LOGI("load item_pushed_bg failed");
    setUpUI();
}

LdIssueImage::~LdIssueImage() = default;

void LdIssueImage::setUpUI()
{
    const QSize iconSize = LdDpiMetrics::scaleSize(kBaseIconSize, kBaseIconSize, m_fScale, kTruncate);
    setFixedSize(LdDpiMetrics::scaleSize(kBaseSize, kBaseSize, m_fScale, kTruncate));
    makePopup();
    m_pIconLabel = addPictureLabel("issueIconLabel", iconSize, m_icon);
    // Last, because the loader's callback writes into m_pIconLabel, which has to exist by then.
    requestIcon();
}

void LdIssueImage::requestIcon()
{
    if (m_strIconPath.isEmpty())
        return;
    // A server picture: decoded on the loader's worker at the size shown, never here.
    const QSize box = LdDpiMetrics::scaleSize(kBaseIconSize, kBaseIconSize, m_fScale, kTruncate);
    LdPictureLoader::instance()->load(m_strIconPath, box, this, [this](const QImage& picture) {
        // A failed load leaves the former picture in place, or none at the first load.
        if (picture.isNull())
            return;
        m_icon = QPixmap::fromImage(picture);
        m_pIconLabel->setPixmap(m_icon);
        update();
    });
}

void LdIssueImage::makePopup()
{
    m_pPopup = new LdIssueCellWidget(m_strTip, this, m_fScale);
}

LdIssueCellWidget* LdIssueImage::tipCell() const
{
    // The cast relies on makePopup storing an LdIssueCellWidget in m_pPopup; another type there
    // would need a change here too. Null stays null.
    return static_cast<LdIssueCellWidget*>(m_pPopup);
}

void LdIssueImage::setDPIScale(float scale)
{
    // Stored before anything else, since the sizes and the picture request below read m_fScale.
    m_fScale = LdDpi::clampScale(scale);
    setFixedSize(LdDpiMetrics::scaleSize(kBaseSize, kBaseSize, m_fScale, kTruncate));
    m_pIconLabel->setFixedSize(LdDpiMetrics::scaleSize(kBaseIconSize, kBaseIconSize, m_fScale, kTruncate));
    remakePopup();
    // Sharp at the new size.
    requestIcon();
    update();
}

void LdIssueImage::checkHideTip()
{
    const QPoint cursor = QCursor::pos();
    // Without a pop-up only the icon's own rectangle counts.
    if (!(m_pPopup && screenRect(m_pPopup).contains(cursor)) && !screenRect(this).contains(cursor)) {
        hidePopup();
        m_bHover = false;
    }
    update();
}

void LdIssueImage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_bPressed = true;
        update();
    }
    QWidget::mousePressEvent(event);
}

void LdIssueImage::mouseReleaseEvent(QMouseEvent* event)
{
    // Released anywhere, the press still counts: the page opens after a drag away too.
    if (event->button() == Qt::LeftButton && m_bPressed) {
        // An icon built without a record shows the press but has no page to open.
        if (m_bHasRecord)
            openPage();
        m_bPressed = false;
        update();
    }
    QWidget::mouseReleaseEvent(event);
}

void LdIssueImage::openPage()
{
    const QUrl url(m_strJumpUrl, QUrl::TolerantMode);
    // Only web pages: a server-given "file:" address or a bare path opens nothing.
    if (!LdUrlOpener::isWebUrl(url)) {
        // The byte array from logText lives until the end of this statement, so its constData
        // stays valid for the whole log call.
        LD_LOGI("url unvalid:%s", logText(m_strJumpUrl).constData());
        return;
    }
    // The click is recorded only after the address has passed the check, so a refused one reports
    // nothing.
    auto* data = new LdTrackEventData(kToolClickEvent, QStringLiteral("tool_click"));
    data->addProperty(QStringLiteral("tool_url"), m_strJumpUrl);
    data->addProperty(QStringLiteral("tool_name"), m_strName);
    LdTrackReportThread::instance()->pushReportTrackData(data);
    LdUrlOpener::openWebUrl(url);
}

void LdIssueImage::paintEvent(QPaintEvent* event)
{
    // No background is drawn until there is an icon, so an empty place does not light up under the
    // cursor. Pressed wins over hover.
    if (!m_icon.isNull()) {
        QPainter painter(this);
        const QPixmap* background = nullptr;
        if (m_bPressed && !m_pushedBg.isNull())
            background = &m_pushedBg;
        else if (m_bHover && !m_hoverBg.isNull())
            background = &m_hoverBg;
        // Centred at the pixmap's own size: a background 48 wide on an icon 54 wide starts at x =
        // (54 - 48) / 2 = 3. A larger one gets a negative start and is cut evenly at the edges.
        if (background)
            painter.drawPixmap((width() - background->width()) / 2, (height() - background->height()) / 2,
                               *background);
    }
    QWidget::paintEvent(event);
}
