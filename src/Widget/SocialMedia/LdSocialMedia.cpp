#include "Widget/SocialMedia/LdSocialMedia.h"

#include "Common/LdLog.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "Thread/LdSoicalMediaThread.h"
#include "Update/Model/LdSocialModel.h"
#include "Utils/LdInputValidator.h"
#include "Widget/SocialMedia/LdCircleImage.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLayoutItem>
#include <QMutexLocker>
#include <QSet>

namespace {
const LdFeedBar::Texts kTexts = {"SocialUrl empty",
                                 "failed to download socialInfo:%d,tryCount:%d",
                                 "succeed in getting socialInfo",
                                 "handleSocialMediaInfo failed, ret: %d",
                                 "SocialMedia size=%d",
                                 true,
                                 "remove old LdSoicalMediaThread connection",
                                 "Social Imgs download Finished"};

QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}

// The cached file of one of an entry's two pictures, or empty when its MD5 cannot name one.
QString cachedPath(const QString& folder, const QString& md5, const QString& src, const char* what)
{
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

LdSocialMedia::~LdSocialMedia()
{
    // Buttons copied what they show; the records are ours alone.
    QMutexLocker lock(&m_mutex);
    qDeleteAll(m_lstRecords);
    m_lstRecords.clear();
}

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
    if (data.isEmpty())
        return -1;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull() || document.isEmpty()) {
        LD_LOGE("%s", logText(error.errorString()).constData());
        return -1;
    }

    QList<LdSocialModel*> records;
    const QJsonObject root = document.object();
    const QJsonValue feedSwitch = root.value(QStringLiteral("switch"));
    const QJsonValue social = root.value(QStringLiteral("social"));
    if (!feedSwitch.isDouble() || feedSwitch.toInt() == 0) {
        LD_LOGI("switch:%d", 0);
    } else if (social.isArray()) {
        const QString folder = imageFolder();
        const QJsonArray array = social.toArray();
        if (array.size() > kMaxRecords)
            LD_LOGW("social feed holds %d entries, only the first %d are read", int(array.size()),
                    kMaxRecords);
        for (int i = 0; i < array.size() && i < kMaxRecords; ++i) {
            const QVariantMap map = array.at(i).toObject().toVariantMap();
            auto* record = new LdSocialModel(&map);
            if (!record->buttonMd5().isEmpty())
                record->setButtonFilePath(
                    cachedPath(folder, record->buttonMd5(), record->buttonSrc(), "button"));
            if (!record->qrCodeMd5().isEmpty())
                record->setQrCodeFilePath(
                    cachedPath(folder, record->qrCodeMd5(), record->qrCodeSrc(), "qrCode"));
            records.append(record);
        }
    }

    QList<LdSocialModel*> old;
    {
        QMutexLocker lock(&m_mutex);
        old = m_lstRecords;
        m_lstRecords = records;
    }
    // Buttons and download threads copied what they need: nothing points at the old records.
    qDeleteAll(old);
    return 0;
}

int LdSocialMedia::recordCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_lstRecords.size();
}

void LdSocialMedia::cleanCache()
{
    QList<LdSocialModel*> records;
    {
        QMutexLocker lock(&m_mutex);
        records = m_lstRecords;
    }
    checkNeedClearLocalImgs(records);
}

void LdSocialMedia::checkNeedClearLocalImgs(const QList<LdSocialModel*>& records)
{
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

LdIconDownloadThread* LdSocialMedia::createDownloadThread()
{
    QList<LdSocialModel*> records;
    {
        QMutexLocker lock(&m_mutex);
        records = m_lstRecords;
    }
    // The thread copies what it needs from the records at once.
    return new LdSoicalMediaThread(records);
}

void LdSocialMedia::layoutIcons()
{
    if (!m_pLayout) {
        m_pLayout = new QHBoxLayout();
        m_pLayout->setSpacing(0);
    }
    QList<LdSocialModel*> records;
    {
        QMutexLocker lock(&m_mutex);
        m_lstButtons.clear();
        records = m_lstRecords;
    }
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    for (const LdSocialModel* record : qAsConst(records)) {
        if (!record->isSwitchOn() || record->buttonFilePath().isEmpty())
            continue;
        auto* button = new LdCircleImage(record, this);
        m_pLayout->addWidget(button);
        QMutexLocker lock(&m_mutex);
        m_lstButtons.append(button);
    }
    if (layout() != m_pLayout)
        setLayout(m_pLayout);
    // The top bar places the bar by its size hint: a new row of buttons asks for a new place.
    updateGeometry();
    setIdle();
}

void LdSocialMedia::clearIcons()
{
    if (!m_pLayout)
        return;
    {
        QMutexLocker lock(&m_mutex);
        m_lstButtons.clear();
    }
    while (QLayoutItem* item = m_pLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Its pop-up is a window of its own: closed now, not when the button goes.
            if (auto* button = dynamic_cast<LdCircleImage*>(widget))
                button->setHover(false);
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

QList<LdCircleImage*> LdSocialMedia::buttons() const
{
    QMutexLocker lock(&m_mutex);
    return m_lstButtons;
}

void LdSocialMedia::scaleIcons(float scale)
{
    for (LdCircleImage* button : buttons())
        button->setDPIScale(scale);
}

void LdSocialMedia::clearOtherHover(LdCircleImage* button)
{
    for (LdCircleImage* other : buttons()) {
        if (other != button)
            other->setHover(false);
    }
}
