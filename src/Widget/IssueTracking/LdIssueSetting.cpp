#include "Widget/IssueTracking/LdIssueSetting.h"

#include "Common/LdLog.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "Thread/LdCommonThread.h"
#include "Update/Model/LdIssueModel.h"
#include "Utils/LdInputValidator.h"
#include "Widget/IssueTracking/LdIssueImage.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLayoutItem>
#include <QMutexLocker>
#include <QSet>

namespace {
const LdFeedBar::Texts kTexts = {"IssueUrl empty",
                                 "failed to download IssueInfo:%d,tryCount:%d",
                                 "succeed in getting issueInfo",
                                 "handleIssueSettingInfo failed, ret: %d",
                                 "IssueInfo size=%d",
                                 false,
                                 "remove old LdCommonThread connection",
                                 "issue Imgs download Finished"};

QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}
} // namespace

LdIssueSetting::LdIssueSetting(QWidget* parent) : LdFeedBar(kTexts, parent)
{
    setObjectName("LdIssueSetting");
}

LdIssueSetting::~LdIssueSetting()
{
    // Icons copied what they show; the records are ours alone.
    QMutexLocker lock(&m_mutex);
    qDeleteAll(m_lstRecords);
    m_lstRecords.clear();
}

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
    if (data.isEmpty())
        return -1;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull() || document.isEmpty()) {
        LD_LOGE("%s", logText(error.errorString()).constData());
        return -1;
    }

    QList<LdIssueModel*> records;
    const QJsonObject root = document.object();
    const QJsonValue feedSwitch = root.value(QStringLiteral("switch"));
    const QJsonValue icons = root.value(QStringLiteral("icons"));
    if (!feedSwitch.isDouble() || feedSwitch.toInt() == 0) {
        LD_LOGI("switch:%d", 0);
    } else if (icons.isArray()) {
        const QString folder = imageFolder();
        const QJsonArray array = icons.toArray();
        if (array.size() > kMaxRecords)
            LD_LOGW("issue feed holds %d tools, only the first %d are read", int(array.size()), kMaxRecords);
        for (int i = 0; i < array.size() && i < kMaxRecords; ++i) {
            const QVariantMap map = array.at(i).toObject().toVariantMap();
            auto* record = new LdIssueModel(&map);
            if (!record->iconMd5().isEmpty()) {
                const QString path = iconFilePathFor(folder, record->iconMd5(), record->iconSrc());
                if (path.isEmpty())
                    LD_LOGW("no icon file for iconMd5 %s", logText(record->iconMd5()).constData());
                else
                    record->setIconFilePath(path);
            }
            records.append(record);
        }
    }

    QList<LdIssueModel*> old;
    {
        QMutexLocker lock(&m_mutex);
        old = m_lstRecords;
        m_lstRecords = records;
    }
    // Icons and download threads copied what they need: nothing points at the old records.
    qDeleteAll(old);
    return 0;
}

int LdIssueSetting::recordCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_lstRecords.size();
}

void LdIssueSetting::cleanCache()
{
    QList<LdIssueModel*> records;
    {
        QMutexLocker lock(&m_mutex);
        records = m_lstRecords;
    }
    checkNeedClearLocalImgs(records);
}

void LdIssueSetting::checkNeedClearLocalImgs(const QList<LdIssueModel*>& records)
{
    QSet<QString> keep;
    for (const LdIssueModel* record : records) {
        if (record && !record->iconMd5().isEmpty())
            keep.insert(record->iconMd5());
    }
    removeStaleCacheEntries(imageFolder(), keep);
}

LdIconDownloadThread* LdIssueSetting::createDownloadThread()
{
    QList<LdIssueModel*> records;
    {
        QMutexLocker lock(&m_mutex);
        records = m_lstRecords;
    }
    // The thread copies what it needs from the records at once.
    return new LdCommonThread(records);
}

void LdIssueSetting::layoutIcons()
{
    if (!m_pLayout) {
        m_pLayout = new QHBoxLayout();
        m_pLayout->setSpacing(0);
    }
    QList<LdIssueModel*> records;
    {
        QMutexLocker lock(&m_mutex);
        m_lstIcons.clear();
        records = m_lstRecords;
    }
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    for (const LdIssueModel* record : qAsConst(records)) {
        if (!record->isSwitchOn() || record->iconFilePath().isEmpty())
            continue;
        auto* icon = new LdIssueImage(record, this);
        m_pLayout->addWidget(icon);
        QMutexLocker lock(&m_mutex);
        m_lstIcons.append(icon);
    }
    if (layout() != m_pLayout)
        setLayout(m_pLayout);
    setIdle();
    qDebug().noquote() << QStringLiteral("VAVOVIDIS LdIssueSetting--->width:%1, hegith:%2, size:%3")
                              .arg(m_baseSize.width())
                              .arg(m_baseSize.height())
                              .arg(records.size());
}

void LdIssueSetting::clearIcons()
{
    if (!m_pLayout)
        return;
    {
        QMutexLocker lock(&m_mutex);
        m_lstIcons.clear();
    }
    while (QLayoutItem* item = m_pLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Its tip is a window of its own: closed now, not when the icon goes.
            if (auto* icon = dynamic_cast<LdIssueImage*>(widget))
                icon->setHover(false);
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

QList<LdIssueImage*> LdIssueSetting::icons() const
{
    QMutexLocker lock(&m_mutex);
    return m_lstIcons;
}

void LdIssueSetting::scaleIcons(float scale)
{
    for (LdIssueImage* icon : icons())
        icon->setDPIScale(scale);
}

void LdIssueSetting::hideIconTips()
{
    for (LdIssueImage* icon : icons()) {
        if (icon->isHover()) {
            icon->checkHideTip();
            return;
        }
    }
}

void LdIssueSetting::clearOtherHover(LdIssueImage* icon)
{
    for (LdIssueImage* other : icons()) {
        if (other != icon)
            other->setHover(false);
    }
}
