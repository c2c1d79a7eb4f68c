/*
 * Runs the launcher's frameless main window: it builds the content, fits it to the screen, shows
 * the animated background and carries out closing, tray, repair and self-update actions. The
 * content hangs under m_pBgLabel, which lies in the outer layout directly at scale 1.0 and above,
 * and inside an LdHomeScaledView below that, so code that maps positions must handle both. A later
 * scale change enters through adjustDPIChange, which refits the window before it passes the scale
 * to the parts and the open dialogs. A confirmed exit hides the window first and ends the event
 * loop after a delay.
 */
#include "Widget/Home/LdHomeWidget.h"

#include "App/LdAppManager.h"
#include "Common/LdLog.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "System/LdFontManager.h"
#include "System/LdlanguageManager.h"
#include "Thread/LdGameWorkerRegistry.h"
#include "UiState/LdUIManager.h"
#include "Update/LdAnimateBgManager.h"
#include "Update/LdUpdateManager.h"
#include "Utils/LdCommonUtil.h"
#include "Widget/AlertDlg/LdAlertDialog.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/AlertDlg/LdCommonAlertManager.h"
#include "Widget/AlertDlg/LdDiskAlert.h"
#include "Widget/Base/LdDesktopWindows.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/Base/LdStartupPictures.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Common/LdLogDialog.h"
#include "Widget/Home/LdDownHomeWidget.h"
#include "Widget/Home/LdExtentdWidget.h"
#include "Widget/Home/LdHomeBgAnimator.h"
#include "Widget/Home/LdHomeBgLabel.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeScaledView.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Setting/LdPlacardDialog.h"
#include "Widget/Setting/LdSettingDialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QSpacerItem>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {
QByteArray utf8(const QString& text)
{
    // Callers take constData() of the returned temporary inside the log call, so the bytes live
    // until that call ends.
    return text.toUtf8();
}

// Overrides the tray test in setupTray: negative asks the system, 0 means no tray, above 0 means
// there is one. It has to be set before the window is constructed, because the constructor runs
// setupTray.
int s_nTrayAvailable = -1;

void postEvent(LdTrackEventData* event)
{
    LdTrackReportThread::instance()->pushReportTrackData(event);
}

// Hidden in the tray the window is a tool window, which has no taskbar entry.
void setToolWindow(QWidget* window, bool tool)
{
    // The window type is a group of bits, so the old type is cleared as a whole before the new one
    // goes in. Other flags, such as the frameless hint, are kept.
    const Qt::WindowFlags others = window->windowFlags() & ~Qt::WindowType_Mask;
    const Qt::WindowFlags wanted = others | (tool ? Qt::Tool : Qt::Window);
    // Changing the flags of a shown window hides it, so a caller that wants the window seen must
    // call show() after this.
    if (window->windowFlags() != wanted)
        window->setWindowFlags(wanted);
}
} // namespace

LdHomeWidget::LdHomeWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName("LdHomeWidget");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // The opaque background picture covers the window whole, so it has no see-through part to
    // show: an opaque window looks the same, and the X server neither composites it on every
    // frame nor makes the first one wait while it sets that up. What the content leaves
    // uncovered (a pixel at an odd shrunk size) is painted here.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A second start finds the running launcher by this title on systems that look windows up.
    setWindowTitle(LdAppInfo::instance()->getGameName());
    // The application's icon when start-up has set it; made here otherwise.
    const QIcon applicationIcon = QGuiApplication::windowIcon();
    setWindowIcon(applicationIcon.isNull() ? LdDesktopWindows::applicationIcon() : applicationIcon);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

    LdTrackReportThread::instance()->pushReportTrackData(
        new LdTrackEventData(10038, QStringLiteral("starter_showUI_begin")));

    // Screens present now are watched here, and screens plugged in later through screenAdded.
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens)
        watchScreen(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, &LdHomeWidget::watchScreen);

    // The download home page, built here, sends the game index request from its constructor.
    setUpUI();
    setupTray();

    // Follows setUpUI because the animator it may create draws on the background label and the
    // logo widget made there.
    checkAnimationBgRes();
    LdUpdateManager* update = LdUpdateManager::instance();
    // Connected before the request goes out, so that no answer can come before there is a
    // receiver.
    connect(update, &LdUpdateManager::updateSelf, this, &LdHomeWidget::handleUpdateSelf);
    update->requestInstallerVersion(true);
    if (LdGameStartManager* games = LdGameStartManager::instance()) {
        // Every game exit reads the launcher's version index once more, without retry.
        connect(games, &LdGameStartManager::SignalGameExit, this,
                [] { LdUpdateManager::instance()->requestInstallerVersion(false); });
    } else {
        LD_LOGW("no game start manager: the version index is not read again after a game");
    }
    connect(LdAppManager::instance(), &LdAppManager::raiseRequested, this, &LdHomeWidget::restoreAndRaise);
    connect(LdGameRequestManager::instance(), &LdGameRequestManager::serversUnreachable, this,
            &LdHomeWidget::onServersUnreachable);

    LdTrackReportThread::instance()->pushReportTrackData(
        new LdTrackEventData(10039, QStringLiteral("starter_showUI_end")));
    // Registered last, when the window and its pages are built; the destructor takes the
    // registration back.
    LdUIManager::getInstance()->setMainWidget(this, this);
}

void LdHomeWidget::onServersUnreachable()
{
    LdCommonAlertManager::getInstance()->showNotifyDlg(tr("无法连接服务器"),
                                                       tr("稍后将自动重试"));
}

LdHomeWidget::~LdHomeWidget()
{
    // The game's check, move and download threads end before the window and its pages go: a
    // thread destroyed while it runs would end the process.
    LdGameWorkerRegistry::stopAll(kWorkerStopWaitMs);
    // Clears only this window's own registration; another window registered since then keeps its
    // place.
    if (LdUIManager::getInstance()->getMainWidget() == this)
        LdUIManager::getInstance()->setMainWidget(nullptr, nullptr);
    // The setting dialog is created without a parent, so Qt does not delete it along with the
    // window.
    delete m_pSettingDialog;
    // Shown through the view, the background label has no parent of ours.
    if (m_pScaledView) {
        // The label leaves the view before it is deleted, and its child widgets go with it.
        delete m_pScaledView->releaseContent();
        m_pBgLabel = nullptr;
    }
}

