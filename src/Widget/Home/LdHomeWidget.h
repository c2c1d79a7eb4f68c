#pragma once

#include "UiState/LdHomePanelHost.h"
#include "Widget/Home/LdHomeSizeRule.h"

#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

class LdAlertDialog;
class LdCommonAlert;
class LdExtentdWidget;
class LdHomeBgAnimator;
class LdHomeMainWidget;
class LdPlacardDialog;
class LdHomeScaledView;
class LdHomeTopBar;
class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QScreen;
class QSpacerItem;
class LdSettingDialog;
class QSystemTrayIcon;
class QVBoxLayout;

// The launcher's single top-level window: frameless, with the home background, the top bar, the
// logo column, the page column and the launcher version. It decides the window's size and the
// process-wide DPI scale (LdHomeSizeRule), follows DPI and screen changes, is dragged by its top
// bar, owns the tray icon and makes the self-update service's start-up requests.
//
// The start-up code builds it without parent, centres getRenderSize() in the primary screen's
// available area, shows it and calls adjustDPIChange(QRect()).
//
// Below scale 1.0 (a screen smaller than 1280 x 760) the content keeps its design sizes and is
// shown shrunk as a whole (LdHomeScaledView); at 1.0 and above the children follow the scale.
// Shown shrunk, the background label and everything in it are no QObject children of the window
// and their window() is the background label: reach them through the getters (getTopBar(),
// getHomeMainWidget(), ...), not findChild, and place dialogs over the main window itself.
class LdHomeWidget : public QWidget, public LdHomePanelHost
{
    Q_OBJECT
public:
    explicit LdHomeWidget(QWidget* parent = nullptr);
    ~LdHomeWidget() override;

    // Sizes the window and builds its widget tree.
    void setUpUI();
    // The tray icon and its menu, when the system has a tray and the icon loads.
    void setupTray();
    // Fits size and scale to the DPI, to rect when given and the DPI size does not fit inside it,
    // else to the screen that holds the window; rescales every child and open dialog.
    void adjustDPIChange(const QRect& rect);

    // The size the rendered window takes on the screen; (0, 0) without its background label.
    QSize getRenderSize() const;
    LdHomeMainWidget* getHomeMainWidget() const { return m_pHomeMainWidget; }
    LdHomeTopBar* getTopBar() const { return m_pTopBar; }
    LdExtentdWidget* getExtentdWidget() const { return m_pExtentdWidget; }
    QLabel* backgroundLabel() const { return m_pBgLabel; }
    QLabel* versionLabel() const { return m_pVersionLabel; }
    QSystemTrayIcon* trayIcon() const { return m_pTrayIcon; }
    // The last settings dialog opened from the top bar, or null.
    LdSettingDialog* settingDialog() const { return m_pSettingDialog; }

    void showRepairBtn(bool show);
    void clickRepair();
    // true: hides the visible window to the tray (minimises it when there is no tray); false: shows
    // a hidden or minimised one again.
    void minimizeHomeWidget(bool minimize);
    void hideTrayIcon();
    // Brings a minimised or hidden window back to the front (the tray, a later start).
    void restoreAndRaise();
    // The close button: hides to the tray, or runs the exit flow when the user chose to quit.
    void onCloseWindow();
    // The tray's exit entry: the exit flow whatever the choice. While the game work or a
    // pre-download runs, the user confirms first; the launcher then ends 1000 ms after hiding.
    void onTrayQuit();
    // The top bar's repair button: refused while game work runs, else confirmed and started.
    void onRepairClicked();
    // The update service offers a launcher update: shows the self-update dialog modally.
    void handleUpdateSelf(bool isOptional, bool bDirectInstall, const QString& updateContent);
    // No game server answers: a notice that the launcher keeps trying by itself.
    void onServersUnreachable();

    // The prompts while they are open (null otherwise).
    LdAlertDialog* closePrompt() const { return m_pClosePrompt; }
    LdAlertDialog* trayExitPrompt() const { return m_pTrayExitPrompt; }
    LdPlacardDialog* placardDialog() const { return m_pPlacardDialog; }
    LdCommonAlert* gameRunningAlert() const;

    // Whether a system tray counts as present: -1 asks the system (the default), 0 no, 1 yes.
    static void setTrayAvailableForTest(int available);
    // How long a quitting launcher waits for the game work threads it stops.
    static constexpr int kWorkerStopWaitMs = 10000;

    // The scale of the last fit (also kept by LdUIManager once adjustDPIChange ran).
    float dpiScale() const { return m_fScale; }
    // The content is shown shrunk (scale below 1.0).
    bool isScaledView() const { return m_pScaledView != nullptr; }
    // The whole window rectangle a child of the background label takes, in window coordinates.
    QRect mapContentToWindow(const QWidget* child) const;

