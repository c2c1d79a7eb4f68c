#pragma once

#include "Widget/IssueTracking/LdFeedBar.h"

#include <QList>
#include <QSize>

class LdIssueImage;
class LdIssueModel;
class QHBoxLayout;

// The issue-tracking bar of the top bar: one icon per shown tool of the publisher's
// issue-tracking feed, each with a tip and a page. Icons are cached in the issue image folder
// under the tool's iconMd5; a tool whose iconMd5 is not 32 hexadecimal digits gets no file and
// is not shown.
class LdIssueSetting : public LdFeedBar
{
    Q_OBJECT
public:
    // More tools than the bar could ever show are not read.
    static constexpr int kMaxRecords = 200;

    explicit LdIssueSetting(QWidget* parent = nullptr);
    ~LdIssueSetting() override;

    // The cursor entered the main window: the tip of a hovered icon closes when the cursor has
    // left both the icon and its tip.
    void hideIconTips();
    // Clears the hover state of every icon but icon.
    void clearOtherHover(LdIssueImage* icon);

    void checkIssueSettingRes(bool retry) { checkRes(retry); }
    // 0 when the reply replaced the records (an empty or switched-off feed gives none); -1 for
    // an empty or unparsable reply, which leaves records and icons as they were.
    int handleIssueSettingInfo(const QString& data);
    void checkNeedClearLocalImgs(const QList<LdIssueModel*>& records);
    void layoutIcons() override;
    void clearIcons() override;

    QList<LdIssueImage*> icons() const;
    int recordCount() const override;
    // The cached file of a tool, or empty when its iconMd5 cannot name one.
    static QString iconFilePathFor(const QString& folder, const QString& iconMd5, const QString& iconSrc);

protected:
    QString nextFeedUrl() override;
    int parseFeed(const QString& data) override { return handleIssueSettingInfo(data); }
    void cleanCache() override;
    QString imageFolder() const override;
    LdIconDownloadThread* createDownloadThread() override;
    void scaleIcons(float scale) override;

private:
    QList<LdIssueModel*> m_lstRecords;
    QList<LdIssueImage*> m_lstIcons;
    QHBoxLayout* m_pLayout = nullptr;
    const QSize m_baseSize{0, kBaseHeight};
};
