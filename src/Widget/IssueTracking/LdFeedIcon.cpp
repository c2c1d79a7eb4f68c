#include "Widget/IssueTracking/LdFeedIcon.h"

#include "UiState/LdUIManager.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/IssueTracking/LdFeedBar.h"

#include <QCursor>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

LdFeedIcon::LdFeedIcon(LdFeedBar* bar) : QWidget(bar), m_pBar(bar)
{
    m_fScale = LdDpi::clampScale(LdUIManager::getInstance()->getDPIScale());
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

LdFeedIcon::~LdFeedIcon() = default;

QLabel* LdFeedIcon::addPictureLabel(const char* objectName, const QSize& size, const QPixmap& picture)
{
    m_pLayout = new QVBoxLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel();
    label->setObjectName(objectName);
    label->setFixedSize(size);
    label->setScaledContents(true);
    label->setPixmap(picture);
    m_pLayout->addWidget(label, 0, Qt::AlignCenter);
    return label;
}

void LdFeedIcon::remakePopup()
{
    const bool shown = m_pPopup && m_pPopup->isVisible();
    delete m_pPopup;
    m_pPopup = nullptr;
    makePopup();
    if (shown)
        m_bHover = false;
}

QRect LdFeedIcon::screenRect(const QWidget* widget) const
{
    return globalRect(widget);
}

void LdFeedIcon::enterEvent(QEvent* event)
{
    if (m_pPopup && m_pPopup->isHidden())
        m_pPopup->show();
    m_bHover = true;
    if (m_pBar)
        m_pBar->clearOtherHover(this);
    if (m_pPopup) {
        // Right under the icon as the screen shows it: shrunk with the main window on a small
        // screen, the icon is shorter than its own height, and a gap would close the pop-up.
        const QRect icon = screenRect(this);
        m_pPopup->move(icon.left() + icon.width() / 2 - m_pPopup->width() / 2, icon.top() + icon.height());
    }
    update();
    QWidget::enterEvent(event);
}

void LdFeedIcon::leaveEvent(QEvent* event)
{
    // The cursor may go from the icon down onto its pop-up without closing it.
    if (!m_pPopup || !screenRect(m_pPopup).contains(QCursor::pos())) {
        hidePopup();
        m_bHover = false;
        update();
    }
    QWidget::leaveEvent(event);
}

void LdFeedIcon::setHover(bool hover)
{
    m_bHover = hover;
    if (!hover)
        hidePopup();
    update();
}

void LdFeedIcon::hidePopup()
{
    if (m_pPopup && m_pPopup->isVisible())
        m_pPopup->hide();
}
