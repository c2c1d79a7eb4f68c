#pragma once

#include "Widget/IssueTracking/LdFeedBar.h"

#include <QList>
#include <QSize>

class LdCircleImage;
class LdSocialModel;
class QHBoxLayout;

// The social bar of the top bar: one round button per shown entry of the publisher's social
// feed, each with a pop-up (a QR code with an optional jump link, or a hint when the button itself
// opens the page). Each entry caches two files in the social image folder, the button image under
// buttonMd5 and the QR code under qrCodeMd5; a name that is not 32 hexadecimal digits gets no
// file, and an entry without a button image is not shown.
class LdSocialMedia : public LdFeedBar
{
    Q_OBJECT
public:
    // More entries than the bar could ever show are not read.
    static constexpr int kMaxRecords = 200;

    explicit LdSocialMedia(QWidget* parent = nullptr);
    ~LdSocialMedia() override;

    // Clears the hover state of every button but button.
    void clearOtherHover(LdCircleImage* button);

    void checkSocialMediaRes(bool retry) { checkRes(retry); }
    // 0 when the reply replaced the records (an empty or switched-off feed gives none); -1 for an
    // empty or unparsable reply, which leaves records and buttons as they were.
    int handleSocialMediaInfo(const QString& data);
    void checkNeedClearLocalImgs(const QList<LdSocialModel*>& records);
    void layoutIcons() override;
    void clearIcons() override;

    QList<LdCircleImage*> buttons() const;
    int recordCount() const override;

protected:
    QString nextFeedUrl() override;
    int parseFeed(const QString& data) override { return handleSocialMediaInfo(data); }
    void cleanCache() override;
    QString imageFolder() const override;
    LdIconDownloadThread* createDownloadThread() override;
    void scaleIcons(float scale) override;

private:
    QList<LdSocialModel*> m_lstRecords;
    QList<LdCircleImage*> m_lstButtons;
    QHBoxLayout* m_pLayout = nullptr;
    const QSize m_baseSize{0, kBaseHeight};
};
