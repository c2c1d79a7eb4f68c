#pragma once

#include "Widget/Base/LdBaseDialog.h"

#include <QPoint>
#include <QRect>
#include <QSize>

class QLabel;
class QPushButton;
class QTimer;

// The toast in the bottom-right corner of the primary screen: the game's icon, a bold first line
// and a dimmer second line. It stays 5 s, fades out in steps of 0.1 every 100 ms and deletes
// itself; its close button or a click on it end it early, and a click brings the main window
// back. It is refused (and deleted) while the user is busy with a full-screen program.
//
//     auto* toast = new LdNotifyDlg(tr("游戏安装完成"), gameName);
//     toast->show();                                  // owns itself from here on
//
// It scales by the primary screen's logical DPI, not by the UI scale, never below the design size.
// Texts longer than the design's lines (results in some languages) wrap to a second line or take a
// smaller size, so that they are always read whole.
class LdNotifyDlg : public LdBaseDialog
{
    Q_OBJECT
public:
    static constexpr int kShowMs = 5000;
    static constexpr int kFadeStepMs = 100;
    static constexpr int kScreenMargin = 24;

    LdNotifyDlg(const QString& first, const QString& second);
    // For a screen of the given logical DPI (96 is scale 1.0).
    LdNotifyDlg(const QString& first, const QString& second, qreal logicalDpi);
    ~LdNotifyDlg() override;

    void setVisible(bool visible) override;
    void fadeOut();

    double opacity() const { return m_fOpacity; }
    float dpiScale() const { return m_fDPIScale; }
    // Top-left corner of a toast of size in the bottom-right corner of the available area.
    static QPoint cornerPosition(const QRect& available, const QSize& size);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The toast cannot be dragged.
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The two lines' pixel sizes and the space above and below them that fit the toast.
    struct TextFit
    {
        int firstPixels = 0;
        int secondPixels = 0;
        bool secondWraps = false;
        int spacing = 0;
    };
    static constexpr int kTextGap = 8;
    static constexpr int kSmallestPixels = 12;
    static constexpr int kSmallestSpacing = 8;

    static qreal primaryScreenDpi();
    static TextFit fitTexts(const QString& first, const QString& second, const QFont& base, int width,
                            int height, float scale);
    void build(const QString& first, const QString& second, qreal logicalDpi);
    void fadeStep();
    void stopTimers();

    double m_fOpacity = 1.0;
    QTimer* m_pShowTimer = nullptr;
    QTimer* m_pFadeTimer = nullptr;
    QSize m_baseSize{456, 120};
    QSize m_minSize{456, 120};
    QSize m_currentSize;
    float m_fDPIScale = 1.0f;
};