void LdHomeWidget::watchScreen(QScreen* screen)
{
    // The lambda keeps the screen so that initDPIChange knows which one signalled. The connection
    // ends when the screen or the window goes, so the kept pointer is not used after the screen is
    // deleted.
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this, screen] { initDPIChange(screen); });
}

void LdHomeWidget::setUpUI()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    // The primary screen is used here, while later changes go by the window's own screen. Without
    // a primary screen the area is empty and the DPI alone sets the size.
    const LdHomeSizeRule::Fit fit =
        LdHomeSizeRule::fit(logicalDpiX(), QRect(), primary ? primary->availableGeometry() : QRect());
    if (!primary) {
        LD_LOGI("primaryScreen is nullptr");
    } else if (fit.fitted) {
        const QRect area = primary->availableGeometry();
        LD_LOGI("screenWidth:%d, screenHeight:%d, scaleFactor:%f", area.width(), area.height(),
                double(fit.scale));
    }
    LD_LOGI("LdHomeWidget::setUpUI-->fDpiScale:%f,nDstWidgetWidth:%d,nDstWidgetHeight%d", double(fit.scale),
            fit.size.width(), fit.size.height());

    // Created without a parent; adding it to the outer layout further down makes it a child of the
    // window.
    m_pBgLabel = new LdHomeBgLabel();
    m_pBgLabel->setObjectName("m_pBgLabel");
    m_pBgLabel->setAttribute(Qt::WA_TranslucentBackground);
    m_pBgLabel->setWindowFlags(m_pBgLabel->windowFlags() | Qt::FramelessWindowHint);
    m_pBgLabel->setContentsMargins(0, 0, 0, 0);
    m_pBgLabel->setScaledContents(true);
    m_pBgLabel->setPixmap(LdStartupPictures::take(QStringLiteral(":/ld/backgroud/home.png")));

    m_pBgLayout = new QVBoxLayout(m_pBgLabel);
    m_pBgLayout->setContentsMargins(0, 0, 0, 0);
    m_pBgLayout->setSpacing(0);

    m_pTopBar = new LdHomeTopBar();
    m_pTopBar->setIconAndTitle(QStringLiteral(":/ld/home/icon.png"),
                               LdAppInfo::instance()->getGameDisplayName());
    m_pBgLayout->addWidget(m_pTopBar, 0, Qt::AlignTop);
    // Kept as a member because applyFit changes its height with each scale, as it does with the
    // width of the right spacer.
    m_pTopSpacer = new QSpacerItem(0, m_nTopSpace, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_pBgLayout->addItem(m_pTopSpacer);

    connect(m_pTopBar, &LdHomeTopBar::closeWindow, this, &LdHomeWidget::onCloseWindow);
    connect(m_pTopBar, &LdHomeTopBar::minimizeWindow, this, &QWidget::showMinimized);
    connect(m_pTopBar, &LdHomeTopBar::openSettingView, this, &LdHomeWidget::onOpenSettingView);
    connect(m_pTopBar, &LdHomeTopBar::repairTool, this, &LdHomeWidget::onRepairClicked);
    connect(LdGameFileManager::instance(), &LdGameFileManager::checkGameFinished, this, [this] {
        LD_LOGI("resume repairBtn");
        if (m_pTopBar)
            m_pTopBar->setRepairBtnEnabled(true);
    });

    m_pContentRow = new QHBoxLayout();
    m_pContentRow->setContentsMargins(0, 0, 0, 0);
    m_pContentRow->setSpacing(0);
    m_pLogoLayout = new QVBoxLayout();
    m_pLogoLayout->setContentsMargins(0, 0, 0, 0);
    m_pExtentdWidget = new LdExtentdWidget();
    m_pLogoLayout->addWidget(m_pExtentdWidget);
    m_pContentRow->addLayout(m_pLogoLayout);
    // Takes the spare width, so the logo stays on the left and the page column stays against the
    // right margin.
    m_pContentRow->addStretch();
    m_pHomeMainWidget = new LdHomeMainWidget();
    m_pContentRow->addWidget(m_pHomeMainWidget);
    m_pRightSpacer = new QSpacerItem(m_nRightSpace, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_pContentRow->addItem(m_pRightSpacer);
    m_pBgLayout->addLayout(m_pContentRow);
    m_pBgLayout->addStretch();
    // The column is the receiver, so a news update that arrives after the column is gone calls
    // nothing.
    connect(LdUpdateManager::instance(), &LdUpdateManager::SignalNewsResourceDataUpdate, m_pHomeMainWidget,
            &LdHomeMainWidget::refreshPages);

    const QString logo = logoPathForLanguage(LdlanguageManager::instance()->currentLanguageCode());
    if (!logo.isEmpty())
        m_pExtentdWidget->setLogoPixmap(logo);

    m_pOuterLayout = new QVBoxLayout(this);
    m_pOuterLayout->setContentsMargins(0, 0, 0, 0);
    m_pOuterLayout->addWidget(m_pBgLabel, 0, Qt::AlignTop | Qt::AlignHCenter);

    // A child of the background label but in no layout: applyVersionLabel places it by hand and
    // must run again whenever the background changes its size.
    m_pVersionLabel = new QLabel(m_pBgLabel);
    m_pVersionLabel->setObjectName("versionLabel");
    m_pVersionLabel->setContentsMargins(10, 0, 0, 10);
    QPalette palette = m_pVersionLabel->palette();
    palette.setColor(QPalette::All, QPalette::WindowText, Qt::white);
    m_pVersionLabel->setPalette(palette);
    m_pVersionLabel->setText(LdAppInfo::instance()->getLauncherVersion());
    m_pVersionLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);

    // Comes last because it resizes the label, both spacers, the layouts and the version label
    // made above.
    applyFit(fit);
}

