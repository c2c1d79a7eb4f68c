#pragma once

#include "Widget/IssueTracking/LdFeedPopup.h"
#include "Widget/SocialMedia/LdSocialEntry.h"

#include <QCoreApplication>
#include <QSize>

class LdCircleImage;
class LdSocialLabel;
class QLabel;
class QVBoxLayout;

// The pop-up under a social button: a white panel with rounded corners below a small arrow. In QR
// mode it holds the jump link, the QR code and its caption (each when the entry has it); in link
// mode a short hint that the button opens the page. A frameless tool window; a new scale means a
// new cell (the button makes one).
class LdSocialCellWidget : public LdFeedPopup
{
    Q_DECLARE_TR_FUNCTIONS(LdSocialCellWidget)

public:
    static constexpr QSize kBaseQrSize{128, 128};

    // entry may be null (a button without record): an empty panel. It is copied. A negative scale
    // takes the DPI scale of LdUIManager.
    LdSocialCellWidget(const LdSocialEntry* entry, bool linkMode, LdCircleImage* owner, float scale = -1.0f);

    void setUpUI();
    void setDPIScale(float scale);
    // Its size for its width: a wrapped caption takes the lines it needs.
    void fitSize();

    bool isLinkMode() const { return m_bLinkMode; }
    LdSocialLabel* jumpLabel() const { return m_pJumpLabel; }
    QLabel* qrLabel() const { return m_pQrLabel; }
    QLabel* captionLabel() const { return m_pCaptionLabel; }
    QLabel* hintLabel() const { return m_pHintLabel; }

private:
    static constexpr int kHintPadding = 10;

    void applyScale(float scale);
    void setHintPadding();
    // The QR code arrives decoded later; a file that gives none takes its label away.
    void requestQrCode();

    bool m_bHasEntry = false;
    LdSocialEntry m_entry;
    bool m_bLinkMode = true;
    float m_fScale = 1.0f;
    QSize m_qrSize = kBaseQrSize;
    LdSocialLabel* m_pJumpLabel = nullptr;
    QLabel* m_pQrLabel = nullptr;
    QLabel* m_pCaptionLabel = nullptr;
    QLabel* m_pHintLabel = nullptr;
    QVBoxLayout* m_pLayout = nullptr;
};
