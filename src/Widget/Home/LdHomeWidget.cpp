#include "Widget/Home/LdHomeWidget.h"

#include "App/LdAppManager.h"
#include "Common/LdLog.h"
#include "Game/LdGameRequestManager.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "Update/LdUpdateManager.h"
#include "Utils/LdCommonUtil.h"
#include "Widget/Home/LdUIManager.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

LdHomeWidget::LdHomeWidget(QWidget* parent) : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    setWindowTitle(LdAppInfo::instance()->getGameName());
    setObjectName("LdHomeWidget");
    LdTrackReportThread::instance()->pushReportTrackData(
        new LdTrackEventData(10038, QStringLiteral("starter_showUI_begin")));

    m_pRenderWidget = new QWidget(this);
    m_pRenderWidget->setObjectName("renderWidget");
    m_pRenderWidget->setStyleSheet("#renderWidget { background: qlineargradient(x1:0, y1:0, x2:1, y2:1,"
                                   " stop:0 #1b2440, stop:1 #3a2a5c); }");

    auto* title = new QLabel(LdAppInfo::instance()->getGameName(), m_pRenderWidget);
    title->setStyleSheet("color: white; font-size: 28px; font-weight: 600;");
    auto* closeButton = new QPushButton(QStringLiteral("\u2715"), m_pRenderWidget);
    closeButton->setObjectName("closeButton");
    closeButton->setFixedSize(36, 28);
    closeButton->setStyleSheet("QPushButton { color: white; background: transparent; border: none; }"
                               "QPushButton:hover { background: #c0392b; }");
    connect(closeButton, &QPushButton::clicked, this, &LdHomeWidget::onCloseWindow);

    auto* top = new QHBoxLayout();
    top->addWidget(title);
    top->addStretch();
    top->addWidget(closeButton, 0, Qt::AlignTop);
    auto* inner = new QVBoxLayout(m_pRenderWidget);
    inner->addLayout(top);
    inner->addStretch();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pRenderWidget);
    resize(kBaseWidth, kBaseHeight);
    // Lay the children out now: the window is centred on the render widget's size before it is shown.
    outer->activate();

    m_pTimer = new QTimer(this);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_pTrayIcon = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
        m_pTrayIcon->setToolTip(LdAppInfo::instance()->getGameName());
        connect(m_pTrayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason) { restoreAndRaise(); });
        m_pTrayIcon->show();
    }

    connectUpdateManager();

    // The first network request: what the game looks like on the servers.
    connect(LdGameRequestManager::instance(), &LdGameRequestManager::requestCDNSytle, this,
            [this](LdGameRequestManager::LdSytle style) { hanlderGameCheckStyle(int(style)); });
    LdGameRequestManager::instance()->requestGameConfigData(LdGameRequestManager::FromNormal);

    LdTrackReportThread::instance()->pushReportTrackData(
        new LdTrackEventData(10039, QStringLiteral("starter_showUI_end")));
    LdUIManager::getInstance()->setMainWidget(this, this);
}

bool LdHomeWidget::showDownHomePanel(int state)
{
    LD_LOGI("no download home page for panel %d", state);
    return false;
}

void LdHomeWidget::connectUpdateManager()
{
    // The self-update dialog, the background player and the news page take these over; until
    // they exist the outcomes are only logged.
    LdUpdateManager* manager = LdUpdateManager::instance();
    connect(manager, &LdUpdateManager::updateSelf, this,
            [](bool isOptional, bool bDirectInstall, const QString& updateContent) {
                LD_LOGI("update offered, optional:%d, directInstall:%d, changelog bytes:%d",
                        isOptional ? 1 : 0, bDirectInstall ? 1 : 0, int(updateContent.toUtf8().size()));
            });
    connect(manager, &LdUpdateManager::didDownloadAnimationRes, this,
            [](bool valid, const QString& path, int frameRate, int durations) {
                LD_LOGI("animated background valid:%d, frameRate:%d, duration:%d, path:%s", valid ? 1 : 0,
                        frameRate, durations, path.toUtf8().constData());
            });
    connect(manager, &LdUpdateManager::SignalNewsResourceDataUpdate, this,
            [] { LD_LOGI("news data updated"); });
}

void LdHomeWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The launcher's own version is asked for once, when the window first appears.
    if (!m_bVersionRequested) {
        m_bVersionRequested = true;
        LdUpdateManager::instance()->requestInstallerVersion(true);
    }
}