    // The logo of a UI language; empty for a language without one.
    static QString logoPathForLanguage(const QString& languageCode);

    // The animated background: the saved one is checked once, on a worker, from the constructor on
    // (a folder that fails posts 10087 and is not played; one that passes plays unless a download
    // has arrived first), a downloaded one arrives from LdUpdateManager.
    void checkAnimationBgRes();
    void handleStartUpAnimationBgRes(const QString& path, int durationInSecond, int frameRate);
    LdHomeBgAnimator* bgAnimator() const { return m_pBgAnimator; }

    // Shows a panel of the download home page; false before the page exists.
    bool showDownHomePanel(int state) override;

    // The window has painted its first frame (and the work kept for after it has run).
    bool hasShownFirstFrame() const { return m_bFirstFrameShown; }

signals:
    // Once, right after the first frame: start-up work the first frame does not need goes here.
    void firstFrameShown();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The window system's close ends the launcher at once.
    void closeEvent(QCloseEvent* event) override;
    // An activation of the hidden window shows it again.
    void changeEvent(QEvent* event) override;

private:
    void watchScreen(QScreen* screen);
    void initDPIChange(QScreen* signalling);
    // Window size, background, spacers, version label and the shrunk view for a fit.
    void applyFit(const LdHomeSizeRule::Fit& fit);
    void setScaledView(qreal factor);
    void applyVersionLabel(float scale, const QSize& background);
    // Rescales and re-centres the open dialogs after a scale change.
    void rescaleOpenDialogs(float scale);
    QRect topBarRect() const;
    void onOpenSettingView();
    void hideToTray();
    void runExitFlow(bool fromTray);
    void confirmExit(bool fromTray);
    void quitAfterHiding(const char* reason);
    // The failure alert of a repair whose check could not start; the result of the alert.
    int showCheckGameFileFailedAlert(int error);
    void onAnimationDownloaded(bool valid, const QString& path, int frameRate, int durations);
    bool hasTray() const;

    static constexpr int kQuitDelayMs = 1000;

    LdHomeMainWidget* m_pHomeMainWidget = nullptr;
    bool m_bDragging = false;
    QPoint m_pressGlobalPos;
    QPoint m_pressFrameTopLeft;
    LdExtentdWidget* m_pExtentdWidget = nullptr;
    LdHomeTopBar* m_pTopBar = nullptr;
    // The last settings dialog: kept after it closes, replaced by the next opening.
    LdSettingDialog* m_pSettingDialog = nullptr;
    QSystemTrayIcon* m_pTrayIcon = nullptr;
    QMenu* m_pTrayMenu = nullptr;
    QAction* m_pOpenAction = nullptr;
    QAction* m_pQuitAction = nullptr;
    QLabel* m_pVersionLabel = nullptr;
    QVBoxLayout* m_pBgLayout = nullptr;
    QHBoxLayout* m_pContentRow = nullptr;
    QVBoxLayout* m_pLogoLayout = nullptr;
    QVBoxLayout* m_pOuterLayout = nullptr;
    QSpacerItem* m_pTopSpacer = nullptr;
    QSpacerItem* m_pRightSpacer = nullptr;
    int m_nTopSpace = 15;
    int m_nMinTopSpace = 15;
    int m_nRightSpace = 46;
    int m_nMinRightSpace = 46;
    bool m_bDoubleClicked = false;
    QLabel* m_pBgLabel = nullptr;
    QSize m_baseSize{LdHomeSizeRule::kBaseWidth, LdHomeSizeRule::kBaseHeight};
    int m_nVersionPixelSize = 14;
    int m_nMinVersionPixelSize = 14;
    QSize m_versionSize{80, 40};
    QSize m_minVersionSize{80, 40};

    LdHomeScaledView* m_pScaledView = nullptr;
    float m_fScale = 1.0f;
    QSize m_renderSize;
    LdHomeBgAnimator* m_pBgAnimator = nullptr;
    // Downloaded backgrounds shown so far.
    int m_nAnimationLoads = 0;
    bool m_bFirstFramePainted = false;
    bool m_bFirstFrameShown = false;

    LdAlertDialog* m_pTrayExitPrompt = nullptr;
    LdAlertDialog* m_pClosePrompt = nullptr;
    LdPlacardDialog* m_pPlacardDialog = nullptr;
    QPointer<LdCommonAlert> m_pGameRunningAlert;
    // minimizeHomeWidget minimised the window (no tray to hide it in).
    bool m_bMinimizedForGame = false;
    // The window was active at its last activation change.
    bool m_bActive = false;
};
