#include "Update/LdUpdateManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "Game/LdGameFileHelper.h"
#include "System/LdlanguageManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTimer>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// Every endpoint of the "default" package with a non-empty "url", in order.
QStringList endpointUrls(const QList<LdCDNData>& list)
{
    QStringList urls;
    for (const LdCDNData& cdn : list) {
        if (!cdn.url.isEmpty())
            urls.append(cdn.url);
    }
    return urls;
}

// A present, non-null switch takes its integer value (0 for a non-number); null keeps it.
void readSwitch(const QJsonObject& root, const char* key, int& value, const char* absentText)
{
    if (!root.contains(QLatin1String(key))) {
        LD_LOGI("%s", absentText);
        return;
    }
    const QJsonValue item = root.value(QLatin1String(key));
    if (item.isNull())
        return;
    value = item.isDouble() ? item.toInt() : 0;
}
} // namespace

LdUpdateManager* LdUpdateManager::instance()
{
    return LdSingleton<LdUpdateManager>::instance([] { return new LdUpdateManager(); });
}

LdUpdateManager::LdUpdateManager(QObject* parent) : QObject(parent), m_pSpeedTimer(new QTimer(this))
{
    m_pSpeedTimer->setInterval(1000);
}

LdUpdateManager::~LdUpdateManager() = default;

int LdUpdateManager::addRemoteVersionData(const QString& text)
{
    if (text.isEmpty())
        return -1;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull() || document.isEmpty()) {
        LD_LOGE("json parse error: %s", utf8(error.errorString()).constData());
        return -1;
    }
    const QJsonObject root = document.object();
    const QString language = LdlanguageManager::instance()->currentLanguageCode();

    if (root.contains("default"))
        m_defaultModel.setData(root.value("default").toObject());
    else
        LD_LOGI("default is null");

    if (root.contains("optional"))
        m_optionalModel.setData(root.value("optional").toObject());

    readSwitch(root, "crashInitSwitch", m_nCrashInitSwitch, "crashInitSwitch is null");
    readSwitch(root, "animateBgSwitch", m_nAnimateBgSwitch, "animateBgSwitch is null");

    if (!root.contains("animateBackgroundLanguage")) {
        LD_LOGI("animateBackground is null");
    } else {
        const QJsonObject languages = root.value("animateBackgroundLanguage").toObject();
        if (!languages.contains(language)) {
            LD_LOGI("json object not contains:%s", utf8(language).constData());
        } else {
            m_animateBgModel.cdnUrls = endpointUrls(m_defaultModel.cdnList());
            m_animateBgModel.setData(languages.value(language).toObject());
        }
    }

    readSwitch(root, "navigationBarSwitch", m_nNavigationBarSwitch, "navigationBarSwitch is null");

    const QJsonValue navigation = root.value("navigationBarLanguage");
    QString navigationText;
    if (!navigation.isObject()) {
        LD_LOGI("navigationBarLanguage is null or not type of Object");
    } else {
        const QJsonValue path = navigation.toObject().value(language);
        if (path.isString()) {
            m_navigationBarModel.cdnUrls = endpointUrls(m_defaultModel.cdnList());
            m_navigationBarModel.path = path.toString();
        }
        navigationText = path.toVariant().toString();
    }

    const QJsonValue gray = root.value("resourcesGray");
    if (!gray.isObject()) {
        LD_LOGI("resourcesGray is null or not type of object");
    } else {
        const QJsonObject grayObject = gray.toObject();
        if (grayObject.contains("grayUrl"))
            m_strGrayUrl = grayObject.value("grayUrl").toVariant().toString();
        if (grayObject.contains("graySwitch"))
            m_nGraySwitch = grayObject.value("graySwitch").toInt();
    }

    LD_LOGI("crashInitSwitch:%d,animateSwitch:%d,navigationBarSwitch:%d,navigationBarLanguage[\"%s\"]:%s,"
            "nGraySwitch:%d,grayUrl:%s,strLanguage:%s",
            m_nCrashInitSwitch, m_nAnimateBgSwitch, m_nNavigationBarSwitch, utf8(language).constData(),
            utf8(navigationText).constData(), m_nGraySwitch, utf8(m_strGrayUrl).constData(),
            utf8(language).constData());
    return 0;
}

bool LdUpdateManager::checkInstallerFileMd5()
{
    LdUpdateModel* model = chosenModel();
    const QString path = model->getCachePath();
    return !path.isEmpty() && LdGameFileHelper::checkFileMd5(path, model->installerMD5());
}

qint64 LdUpdateManager::getInstallerSize()
{
    return chosenModel()->installerSize();
}

QString LdUpdateManager::getInstallerCachePath()
{
    return chosenModel()->getCachePath();
}

QString LdUpdateManager::getTargetVersion()
{
    return chosenModel()->version();
}
