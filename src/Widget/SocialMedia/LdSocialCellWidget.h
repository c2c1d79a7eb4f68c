#pragma once

#include "Widget/SocialMedia/LdSocialEntry.h"

#include <QCoreApplication>
#include <QFont>
#include <QPointer>
#include <QSize>
#include <QWidget>

class LdCircleImage;
class LdSocialLabel;
class QLabel;
class QVBoxLayout;

// The pop-up under a social button: a white panel with rounded corners below a small arrow. In QR
// mode it holds the jump link, the QR code and its caption (each when the entry has it); in link
// mode a short hint that the button opens the page. A frameless tool window; a new scale means a
// new cell (the button makes one).
class LdSocialCellWidget : public QWidget
{
    Q_DECLARE_TR_FUNCTIONS(LdSocialCellWidget)

public:
    static constexpr int kCornerRadius = 6;
    static constexpr QSize kBaseArrowSize{12, 6};
    static constexpr QSize kBaseQrSize{128, 128};
    static constexpr int kBaseFontPixelSize = 14;

    // entry may be null (a button without record): an empty panel. It is copied. A negative scale
    // takes the DPI scale of LdUIManager.
    LdSocialCellWidget(const LdSocialEntry* entry, bool linkMode, LdCircleImage* owner, float scale = -1.0f);

    void setUpUI();
    void setDPIScale(float scale);
    // Its size for its width: a wrapped caption takes the lines it needs.
    void fitSize();

    bool isLinkMode() const { return m_bLinkMode; }
    QWidget* arrowWidget() const { return m_pArrow; }
    LdSocialLabel* jumpLabel() const { return m_pJumpLabel; }
    QLabel* qrLabel() const { return m_pQrLabel; }
    QLabel* captionLabel() const { return m_pCaptionLabel; }
    QLabel* hintLabel() const { return m_pHintLabel; }
    int arrowHeight() const { return m_arrowSize.height(); }

protected:
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyScale(float scale);
    void updateShape();

    bool m_bHasEntry = false;
    LdSocialEntry m_entry;
    bool m_bLinkMode = true;
    QPointer<LdCircleImage> m_pOwner;
    float m_fScale = 1.0f;
    QSize m_arrowSize = kBaseArrowSize;
    QSize m_qrSize = kBaseQrSize;
    QFont m_font;
    QWidget* m_pArrowRow = nullptr;
    QWidget* m_pArrow = nullptr;
    LdSocialLabel* m_pJumpLabel = nullptr;
    QLabel* m_pQrLabel = nullptr;
    QLabel* m_pCaptionLabel = nullptr;
    QLabel* m_pHintLabel = nullptr;
    QVBoxLayout* m_pLayout = nullptr;
};