QString LdHomeWidget::logoPathForLanguage(const QString& languageCode)
{
    // Codes must match exactly. A code with a region added, such as en-US, falls through to the
    // empty path, and then no logo is set.
    if (languageCode == QLatin1String("zh-Hans"))
        return QStringLiteral(":/ld/home/logo_zh-hans.png");
    if (languageCode == QLatin1String("zh-Hant") || languageCode == QLatin1String("ja"))
        return QStringLiteral(":/ld/home/logo_zh-hant_ja.png");
    if (languageCode == QLatin1String("ko"))
        return QStringLiteral(":/ld/home/logo_ko.png");
    if (languageCode == QLatin1String("en") || languageCode == QLatin1String("fr") ||
        languageCode == QLatin1String("de") || languageCode == QLatin1String("es"))
        return QStringLiteral(":/ld/home/logo_en.png");
    return QString();
}

void LdHomeWidget::applyFit(const LdHomeSizeRule::Fit& fit)
{
    m_fScale = fit.scale;
    // Below 1.0 the content keeps its design size and the view shrinks it to the window.
    const QSize background = fit.scale < 1.0f ? m_baseSize : fit.size;
    // Must be stored before the window is resized: resizeEvent compares the window with this size
    // and moves the window when it is larger, which an old, smaller value would cause.
    m_renderSize = fit.size;
    m_pBgLabel->setFixedSize(background);
    setFixedSize(fit.size);
    m_pTopSpacer->changeSize(0, LdDpiMetrics::scaleLength(m_nTopSpace, m_nMinTopSpace, fit.scale),
                             QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_pRightSpacer->changeSize(LdDpiMetrics::scaleLength(m_nRightSpace, m_nMinRightSpace, fit.scale), 0,
                               QSizePolicy::Fixed, QSizePolicy::Minimum);
    // The spacers do not announce their change, so without this the label's layout would go on
    // using the old margins.
    m_pBgLayout->invalidate();
    applyVersionLabel(fit.scale, background);
    // Exactly the window over the content, on the side that limits it: one factor for both sides.
    const qreal factor = fit.scale < 1.0f ? qMin(qreal(fit.size.width()) / background.width(),
                                                 qreal(fit.size.height()) / background.height())
                                          : 1.0;
    // With a 1280 x 760 base and a fit of 1226 x 728, the sides give 0.95781 and 0.95789. The
    // smaller one, from the width, is used, so the shrunk content never sticks out of the window.
    setScaledView(factor);
}

void LdHomeWidget::applyVersionLabel(float scale, const QSize& background)
{
    // The size and the font below each pass a minimum along with the design value, so both are
    // scaled by the same rule as the margins.
    const QSize size =
        LdDpiMetrics::scaleSize(m_versionSize, m_minVersionSize, scale, LdDpiMetrics::SizeRounding::Truncate);
    QFont font = m_pVersionLabel->font();
    LdFontManager::instance()->fontFamily(
        font, LdFontManager::defaultFontFamily(),
        LdDpiMetrics::scaleLength(m_nVersionPixelSize, m_nMinVersionPixelSize, scale));
    m_pVersionLabel->setFont(font);
    // Sits on the bottom edge of the content: a background 760 high and a label 40 high give y
    // 720. These are content coordinates, so below 1.0 the view shrinks the label with everything
    // else.
    m_pVersionLabel->setGeometry(0, background.height() - size.height(), size.width(), size.height());
}

void LdHomeWidget::setScaledView(qreal factor)
{
    // The content changes its place only when the factor crosses 1.0. From one shrunk factor to
    // another, the existing view is kept and just gets the new factor and size.
    const bool scaled = factor < 1.0;
    if (scaled && !m_pScaledView) {
        // The label leaves the layout and its parent first, because a graphics scene embeds only a
        // widget that has no parent widget.
        m_pOuterLayout->removeWidget(m_pBgLabel);
        m_pBgLabel->setParent(nullptr);
        m_pScaledView = new LdHomeScaledView(m_pBgLabel, this);
        m_pOuterLayout->addWidget(m_pScaledView, 0, Qt::AlignTop | Qt::AlignLeft);
        // Made after the window was shown, a child needs showing itself.
        m_pScaledView->show();
        LD_LOGI("content shown shrunk by %f", factor);
    } else if (!scaled && m_pScaledView) {
        // The content must be out before the view is deleted, or the view's proxy would delete it
        // and everything in it.
        QWidget* content = m_pScaledView->releaseContent();
        m_pOuterLayout->removeWidget(m_pScaledView);
        delete m_pScaledView;
        m_pScaledView = nullptr;
        content->setParent(this);
        m_pOuterLayout->addWidget(content, 0, Qt::AlignTop | Qt::AlignHCenter);
        // It was hidden when it left the view, and a new parent does not show it again.
        content->show();
        LD_LOGI("content shown at its own size");
    }
    if (m_pScaledView) {
        m_pScaledView->setFactor(factor);
        m_pScaledView->setFixedSize(m_renderSize);
    }
    // Places the content at once instead of on a later pass of the event loop, so that positions
    // read right afterwards are already the new ones.
    m_pOuterLayout->activate();
}

QSize LdHomeWidget::getRenderSize() const
{
    // This is the size the window was fitted to. Below scale 1.0 the label itself is larger,
    // because it keeps its design size.
    const QSize size = m_pBgLabel ? m_renderSize : QSize(0, 0);
    LD_LOGI("widgetSize->width:%d,height:%d", size.width(), size.height());
    return size;
}

void LdHomeWidget::adjustDPIChange(const QRect& rect)
{
    QRect screenArea;
    QWindow* window = windowHandle();
    // A window has no native handle before it is first created. The screen area then stays empty,
    // and the given area or the DPI alone decides.
    if (!window) {
        LD_LOGE("pWindow is nullptr");
    } else if (QScreen* screen = window->screen()) {
        screenArea = screen->availableGeometry();
    } else {
        LD_LOGE("pScreen is nullptr");
    }
    const int dpi = logicalDpiX();
    const LdHomeSizeRule::Fit fit = LdHomeSizeRule::fit(dpi, rect, screenArea);
    // For the log only: the area named by the caller if there is one, even when the screen's area
    // decided the size.
    const QRect area = !rect.isEmpty() ? rect : screenArea;
    LD_LOGI("fDpiScale:%f,horizontalDPI:%d, screenWidth:%d,screenHeight:%d,nDstWidgetWidth:%d,"
            "nDstWidgetHeight%d",
            double(fit.scale), dpi, area.width(), area.height(), fit.size.width(), fit.size.height());
    // Stored before the parts are rescaled, so that code asking LdUIManager for the scale during
    // the steps below gets the new one.
    LdUIManager::getInstance()->setDPIScale(fit.scale);

    applyFit(fit);
    m_pTopBar->setScale(fit.scale);
    m_pHomeMainWidget->setScale(fit.scale);
    m_pExtentdWidget->setDPIScale(fit.scale);
    // Runs after the bar, the pages and the logo have their new sizes, so that the layout places
    // them by those.
    m_pBgLayout->activate();
    // The dialogs come last, because they are centred on the window and need its new size.
    rescaleOpenDialogs(fit.scale);
}

void LdHomeWidget::rescaleOpenDialogs(float scale)
{
    if (m_pSettingDialog) {
        m_pSettingDialog->setScale(scale);
        moveToParentCenter(this, m_pSettingDialog);
    }
    // Either prompt may be absent. One that is open gets its new size before it is centred, since
    // the centre depends on that size.
    for (LdAlertDialog* prompt : {m_pClosePrompt, m_pTrayExitPrompt}) {
        if (!prompt)
            continue;
        prompt->setScale(scale);
        moveToParentCenter(this, prompt);
    }
    if (m_pPlacardDialog)
        m_pPlacardDialog->setScale(scale);
    if (m_pGameRunningAlert)
        m_pGameRunningAlert->setDPIScale(scale);
    LdCommonAlertManager::getInstance()->setDPIScale(scale);
    // Not built before the first frame (which rescales the window): one built later takes the
    // scale then, and is centred when it shows.
    if (LdLogDialog* log = LdLogDialog::existingInstance()) {
        log->setDPIScale(scale);
        moveToParentCenter(this, log);
    }
}

void LdHomeWidget::initDPIChange(QScreen* signalling)
{
    LD_LOGI("logicalDotsPerInchChanged");
    // The window's top left corner decides which screen it counts as being on, even when most of
    // it lies on another one.
    const QPoint point = mapToGlobal(QPoint(0, 0));
    QScreen* under = QGuiApplication::screenAt(point);
    // A corner dragged beyond the edge of the desktop is on no screen, and the window keeps its
    // size.
    if (!under) {
        LD_LOGI("pTmpScreen is empty");
        return;
    }
    const QRect geometry = under->geometry();
    qDebug().noquote() << QStringLiteral("VAVOVIDIS initDPIChange x:%1,y:%2, %3,%4,%5,%6")
                              .arg(point.x())
                              .arg(point.y())
                              .arg(geometry.x())
                              .arg(geometry.y())
                              .arg(geometry.right())
                              .arg(geometry.bottom());
    // Another screen's DPI says nothing about this window's size.
    if (signalling && signalling != under) {
        LD_LOGI("DPI change of a screen the window is not on: %s", utf8(signalling->name()).constData());
        return;
    }
    // The available area leaves out taskbars and panels. A corner beneath a panel is on the screen
    // yet fails this test, and the size stays as it is.
    const QRect available = under->availableGeometry();
    if (!available.contains(point)) {
        LD_LOGI("not in windowGeometry:x:%d,y:%d, screenGeometry:left:%d,top:%d,width:%d,height:%d",
                point.x(), point.y(), available.left(), available.top(), available.width(),
                available.height());
        return;
    }
    // The signalling screen's area is passed as the given area, which the size rule tests first.
    // Without a signalling screen it is empty, and the area of the window's own screen decides.
    adjustDPIChange(signalling ? signalling->availableGeometry() : QRect());
}

bool LdHomeWidget::event(QEvent* event)
{
    // Qt sends this when the window comes onto another screen. The empty rectangle leaves the
    // choice to that screen's area, and the event still goes on to QWidget.
    if (event->type() == QEvent::ScreenChangeInternal) {
        LD_LOGI("ScreenChangeInternal");
        adjustDPIChange(QRect());
    }
    return QWidget::event(event);
}

QRect LdHomeWidget::mapContentToWindow(const QWidget* child) const
{
    // mapTo needs an ancestor, so a widget that is not in the content gets an empty rectangle,
    // which contains no point.
    if (!child || !m_pBgLabel || (child != m_pBgLabel && !m_pBgLabel->isAncestorOf(child)))
        return QRect();
    const QRect inContent(child->mapTo(m_pBgLabel, QPoint(0, 0)), child->size());
    // Embedded in the view, the label is the top of its own parent chain, so mapTo cannot reach
    // the window. The view applies its factor to the rectangle, and its position in the window is
    // added.
    if (m_pScaledView)
        return m_pScaledView->mapFromContent(inContent).translated(m_pScaledView->pos());
    return inContent.translated(m_pBgLabel->pos());
}

QRect LdHomeWidget::topBarRect() const
{
    return mapContentToWindow(m_pTopBar);
}

void LdHomeWidget::mousePressEvent(QMouseEvent* event)
{
    // The bar lies in the content, so below scale 1.0 its own geometry is larger than what is
    // seen; topBarRect gives the area on the window.
    if (event->button() == Qt::LeftButton && m_pTopBar && topBarRect().contains(event->pos())) {
        m_bDragging = true;
        m_pressGlobalPos = event->globalPos();
        // The frame's corner is remembered because move() places the frame.
        m_pressFrameTopLeft = frameGeometry().topLeft();
        // The second press of a double click does not pause the background.
        if (!m_bDoubleClicked && m_pBgAnimator)
            m_pBgAnimator->pause();
    }
    // Cleared outside the test above, so a press away from the bar, or with another button, uses
    // up the flag as well.
    m_bDoubleClicked = false;
    QWidget::mousePressEvent(event);
}

void LdHomeWidget::mouseMoveEvent(QMouseEvent* event)
{
    // The start position plus the pointer's way since the press: pressed at (500, 300) with the
    // frame at (400, 280), a pointer at (520, 310) moves the window to (420, 290). Working from
    // the press keeps rounding or skipped moves from adding up.
    if (m_bDragging)
        move(event->globalPos() - m_pressGlobalPos + m_pressFrameTopLeft);
    QWidget::mouseMoveEvent(event);
}

void LdHomeWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // Not tied to m_bDragging: a left release resumes the animator even when its press did not
    // start a drag.
    if (event->button() == Qt::LeftButton) {
        m_bDragging = false;
        if (m_pBgAnimator)
            m_pBgAnimator->resume();
    }
    QWidget::mouseReleaseEvent(event);
}

