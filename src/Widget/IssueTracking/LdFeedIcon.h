#pragma once

#include <QPointer>
#include <QWidget>

class LdFeedBar;
class QLabel;
class QPixmap;
class QVBoxLayout;

// What an icon of a feed bar shares with its twin: the DPI scale it was built for, its picture
// centred in it, and a pop-up window under it while hovered. The cursor may move from the icon
// down onto the pop-up without closing it; entering an icon ends the hover of the bar's others.
class LdFeedIcon : public QWidget
{
public:
    ~LdFeedIcon() override;

    virtual void setDPIScale(float scale) = 0;
    bool isHover() const { return m_bHover; }
    void setHover(bool hover);

protected:
    explicit LdFeedIcon(LdFeedBar* bar);

    // The picture label in a column without margins.
    QLabel* addPictureLabel(const char* objectName, const QSize& size, const QPixmap& picture);
    // Builds m_pPopup for the current scale.
    virtual void makePopup() = 0;
    // A new pop-up for a new scale; one that was open is closed.
    void remakePopup();
    void hidePopup();
    QRect screenRect(const QWidget* widget) const;

    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

    QWidget* m_pPopup = nullptr;
    bool m_bHover = false;
    float m_fScale = 1.0f;

private:
    QPointer<LdFeedBar> m_pBar;
    QVBoxLayout* m_pLayout = nullptr;
};