void LdHomeWidget::hanlderGameCheckStyle(int style)
{
    LD_LOGI("GameDownload status: %d", style);
    switch (style) {
    case LdGameRequestManager::ErrorGameList: {
        // While the index keeps failing, ask less and less often.
        const int delay = m_nIndexRetryDelayMs;
        m_nIndexRetryDelayMs = qMin(delay * 2, kRetryMaxMs);
        LD_LOGI("game index again in %d ms", delay);
        QTimer::singleShot(delay, this, []() {
            LdGameRequestManager::instance()->requestGameConfigData(LdGameRequestManager::FromNormal);
        });
        break;
    }
    case LdGameRequestManager::ErrorGrayGameList:
        m_nGrayRetryDelayMs = qMin(m_nGrayRetryDelayMs + kGrayRetryStepMs, kRetryMaxMs);
        LD_LOGI("gray index again in %d ms", m_nGrayRetryDelayMs);
        QTimer::singleShot(m_nGrayRetryDelayMs, this, []() {
            LdGameRequestManager::instance()->requestGrayGameConfigData(LdGameRequestManager::FromNormal);
        });
        break;
    case LdGameRequestManager::ErrorGameListNotRetry:
        LD_LOGI("game list request failed, no retry");
        break;
    case LdGameRequestManager::NoNeedUpdate:
    case LdGameRequestManager::NeedDownload:
    case LdGameRequestManager::NeedUpdate:
        m_nIndexRetryDelayMs = kIndexRetryFirstMs;
        break;
    default:
        break;
    }
}

LdHomeWidget::~LdHomeWidget()
{
    if (LdUIManager::getInstance()->getMainWidget() == this)
        LdUIManager::getInstance()->setMainWidget(nullptr, nullptr);
    if (m_pTimer) {
        m_pTimer->stop();
        delete m_pTimer;
        m_pTimer = nullptr;
    }
}

QSize LdHomeWidget::getRenderSize() const
{
    const QSize size = m_pRenderWidget ? m_pRenderWidget->size() : QSize(0, 0);
    LD_LOGI("widgetSize->width:%d,height:%d", size.width(), size.height());
    return size;
}

void LdHomeWidget::adjustDPIChange(const QRect& rect)
{
    QScreen* screen = nullptr;
    if (!rect.isEmpty())
        screen = QGuiApplication::screenAt(rect.center());
    if (!screen && windowHandle())
        screen = windowHandle()->screen();
    if (!screen) {
        LD_LOGE("pScreen is nullptr");
        return;
    }
    if (!windowHandle()) {
        LD_LOGE("pWindow is nullptr");
        return;
    }
    // Logical DPI of 96 is scale 1; never grow past the screen's available area.
    qreal scale = screen->logicalDotsPerInch() / 96.0;
    const QRect available = screen->availableGeometry();
    const qreal fit = qMin(available.width() / qreal(kBaseWidth), available.height() / qreal(kBaseHeight));
    if (fit > 0 && scale > fit)
        scale = fit;
    if (scale <= 0)
        scale = 1.0;
    m_fScale = scale;
    resize(int(kBaseWidth * scale), int(kBaseHeight * scale));
    if (layout())
        layout()->activate();
}

void LdHomeWidget::hideTrayIcon()
{
    if (m_pTrayIcon)
        m_pTrayIcon->hide();
}

void LdHomeWidget::restoreAndRaise()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    LD_LOGI("window restored, visible:%d, minimized:%d", isVisible() ? 1 : 0, isMinimized() ? 1 : 0);
}

void LdHomeWidget::onCloseWindow()
{
    if (!LdAppManager::instance()->isExitOnClose()) {
        // Without a tray there would be no way back to a hidden window but another start.
        if (m_pTrayIcon && m_pTrayIcon->isVisible())
            hide();
        else
            showMinimized();
        LD_LOGI("close to %s", isVisible() ? "taskbar" : "tray");
        return;
    }
    auto* data = new LdTrackEventData(10043, QStringLiteral("starter_exit"));
    const quint32 duration = LdCommonUtil::tickCount() - LdAppInfo::instance()->getStartTick();
    data->addProperty(QStringLiteral("duration"), QString::number(duration));
    LdTrackReportThread::instance()->pushReportTrackData(data);
    hide();
    // Leaves the helper link time to pass the exit event on.
    QTimer::singleShot(kQuitDelayMs, this, []() {
        LD_LOGI("timeout to quit from closeWindow");
        LdAppManager::instance()->exitEventLoop(0);
    });
}

void LdHomeWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragOffset = event->globalPos() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void LdHomeWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPos() - m_dragOffset);
    QWidget::mouseMoveEvent(event);
}