void LdHomeWidget::mouseDoubleClickEvent(QMouseEvent*)
{
    // No maximising: the flag only keeps the next press from pausing the background.
    m_bDoubleClicked = true;
}

void LdHomeWidget::enterEvent(QEvent*)
{
    if (m_pTopBar)
        m_pTopBar->hideIssueTips();
}

void LdHomeWidget::resizeEvent(QResizeEvent* event)
{
    const QSize render = m_pBgLabel ? m_renderSize : QSize();
    // Acts when the window became larger than the fitted size on at least one side, as with a fit
    // of 1226 x 728 and a window of 1280 x 760. The window then moves one pixel right and down
    // from where it is.
    if (m_pBgLabel && (render.width() < width() || render.height() < height())) {
        move(mapToGlobal(QPoint(0, 0)) + QPoint(1, 1));
        qDebug().noquote() << QStringLiteral("VAVOVIDI LdHomeWidget::resizeEvent width:%1, height:%2, "
                                             "realWidth:%3,realHeight:%4")
                                  .arg(width())
                                  .arg(height())
                                  .arg(render.width())
                                  .arg(render.height());
    }
    qDebug().noquote() << QStringLiteral("VAVOVIDI LdHomeWidget::resizeEvent:width:%1, height:%2")
                              .arg(width())
                              .arg(height());
    QWidget::resizeEvent(event);
}

