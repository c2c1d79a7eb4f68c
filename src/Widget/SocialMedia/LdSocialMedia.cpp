/*
 * Turns the social feed's reply into records and the records into buttons, supplying the
 * feed-specific steps for LdFeedBar. A reply is parsed into a complete new list, with cache paths
 * worked out for its pictures, before it replaces the old records. The download thread, the cache
 * cleanup and the buttons all start from that list in m_records. Records and buttons need not
 * match in number, as switched-off entries and those without a button path get no button.
 */
#include "Widget/SocialMedia/LdSocialMedia.h"

#include "Common/LdLog.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "Thread/LdSoicalMediaThread.h"
#include "Update/Model/LdSocialModel.h"
#include "Utils/LdInputValidator.h"
#include "Widget/SocialMedia/LdCircleImage.h"

#include <QSet>

namespace {
// Filled by position, so the order must follow the members of LdFeedBar::Texts. Keep the number
// and order of the %d placeholders when changing a text, as the arguments are supplied elsewhere.
const LdFeedBar::Texts kTexts = {"SocialUrl empty",
                                 "failed to download socialInfo:%d,tryCount:%d",
                                 "succeed in getting socialInfo",
                                 "handleSocialMediaInfo failed, ret: %d",
                                 "SocialMedia size=%d",
                                 true,
                                 "remove old LdSoicalMediaThread connection",
                                 "Social Imgs download Finished",
                                 "social feed holds %d entries, only the first %d are read",
                                 "social feed"};

QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}

// The cached file of one of an entry's two pictures, or empty when its MD5 cannot name one.
QString cachedPath(const QString& folder, const QString& md5, const QString& src, const char* what)
{
    // The word in what serves the log line alone; the path depends on folder, MD5 and source.
    const QString path = LdInputValidator::md5CacheFilePath(folder, md5, src);
    if (path.isEmpty())
        LD_LOGW("no %s file for md5 %s", what, logText(md5).constData());
    return path;
}
} // namespace

LdSocialMedia::LdSocialMedia(QWidget* parent) : LdFeedBar(kTexts, parent)
{
    setObjectName("LdSocialMedia");
}

// Buttons copied what they show; the records go with m_records.
LdSocialMedia::~LdSocialMedia() = default;

QString LdSocialMedia::nextFeedUrl()
{
    return LdAppInfo::instance()->getSocialUrl();
}

QString LdSocialMedia::imageFolder() const
{
    return LdSystem::instance()->getSocialImageDirectoryPath();
}

int LdSocialMedia::handleSocialMediaInfo(const QString& data)
{
    QList<QVariantMap> maps;
    // Returns before m_records is touched, so a reply that can't be read leaves the current
    // records in place.
    if (!readFeed(data, QStringLiteral("social"), &maps))
        return -1;
    QList<LdSocialModel*> records;
    const QString folder = maps.isEmpty() ? QString() : imageFolder();
    for (const QVariantMap& map : qAsConst(maps)) {
        auto* record = new LdSocialModel(&map);
        // An entry without an MD5 is no error: its path is not set and nothing is logged, unlike
        // an MD5 that gives no path.
        if (!record->buttonMd5().isEmpty())
            record->setButtonFilePath(cachedPath(folder, record->buttonMd5(), record->buttonSrc(), "button"));
        if (!record->qrCodeMd5().isEmpty())
            record->setQrCodeFilePath(cachedPath(folder, record->qrCodeMd5(), record->qrCodeSrc(), "qrCode"));
        records.append(record);
    }
    // Hands the new records over to m_records. Existing buttons and pop-ups hold copies of their
    // entries, so they don't depend on the records being replaced.
    m_records.replace(records);
    return 0;
}

int LdSocialMedia::recordCount() const
{
    // Counts all records, including those that makeIcons() passes over.
    return m_records.size();
}

void LdSocialMedia::cleanCache()
{
    checkNeedClearLocalImgs(m_records.list());
}

void LdSocialMedia::checkNeedClearLocalImgs(const QList<LdSocialModel*>& records)
{
    // Switched-off entries are kept as well, since the switch isn't looked at here. Entries
    // sharing a picture add its MD5 once.
    QSet<QString> keep;
    for (const LdSocialModel* record : records) {
        if (!record)
            continue;
        if (!record->buttonMd5().isEmpty())
            keep.insert(record->buttonMd5());
        if (!record->qrCodeMd5().isEmpty())
            keep.insert(record->qrCodeMd5());
    }
    removeStaleCacheEntries(imageFolder(), keep);
}

// Returns a new thread without starting it, so starting it is left to the caller.
LdIconDownloadThread* LdSocialMedia::createDownloadThread()
{
    // The thread copies what it needs from the records at once.
    return new LdSoicalMediaThread(m_records.list());
}

QList<LdFeedIcon*> LdSocialMedia::makeIcons()
{
    QList<LdFeedIcon*> buttons;
    for (const LdSocialModel* record : m_records.list()) {
        // Tests the path, not the file: if the picture can't be loaded, the button still takes its
        // place but stays blank. Buttons follow the order of the records.
        if (record->isSwitchOn() && !record->buttonFilePath().isEmpty())
            buttons.append(new LdCircleImage(record, this));
    }
    return buttons;
}

QList<LdCircleImage*> LdSocialMedia::buttons() const
{
    QList<LdCircleImage*> buttons;
    // The cast relies on makeIcons() creating nothing but LdCircleImage; another icon type there
    // would break it.
    for (LdFeedIcon* icon : feedIcons())
        buttons.append(static_cast<LdCircleImage*>(icon));
    return buttons;
}
