#pragma once

#include "Widget/IssueTracking/LdFeedIcon.h"
#include "Widget/SocialMedia/LdSocialEntry.h"

#include <QPixmap>
#include <QSize>

class LdSocialCellWidget;
class LdSocialMedia;
class LdSocialModel;
class QLabel;

// One round button of the social bar: the entry's button image over a faint round background, or
// over the selected background while hovered, with its pop-up under it. In link mode (no jump text
// and no QR code) a left press opens the entry's page. The image is decoded off the main thread and
// shows a moment after the button.
class LdCircleImage : public LdFeedIcon
{
public:
    static constexpr QSize kBaseSize{54, 60};
    static constexpr QSize kBaseImageSize{28, 28};
    static constexpr QSize kBaseBackgroundSize{40, 40};
    static constexpr int kQrCellWidth = 172;
    static constexpr int kLinkCellWidth = 80;
    static constexpr int kMediaClickEvent = 10041;

    // record may be null: an empty button without page, in link mode.
    LdCircleImage(const LdSocialModel* record, LdSocialMedia* bar);
    ~LdCircleImage() override;

    void setUpUI();
    void setDPIScale(float scale) override;

    bool isLinkMode() const { return m_bLinkMode; }
    QString imagePath() const { return m_strImagePath; }
    const LdSocialEntry& entry() const { return m_entry; }
    LdSocialCellWidget* cell() const;
    QLabel* imageLabel() const { return m_pImageLabel; }
    QSize backgroundSize() const { return m_backgroundSize; }

protected:
    void makePopup() override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadBackgrounds();
    // The QR pop-up's width: the design width, or more for a jump link widened by its text.
    int qrCellWidth(const LdSocialCellWidget* cell) const;
    // The cached button image arrives decoded later.
    void requestImage();

    bool m_bHasRecord = false;
    LdSocialEntry m_entry;
    QString m_strImagePath;
    bool m_bLinkMode = true;
    QPixmap m_image;
    QPixmap m_selectedBg;
    QPixmap m_normalBg;
    QLabel* m_pImageLabel = nullptr;
    QSize m_size = kBaseSize;
    QSize m_imageSize = kBaseImageSize;
    QSize m_backgroundSize = kBaseBackgroundSize;
};