void LdHomeWidget::paintEvent(QPaintEvent* event)
{
    // Shown shrunk, the content's edges may cover a pixel in part: all beneath the view is painted.
    QRegion uncovered = event->region();
    if (m_pBgLabel && !m_pScaledView)
        uncovered -= m_pBgLabel->geometry();
    // With WA_OpaquePaintEvent Qt clears nothing beforehand, so a pixel neither filled here nor
    // covered by the content would keep whatever was there.
    if (!uncovered.isEmpty()) {
        QPainter painter(this);
        for (const QRect& rect : uncovered)
            painter.fillRect(rect, Qt::black);
    }
    if (m_bFirstFramePainted)
        return;
    // Set before the timer is queued, so that a second paint arriving before it fires does not
    // queue the work again.
    m_bFirstFramePainted = true;
    // Runs once this paint has been flushed to the screen.
    QTimer::singleShot(0, this, [this] {
        // Built now so that neither costs a pause when it is first needed; not before the first
        // frame, which shows neither.
        LdDiskAlert::getInstance();
        LdLogDialog::getInstance();
        // Set before the signal, so that a slot asking about the first frame already finds it
        // shown.
        m_bFirstFrameShown = true;
        emit firstFrameShown();
    });
}

void LdHomeWidget::showEvent(QShowEvent* event)
{
    if (m_pBgAnimator)
        m_pBgAnimator->resume();
    QWidget::showEvent(event);
}

void LdHomeWidget::hideEvent(QHideEvent* event)
{
    // A hidden window shows no frames, so the animation rests until showEvent resumes it.
    if (m_pBgAnimator)
        m_pBgAnimator->pause();
    QWidget::hideEvent(event);
}

void LdHomeWidget::checkAnimationBgRes()
{
    // Connected before the saved background is looked up, so a download that ends during the
    // folder check still gets through.
    connect(LdUpdateManager::instance(), &LdUpdateManager::didDownloadAnimationRes, this,
            &LdHomeWidget::onAnimationDownloaded);
    LdAnimateBgManager* manager = LdAnimateBgManager::instance();
    manager->clearOtherLocalCachedFiles();
    QString path;
    QString md5;
    int frameRate = 0;
    int durationInSecond = 0;
    const int error = manager->getLastAnimateBgInfo(path, md5, frameRate, durationInSecond);
    // Without usable information about a saved background the still picture stays, until a
    // download brings an animation.
    if (error != 0) {
        LD_LOGI("nError%d,bAnimateValid:%d,nFrameRate:%d,durationInSecond:%d,animatePath:%s", error, 0,
                frameRate, durationInSecond, utf8(path).constData());
        return;
    }
    // The folder check looks at every frame: the manager's worker does it and answers later.
    const int loads = m_nAnimationLoads;
    // loads holds the number of valid downloads so far. If it is 0 here and a download makes it 1
    // before the answer comes, the two no longer match and the saved background is dropped. A
    // folder that fails the check is reported and not loaded.
    manager->checkAnimateFoldValidAsync(
        path, frameRate, durationInSecond, md5, this,
        [this, loads, path, frameRate, durationInSecond](bool valid) {
            LD_LOGI("nError%d,bAnimateValid:%d,nFrameRate:%d,durationInSecond:%d,animatePath:%s", 0,
                    valid ? 1 : 0, frameRate, durationInSecond, utf8(path).constData());
            if (!valid) {
                LdTrackReportThread::instance()->pushReportTrackData(
                    new LdTrackEventData(10087, QStringLiteral("bg_tamper")));
                return;
            }
            // A background downloaded meanwhile is newer than the saved one.
            if (loads == m_nAnimationLoads)
                handleStartUpAnimationBgRes(path, durationInSecond, frameRate);
        });
}

