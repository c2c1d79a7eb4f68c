#pragma once

#include <QFont>
#include <QPointer>
#include <QSize>
#include <QWidget>

class LdFeedIcon;

// What the pop-ups under the icons of the two feed bars share: a frameless tool window drawn as a
// white panel with rounded corners below a small arrow, shaped to just those (no compositor needed),
// and a leave that ends its icon's hover unless the cursor went back onto the icon.
class LdFeedPopup : public QWidget
{
public:
    static constexpr int kCornerRadius = 6;
    static constexpr QSize kBaseArrowSize{12, 6};
    static constexpr int kBaseFontPixelSize = 14;

    QWidget* arrowWidget() const { return m_pArrow; }
    int arrowHeight() const { return m_arrowSize.height(); }

protected:
    // owner may be null: then nothing ends with the leave.
    explicit LdFeedPopup(LdFeedIcon* owner);

    // How the arrow row fits the panel.
    enum class ArrowRow
    {
        // The arrow between two 10-pixel spacers, the row as narrow as that.
        Narrow,
        // The spacers share whatever width the panel has.
        FullWidth,
    };
    // The row holding the arrow picture, named namePrefix + "ArrowRow" and its arrow namePrefix + "Arrow".
    QWidget* makeArrowRow(ArrowRow kind, const QString& arrowPicture, const QString& namePrefix);
    // The arrow size and the text font for scale.
    void scaleArrowAndFont(float scale);

    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QSize m_arrowSize = kBaseArrowSize;
    QFont m_font;

private:
    void updateShape();

    QPointer<LdFeedIcon> m_pOwner;
    QWidget* m_pArrowRow = nullptr;
    QWidget* m_pArrow = nullptr;
};
