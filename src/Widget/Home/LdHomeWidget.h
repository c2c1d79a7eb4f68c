#pragma once

#include "Widget/Home/LdHomePanelHost.h"

#include <QRect>
#include <QSize>
#include <QWidget>

class QSystemTrayIcon;
class QTimer;

// The launcher's frameless main window.
class LdHomeWidget : public QWidget, public LdHomePanelHost
{
    Q_OBJECT
public:
    explicit LdHomeWidget(QWidget* parent = nullptr);
    ~LdHomeWidget() override;

    // Size of the inner render widget, (0, 0) when it does not exist.
    QSize getRenderSize() const;
    // Fits size and scale to the DPI of the given screen area (empty: the screen that holds the window).
    void adjustDPIChange(const QRect& rect);
    void hideTrayIcon();
    // Restores a minimised or hidden window and brings it to the front.
    void restoreAndRaise();
    // The close button: hides to the tray, or ends the launcher when the user chose so.
    void onCloseWindow();

    qreal dpiScale() const { return m_fScale; }

    // No download home page yet: nothing to show.
    bool showDownHomePanel(int state) override;

    // The delays before the next game index and gray retries.
    int indexRetryDelayMs() const { return m_nIndexRetryDelayMs; }
    int grayRetryDelayMs() const { return m_nGrayRetryDelayMs; }

public slots:
    // The outcome of a game request chain. For now the retries only; the panels come with the
    // download home page.
    void hanlderGameCheckStyle(int style);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void connectUpdateManager();

    static constexpr int kBaseWidth = 1280;
    static constexpr int kBaseHeight = 720;
    static constexpr int kQuitDelayMs = 1000;
    static constexpr int kIndexRetryFirstMs = 1000;
    static constexpr int kGrayRetryStepMs = 5000;
    static constexpr int kRetryMaxMs = 60000;

    QWidget* m_pRenderWidget = nullptr;
    QSystemTrayIcon* m_pTrayIcon = nullptr;
    QTimer* m_pTimer = nullptr;
    QPoint m_dragOffset;
    qreal m_fScale = 1.0;
    bool m_bVersionRequested = false;
    int m_nIndexRetryDelayMs = kIndexRetryFirstMs;
    int m_nGrayRetryDelayMs = 0;
};
