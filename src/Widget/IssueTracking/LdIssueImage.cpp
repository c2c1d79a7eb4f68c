#include "Widget/IssueTracking/LdIssueImage.h"

#include "Common/LdLog.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "Update/Model/LdIssueModel.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdUrlOpener.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/Home/LdUIManager.h"
#include "Widget/IssueTracking/LdIssueCellWidget.h"
#include "Widget/IssueTracking/LdIssueSetting.h"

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

LdIssueImage::LdIssueImage(const LdIssueModel* record, LdIssueSetting* bar) : QWidget(bar), m_pBar(bar)
{
    if (record) {
        m_bHasRecord = true;
        m_strIconPath = record->iconFilePath();
        m_strJumpUrl = record->jumpUrl();
        m_strTip = record->tip();
        m_strName = record->name();
    }
    if (!m_strIconPath.isEmpty())
        m_icon.load(m_strIconPath);
    if (!m_hoverBg.load(QStringLiteral(":/ld/issuetracking/item_hover_bg.png")))
        LD_LOGI("load item_hover_bg failed");
    if (!m_pushedBg.load(QStringLiteral(":/ld/issuetracking/item_pushed_bg.png")))
        LD_LOGI("load item_pushed_bg failed");
    m_fScale = LdDpi::clampScale(LdUIManager::getInstance()->getDPIScale());
    setUpUI();
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

LdIssueImage::~LdIssueImage() = default;

void LdIssueImage::setUpUI()
{
    const QSize iconSize = LdDpiMetrics::scaleSize(kBaseIconSize, kBaseIconSize, m_fScale, kTruncate);
    setFixedSize(LdDpiMetrics::scaleSize(kBaseSize, kBaseSize, m_fScale, kTruncate));
    makeTipCell();
    m_pLayout = new QVBoxLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pIconLabel = new QLabel();
    m_pIconLabel->setObjectName("issueIconLabel");
    m_pIconLabel->setFixedSize(iconSize);
    m_pIconLabel->setScaledContents(true);
    m_pIconLabel->setPixmap(m_icon);
    m_pLayout->addWidget(m_pIconLabel, 0, Qt::AlignCenter);
}

void LdIssueImage::makeTipCell()
{
    m_pCell = new LdIssueCellWidget(m_strTip, this, m_fScale);
}

void LdIssueImage::setDPIScale(float scale)
{
    m_fScale = LdDpi::clampScale(scale);
    setFixedSize(LdDpiMetrics::scaleSize(kBaseSize, kBaseSize, m_fScale, kTruncate));
    m_pIconLabel->setFixedSize(LdDpiMetrics::scaleSize(kBaseIconSize, kBaseIconSize, m_fScale, kTruncate));
    const bool shown = m_pCell && m_pCell->isVisible();
    delete m_pCell;
    m_pCell = nullptr;
    makeTipCell();
    if (shown)
        m_bHover = false;
    update();
}

QRect LdIssueImage::screenRect(const QWidget* widget) const
{
    return widget ? QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()) : QRect();
}

void LdIssueImage::enterEvent(QEvent* event)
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

void LdIssueImage::leaveEvent(QEvent* event)
{
    // The cursor may go from the icon down onto its tip without closing it.
    if (!m_pCell || !screenRect(m_pCell).contains(QCursor::pos())) {
        hideTip();
        m_bHover = false;
        update();
    }
    QWidget::leaveEvent(event);
}

void LdIssueImage::setHover(bool hover)
{
    m_bHover = hover;
    if (!hover)
        hideTip();
    update();
}

void LdIssueImage::checkHideTip()
{
    const QPoint cursor = QCursor::pos();
    if (!(m_pCell && screenRect(m_pCell).contains(cursor)) && !screenRect(this).contains(cursor)) {
        hideTip();
        m_bHover = false;
    }
    update();
}

void LdIssueImage::hideTip()
{
    if (m_pCell && m_pCell->isVisible())
        m_pCell->hide();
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
        LD_LOGI("url unvalid:%s", logText(m_strJumpUrl).constData());
        return;
    }
    auto* data = new LdTrackEventData(kToolClickEvent, QStringLiteral("tool_click"));
    data->addProperty(QStringLiteral("tool_url"), m_strJumpUrl);
    data->addProperty(QStringLiteral("tool_name"), m_strName);
    LdTrackReportThread::instance()->pushReportTrackData(data);
    LdUrlOpener::openWebUrl(url);
}

void LdIssueImage::paintEvent(QPaintEvent* event)
{
    if (!m_icon.isNull()) {
        QPainter painter(this);
        const QPixmap* background = nullptr;
        if (m_bPressed && !m_pushedBg.isNull())
            background = &m_pushedBg;
        else if (m_bHover && !m_hoverBg.isNull())
            background = &m_hoverBg;
        if (background)
            painter.drawPixmap((width() - background->width()) / 2, (height() - background->height()) / 2,
                               *background);
    }
    QWidget::paintEvent(event);
}
