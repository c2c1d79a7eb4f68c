/*
 * Turns the issue-tracking feed into icons by filling in the steps that the shared feed bar leaves
 * to its subclass. A reply is parsed into records with their cache paths, and m_records takes them
 * over; icon building, downloads and cache cleaning each start from a list taken from there. Such
 * a list holds pointers and not copies of the records, so it must not be kept past the next
 * replace, which deletes them.
 */
#include "Widget/IssueTracking/LdIssueSetting.h"

#include "Common/LdLog.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "Thread/LdCommonThread.h"
#include "Update/Model/LdIssueModel.h"
#include "Utils/LdInputValidator.h"
#include "Widget/IssueTracking/LdIssueImage.h"

#include <QDebug>
#include <QSet>

namespace {
// The entries are positional and follow the member order of LdFeedBar::Texts. Their %d places have
// to keep their number and order for the code that fills them.
const LdFeedBar::Texts kTexts = {"IssueUrl empty",
                                 "failed to download IssueInfo:%d,tryCount:%d",
                                 "succeed in getting issueInfo",
                                 "handleIssueSettingInfo failed, ret: %d",
                                 "IssueInfo size=%d",
                                 false,
                                 "remove old LdCommonThread connection",
                                 "issue Imgs download Finished",
                                 "issue feed holds %d tools, only the first %d are read",
                                 "issue feed"};

QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}
} // namespace

LdIssueSetting::LdIssueSetting(QWidget* parent) : LdFeedBar(kTexts, parent)
{
    setObjectName("LdIssueSetting");
}

// Icons copied what they show; the records go with m_records.
LdIssueSetting::~LdIssueSetting() = default;

QString LdIssueSetting::nextFeedUrl()
{
    return LdAppInfo::instance()->getIssueTrackingUrl();
}

QString LdIssueSetting::imageFolder() const
{
    return LdSystem::instance()->getIssueImageDirectoryPath();
}

QString LdIssueSetting::iconFilePathFor(const QString& folder, const QString& iconMd5, const QString& iconSrc)
{
    return LdInputValidator::md5CacheFilePath(folder, iconMd5, iconSrc);
}

int LdIssueSetting::handleIssueSettingInfo(const QString& data)
{
    QList<QVariantMap> maps;
    // Nothing has been allocated yet, so a failed read can return at once and the former records
    // stay in use.
    if (!readFeed(data, QStringLiteral("icons"), &maps))
        return -1;
    QList<LdIssueModel*> records;
    const QString folder = maps.isEmpty() ? QString() : imageFolder();
    for (const QVariantMap& map : qAsConst(maps)) {
        auto* record = new LdIssueModel(&map);
        if (!record->iconMd5().isEmpty()) {
            const QString path = iconFilePathFor(folder, record->iconMd5(), record->iconSrc());
            if (path.isEmpty())
                LD_LOGW("no icon file for iconMd5 %s", logText(record->iconMd5()).constData());
            else
                record->setIconFilePath(path);
        }
        // A record without a file path is kept as well: it counts in recordCount, but makeIcons
        // passes over it. Three tools of which one has an unusable iconMd5 give three records and
        // at most two icons.
        records.append(record);
    }
    // Ownership moves here; the local pointers belong to m_records from now on.
    m_records.replace(records);
    return 0;
}

int LdIssueSetting::recordCount() const
{
    return m_records.size();
}

void LdIssueSetting::cleanCache()
{
    checkNeedClearLocalImgs(m_records.list());
}

void LdIssueSetting::checkNeedClearLocalImgs(const QList<LdIssueModel*>& records)
{
    // The switch is not looked at, so the pictures of switched-off tools are kept too and need no
    // new download when they are switched on. An empty list hands over an empty set.
    QSet<QString> keep;
    for (const LdIssueModel* record : records) {
        if (record && !record->iconMd5().isEmpty())
            keep.insert(record->iconMd5());
    }
    removeStaleCacheEntries(imageFolder(), keep);
}

LdIconDownloadThread* LdIssueSetting::createDownloadThread()
{
    // The thread copies what it needs from the records at once.
    return new LdCommonThread(m_records.list());
}

QList<LdFeedIcon*> LdIssueSetting::makeIcons()
{
    QList<LdFeedIcon*> icons;
    for (const LdIssueModel* record : m_records.list()) {
        // The path only says where the picture belongs; whether the file is there is not tested
        // here. Icons keep the order of the feed.
        if (record->isSwitchOn() && !record->iconFilePath().isEmpty())
            icons.append(new LdIssueImage(record, this));
    }
    return icons;
}

void LdIssueSetting::layoutIcons()
{
    LdFeedBar::layoutIcons();
    qDebug().noquote() << QStringLiteral("VAVOVIDIS LdIssueSetting--->width:%1, hegith:%2, size:%3")
                              .arg(m_baseSize.width())
                              .arg(m_baseSize.height())
                              .arg(recordCount());
}

QList<LdIssueImage*> LdIssueSetting::icons() const
{
    QList<LdIssueImage*> icons;
    // The cast holds because makeIcons creates nothing but LdIssueImage objects.
    for (LdFeedIcon* icon : feedIcons())
        icons.append(static_cast<LdIssueImage*>(icon));
    return icons;
}

void LdIssueSetting::hideIconTips()
{
    for (LdIssueImage* icon : icons()) {
        // The loop ends at the first hovered icon, so it counts on one icon being hovered at a
        // time.
        if (icon->isHover()) {
            icon->checkHideTip();
            return;
        }
    }
}