void LdHomeWidget::handleStartUpAnimationBgRes(const QString& path, int durationInSecond, int frameRate)
{
    // Made for the first background and used again for later ones. Until then the pointer is null,
    // which is why the mouse, show and hide handlers test it.
    if (!m_pBgAnimator) {
        m_pBgAnimator = new LdHomeBgAnimator(this);
        m_pBgAnimator->setTargets(m_pBgLabel, m_pExtentdWidget);
    }
    m_pBgAnimator->load(path, durationInSecond, frameRate);
}

void LdHomeWidget::onAnimationDownloaded(bool valid, const QString& path, int frameRate, int durations)
{
    if (valid) {
        // Only a valid download counts, so a failed one does not keep the saved background from
        // loading.
        ++m_nAnimationLoads;
        handleStartUpAnimationBgRes(path, durations, frameRate);
    } else {
        update();
    }
    LD_LOGI("valid:%d,FrameRate:%d,nDuarions:%d,path:%s", valid ? 1 : 0, frameRate, durations,
            utf8(path).constData());
}

void LdHomeWidget::showRepairBtn(bool show)
{
    if (m_pTopBar)
        m_pTopBar->showRepairBtn(show);
}

void LdHomeWidget::clickRepair()
{
    if (m_pTopBar)
        m_pTopBar->clickRepairBtn();
}

void LdHomeWidget::onRepairClicked()
{
    postEvent(new LdTrackEventData(10044, QStringLiteral("starter_fix")));
    LdUIManager* ui = LdUIManager::getInstance();
    const int home = ui->getHomeState();
    const int status = ui->getGameStatus();
    // Read once, before any dialog opens. The question and the branch after it use the same value,
    // so what is done matches what the user was told, even if the pre-download ends meanwhile.
    const bool preDownload = ui->isPreDownloadRunning();
    // The game area's run decides: while it holds a panel (a check, a download paused or failed,
    // a move) a second check would run over the files it works on, and its own controls lead on.
    const LdDownRunState run = ui->run();

    // Either a run that holds panels or the start-up update turns the click away. The text speaks
    // of a repair only when the run itself came from one, and of an update in the other cases.
    if (run.holdsPanels() || home == LdUIManager::HomeStartupUpdate) {
        const QString text =
            run.holdsPanels() && run.origin() == LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR
                ? tr("正在修复游戏客户端，请等待操作完成后重试。")
                : tr("正在更新游戏客户端，请等待操作完成后重试。");
        LD_LOGI("eGameStatus:%d", status);
        LdCommonAlertManager::getInstance()->showDiskAlertDlg(tr("提示"), text, false);
        LD_LOGI("clicked repair:%d,homeUIStatus:%d", -1, home);
        return;
    }

    LdGameStartManager* games = LdGameStartManager::instance();
    if (games && games->IsAnyExeRunning()) {
        auto* alert = new LdCommonAlert(tr("提示"), tr("游戏运行中，请在退出游戏后操作"),
                                        LdCommonAlert::tr("取消"), LdCommonAlert::tr("确定"));
        alert->setCancelVisible(false);
        // Stored before exec, which blocks while the alert is open, so that rescaleOpenDialogs can
        // reach the alert if the scale changes in that time.
        m_pGameRunningAlert = alert;
        moveToParentCenter(this, alert);
        alert->exec();
        delete alert;
        return;
    }

    const QString text =
        preDownload ? tr("您确定要进行游戏客户端修复吗？") + QStringLiteral("\n") +
                          tr("修复前请确认已退出游戏，确定修复后，将对您当前已安装的游戏目录进行扫描和修复，"
                             "请耐心等待。") +
                          QStringLiteral("\n") + tr("（预下载过程将终止，已下载进度会保存）")
                    : tr("您确定要进行游戏客户端修复吗？\n修复前请确认已退出游戏，确定修复后，将对您当前"
                         "已安装的游戏目录进行扫描和修复，请耐心等待。");
    const int ret = LdCommonAlertManager::getInstance()->showDiskAlertDlg(tr("游戏修复提示"), text, true);
    LD_LOGI("ret:%d", ret);
    // Only 1 confirms; any other result, such as from closing the dialog, is reported as a cancel
    // and starts nothing.
    if (ret != 1) {
        postEvent(new LdTrackEventData(10046, QStringLiteral("starter_fix_cancel")));
        return;
    }
    postEvent(new LdTrackEventData(10045, QStringLiteral("starter_fix_comfirm")));
    if (preDownload) {
        // The download home page cancels the pre-download and starts the repair once it stopped.
        LD_LOGI("Cancel pre-download when start repair, homeUIStatus: %d", home);
        emit ui->SignalCancelPreDownloadBeforeRepair();
        return;
    }
    // The page starts the repair as its run (the check panel at once) and tells a refusal itself.
    LdDownHomeWidget* page = m_pHomeMainWidget ? m_pHomeMainWidget->page<LdDownHomeWidget>() : nullptr;
    // Stays -1 when there is no download page, and is then the number shown in the failure alert.
    int error = -1;
    if (page) {
        error = page->startRepair();
    } else {
        LD_LOGW("no download home page to repair with");
        showCheckGameFileFailedAlert(error);
    }
    LD_LOGI("repair checkGameFileModes failed, error: %d", error);
    LD_LOGI("clicked repair:%d,homeUIStatus:%d", error, home);
}

LdCommonAlert* LdHomeWidget::gameRunningAlert() const
{
    return m_pGameRunningAlert;
}

int LdHomeWidget::showCheckGameFileFailedAlert(int error)
{
    LD_LOGW("ShowCheckGameFileFailedAlert, error: %d", error);
    LdCommonAlert alert(tr("提示"), tr("获取游戏资源失败，请检查网络后重试。（错误：%1）").arg(error),
                        LdCommonAlert::tr("取消"), LdCommonAlert::tr("确定"));
    // There is nothing to choose, so only the confirming button stays. exec blocks until it is
    // answered, and the alert goes when the method returns.
    alert.setCancelVisible(false);
    moveToParentCenter(this, &alert);
    return alert.exec();
}

