#pragma once

#include "Widget/IssueTracking/LdFeedBar.h"
#include "Widget/IssueTracking/LdFeedRecords.h"

#include <QList>

class LdCircleImage;
class LdSocialModel;

// The social bar of the top bar: one round button per shown entry of the publisher's social
// feed, each with a pop-up (a QR code with an optional jump link, or a hint when the button itself
// opens the page). Each entry caches two files in the social image folder, the button image under
// buttonMd5 and the QR code under qrCodeMd5; a name that is not 32 hexadecimal digits gets no
// file, and an entry without a button image is not shown.
class LdSocialMedia : public LdFeedBar
{
    Q_OBJECT
public:
    explicit LdSocialMedia(QWidget* parent = nullptr);
    ~LdSocialMedia() override;

    void checkSocialMediaRes(bool retry) { checkRes(retry); }
    // 0 when the reply replaced the records (an empty or switched-off feed gives none); -1 for an
    // empty or unparsable reply, which leaves records and buttons as they were.
    int handleSocialMediaInfo(const QString& data);
    void checkNeedClearLocalImgs(const QList<LdSocialModel*>& records);

    QList<LdCircleImage*> buttons() const;
    int recordCount() const override;

protected:
    QString nextFeedUrl() override;
    int parseFeed(const QString& data) override { return handleSocialMediaInfo(data); }
    void cleanCache() override;
    QString imageFolder() const override;
    LdIconDownloadThread* createDownloadThread() override;
    QList<LdFeedIcon*> makeIcons() override;

private:
    LdFeedRecords<LdSocialModel> m_records{m_mutex};
};
