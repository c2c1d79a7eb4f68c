#pragma once

#include "Widget/SocialMedia/LdSocialEntry.h"

#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QWidget>

class LdSocialCellWidget;
class LdSocialMedia;
class LdSocialModel;
class QLabel;
class QVBoxLayout;

// One round button of the social bar: the entry's button image over a faint round background, or
// over the selected background while hovered, with its pop-up under it. In link mode (no jump text
// and no QR code) a left press opens the entry's page.
class LdCircleImage : public QWidget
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
    void setDPIScale(float scale);
    bool isHover() const { return m_bHover; }
    void setHover(bool hover);

    bool isLinkMode() const { return m_bLinkMode; }
    QString imagePath() const { return m_strImagePath; }
    const LdSocialEntry& entry() const { return m_entry; }
    LdSocialCellWidget* cell() const { return m_pCell; }
    QLabel* imageLabel() const { return m_pImageLabel; }
    QSize backgroundSize() const { return m_backgroundSize; }

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void loadBackgrounds();
    void makeCell();
    void hideCell();
    QRect screenRect(const QWidget* widget) const;

    bool m_bHasRecord = false;
    LdSocialEntry m_entry;
    QString m_strImagePath;
    LdSocialCellWidget* m_pCell = nullptr;
    QPointer<LdSocialMedia> m_pBar;
    bool m_bHover = false;
    bool m_bLinkMode = true;
    QPixmap m_image;
    QPixmap m_selectedBg;
    QPixmap m_normalBg;
    QLabel* m_pImageLabel = nullptr;
    QVBoxLayout* m_pLayout = nullptr;
    float m_fScale = 1.0f;
    QSize m_size = kBaseSize;
    QSize m_imageSize = kBaseImageSize;
    QSize m_backgroundSize = kBaseBackgroundSize;
};