void LdHomeWidget::handleUpdateSelf(bool isOptional, bool bDirectInstall, const QString& updateContent)
{
    LD_LOGI("updateSelf isOptional: %d, bDirectInstall: %d, updateContent: %s", isOptional ? 1 : 0,
            bDirectInstall ? 1 : 0, utf8(updateContent).constData());
    auto* event = new LdTrackEventData(10009, QStringLiteral("starter_update"));
    event->addProperty(QStringLiteral("starter_targetVersion"),
                       LdUpdateManager::instance()->getTargetVersion());
    event->setResult(0, isOptional ? QStringLiteral("optional") : QStringLiteral("default"));
    // Reported before the test for an open dialog, so a notice that is turned away below is still
    // counted.
    postEvent(event);
    if (m_pPlacardDialog) {
        // One dialog drives the installer download; the open one already offers an update.
        LD_LOGW("self-update dialog already open");
        return;
    }

    auto* dialog = new LdPlacardDialog(LdPlacardDialog::LauncherUpdate, isOptional);
    // exec below runs a nested event loop in which another notice can arrive. The pointer set here
    // makes that one return early and lets a scale change reach the dialog.
    m_pPlacardDialog = dialog;
    moveToParentCenter(this, dialog);
    dialog->setTitle(tr("启动器版本更新"));
    dialog->setContent(updateContent);
    dialog->setDirectInstall(bDirectInstall);
    dialog->activateWindow();
    dialog->raise();
    dialog->exec();
    // Deleted by the event loop and not at once, so that calls still on their way through the
    // dialog can finish.
    dialog->deleteLater();
    m_pPlacardDialog = nullptr;
}

void LdHomeWidget::onOpenSettingView()
{
    // Each opening gets a new dialog. The one before is not deleted when it closes but here, or in
    // the destructor.
    delete m_pSettingDialog;
    m_pSettingDialog = new LdSettingDialog();
    moveToParentCenter(this, m_pSettingDialog);
    m_pSettingDialog->exec();
}

void LdHomeWidget::setTrayAvailableForTest(int available)
{
    s_nTrayAvailable = available;
}

bool LdHomeWidget::hasTray() const
{
    // An icon that has been hidden counts as no tray, so after hideTrayIcon the window is
    // minimised to the taskbar instead of disappearing.
    return m_pTrayIcon && m_pTrayIcon->isVisible();
}

void LdHomeWidget::setupTray()
{
    const bool available =
        s_nTrayAvailable < 0 ? QSystemTrayIcon::isSystemTrayAvailable() : s_nTrayAvailable > 0;
    if (!available) {
        LD_LOGI("no system tray");
        return;
    }
    const QPixmap icon(QStringLiteral(":/ld/home/icon.png"));
    // An icon without a picture could not be found in the tray. m_pTrayIcon then stays null and
    // hasTray answers false, which keeps the window on the taskbar.
    if (icon.isNull()) {
        LD_LOGW("no tray icon picture");
        return;
    }
    m_pTrayIcon = new QSystemTrayIcon(QIcon(icon), this);
    m_pTrayIcon->setObjectName(QStringLiteral("trayIcon"));
    m_pTrayIcon->setToolTip(LdAppInfo::instance()->getGameDisplayName());
    m_pTrayMenu = new QMenu(this);
    m_pOpenAction = m_pTrayMenu->addAction(tr("打开"));
    m_pOpenAction->setObjectName(QStringLiteral("openAction"));
    m_pTrayMenu->addSeparator();
    m_pQuitAction = m_pTrayMenu->addAction(tr("退出"));
    m_pQuitAction->setObjectName(QStringLiteral("quitAction"));
    m_pTrayIcon->setContextMenu(m_pTrayMenu);
    connect(m_pOpenAction, &QAction::triggered, this, [this] {
        // hideToTray made the hidden window a tool window, so its type is put back before it is
        // shown and it regains its taskbar entry. A window that is visible to Qt, which includes a
        // minimised one, needs only showNormal.
        if (!isVisible()) {
            setToolWindow(this, false);
            show();
        } else {
            showNormal();
        }
        raise();
        activateWindow();
    });
    connect(m_pQuitAction, &QAction::triggered, this, &LdHomeWidget::onTrayQuit);
    // Other reasons, such as the click that opens the context menu, are left alone. Going through
    // the action keeps the menu entry and the click on one path.
    connect(m_pTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A single left click restores the window, as the double click does.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            m_pOpenAction->trigger();
    });
    m_pTrayIcon->show();
}

void LdHomeWidget::hideTrayIcon()
{
    if (m_pTrayIcon)
        m_pTrayIcon->hide();
}

void LdHomeWidget::minimizeHomeWidget(bool minimize)
{
    const bool visible = isVisible();
    LD_LOGI("bVisible: %d,bMinimize: %d", visible ? 1 : 0, minimize ? 1 : 0);
    if (minimize && visible && !isMinimized()) {
        hideToTray();
        // Without a tray the window was only minimised, which Qt still counts as visible, so this
        // becomes true. With a tray it is hidden and this becomes false, and the restore goes
        // through the branch for hidden windows.
        m_bMinimizedForGame = isVisible();
    } else if (!minimize && !visible) {
        setToolWindow(this, false);
        show();
    } else if (!minimize && m_bMinimizedForGame && isMinimized()) {
        showNormal();
    }
    // Cleared on each restore call, even if the user brought the window back before, so that an
    // old flag cannot undo a later minimise by the user.
    if (!minimize)
        m_bMinimizedForGame = false;
}

void LdHomeWidget::hideToTray()
{
    // Without a tray a hidden window could only come back through another start.
    if (hasTray()) {
        // Hidden first, so that the change of type works on a window that is already off the
        // screen.
        hide();
        setToolWindow(this, true);
    } else {
        showMinimized();
    }
    LD_LOGI("close to %s", isVisible() ? "taskbar" : "tray");
}

void LdHomeWidget::restoreAndRaise()
{
    // Comes before show(), because changing the type of a shown window hides it.
    setToolWindow(this, false);
    // Only the minimised bit is taken out, so a window state set besides it survives.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    LD_LOGI("window restored, visible:%d, minimized:%d", isVisible() ? 1 : 0, isMinimized() ? 1 : 0);
}

void LdHomeWidget::onCloseWindow()
{
    // Here the close button only puts the window away: nothing is asked, and running work goes on.
    if (!LdAppManager::instance()->isExitOnClose()) {
        hideToTray();
        return;
    }
    runExitFlow(false);
}

void LdHomeWidget::onTrayQuit()
{
    runExitFlow(true);
}

void LdHomeWidget::runExitFlow(bool fromTray)
{
    LdUIManager* ui = LdUIManager::getInstance();
    const int status = ui->getGameStatus();
    const bool preDownload = ui->isPreDownloadRunning();
    // Both must be quiet to leave without asking, because a pre-download can run while the game
    // status is idle.
    if (status == LdUIManager::GameIdle && !preDownload) {
        quitAfterHiding(fromTray ? "timeout to quit from Tray quit action"
                                 : "timeout to quit from closeWindow");
        return;
    }
    // The open prompt runs a nested event loop, so the tray menu or the close button can lead here
    // again. Raising that prompt keeps a second one from being stacked on it.
    if (m_pClosePrompt || m_pTrayExitPrompt) {
        // The other entry's prompt already asks.
        LdAlertDialog* open = m_pClosePrompt ? m_pClosePrompt : m_pTrayExitPrompt;
        open->raise();
        open->activateWindow();
        return;
    }

    // The pre-download is tested first, so its text is used whatever the game status is. The last
    // text covers each status that has no branch of its own.
    QString text;
    if (preDownload)
        text = tr("正在预下载新版本，如退出程序将终止预下载，并保存下载进度。");
    else if (status == LdUIManager::GameMoving)
        text = tr("退出启动器会中断游戏安装，是否确认关闭？");
    else if (status == LdUIManager::GameRepairChecking)
        text = tr("正在修复游戏客户端，关闭将打断游戏修复，是否确定关闭？");
    else
        text = tr("退出启动器会中断游戏下载，是否确认关闭？");

    auto* prompt = new LdAlertDialog(tr("提示"), text);
    (fromTray ? m_pTrayExitPrompt : m_pClosePrompt) = prompt;
    moveToParentCenter(this, prompt);
    connect(prompt, &LdAlertDialog::onExitEvent, this, [this, fromTray] { confirmExit(fromTray); });
    // Blocks until the prompt closes, and confirmExit can run inside it. The stored pointer is
    // valid for that time and is reset afterwards, so that the next exit asks again.
    prompt->exec();
    delete prompt;
    (fromTray ? m_pTrayExitPrompt : m_pClosePrompt) = nullptr;
}

void LdHomeWidget::confirmExit(bool fromTray)
{
    auto* event = new LdTrackEventData(10049, QStringLiteral("starter_fix_scan_cancle"));
    // The difference is kept in 32 bits, so it stays right when the tick counter wraps: from
    // 4294967290 to 10 it gives 16.
    const quint32 ms = LdCommonUtil::tickCount() - LdGameDownManager::instance()->getCheckStartTick();
    event->addProperty(QStringLiteral("ms"), QString::number(ms));
    postEvent(event);
    hide();
    // The running work is stopped (bounded) when the window goes, after the event loop has ended.
    const char* reason = fromTray ? "timeout to quit from Tray quit action when download"
                                  : "timeout to quit from closeWindow when download";
    // The window is the timer's context, so the callback is dropped if the window goes first.
    // reason points to a string literal and stays valid after this method has returned.
    QTimer::singleShot(kQuitDelayMs, this, [reason]() {
        LD_LOGI("%s", reason);
        LdAppManager::instance()->exitEventLoop(0);
    });
}

void LdHomeWidget::closeEvent(QCloseEvent* event)
{
    // Refused so that Qt does not close the window by itself. The process ends through the event
    // loop instead, without the prompt and the delay of the other exits.
    event->ignore();
    LD_LOGI("window system close");
    LdAppManager::instance()->exitEventLoop(0);
}

void LdHomeWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange) {
        const bool active = isActiveWindow();
        // Only an activation gained by a window hidden to the tray: a window that loses its
        // activation while being hidden, or whose activation event comes late, stays hidden.
        const bool inTray = !isVisible() && (windowFlags() & Qt::WindowType_Mask) == Qt::Tool;
        // m_bActive holds the last known activation, so that only a change from inactive to active
        // counts. A window that is minimised or in another special state is left as it is.
        if (active && !m_bActive && inTray && windowState() == Qt::WindowNoState) {
            LD_LOGI("activated while hidden, showing again");
            setToolWindow(this, false);
            show();
        }
        // Updated on each activation change, also when the window stays hidden, so that the next
        // event is compared with the latest state.
        m_bActive = active;
    }
    QWidget::changeEvent(event);
}

void LdHomeWidget::quitAfterHiding(const char* reason)
{
    auto* data = new LdTrackEventData(10043, QStringLiteral("starter_exit"));
    // The time since the launcher started, in the same wrapping 32-bit arithmetic as in
    // confirmExit.
    const quint32 duration = LdCommonUtil::tickCount() - LdAppInfo::instance()->getStartTick();
    data->addProperty(QStringLiteral("duration"), QString::number(duration));
    LdTrackReportThread::instance()->pushReportTrackData(data);
    hide();
    // Leaves the helper link time to pass the exit event on.
    QTimer::singleShot(kQuitDelayMs, this, [reason]() {
        LD_LOGI("%s", reason);
        LdAppManager::instance()->exitEventLoop(0);
    });
}

bool LdHomeWidget::showDownHomePanel(int state)
{
    LdDownHomeWidget* page = m_pHomeMainWidget ? m_pHomeMainWidget->page<LdDownHomeWidget>() : nullptr;
    // False tells the caller that there was no page to hand state to. True means only that it was
    // handed on, since showPanel's own outcome is not looked at.
    if (!page) {
        LD_LOGI("no download home page for panel %d", state);
        return false;
    }
    page->showPanel(state);
    return true;
}
