#include "Widget/Setting/LdSettingDialog.h"

#include "App/LdAppManager.h"
#include "File/LdFilePreference.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdlanguageManager.h"

#include <QJsonObject>
#include <QVariantMap>

namespace {
QJsonObject change(const QString& config, const QString& after)
{
    QJsonObject obj;
    obj.insert("config", config);
    obj.insert(config + "_after", after);
    return obj;
}
} // namespace

QJsonArray LdSettingDialog::settingChanges()
{
    LdAppManager* manager = LdAppManager::instance();
    QString speedLimit;
    if (LdFilePreference::instance()->read(QStringLiteral("speedLimit"), speedLimit) != 0 ||
        speedLimit.isEmpty())
        speedLimit = QStringLiteral("0");
    QJsonArray changes;
    changes.append(change("close_maininterface", manager->isExitOnClose() ? "quitapp" : "minimize"));
    changes.append(change("autostart", manager->isAutoStart() ? "true" : "false"));
    changes.append(change("starter_language", LdlanguageManager::instance()->currentLanguageCode()));
    changes.append(change("speedLimit", speedLimit));
    return changes;
}

void LdSettingDialog::reportSettingStatus()
{
    QList<QVariantMap> changes;
    const QJsonArray current = settingChanges();
    for (const QJsonValue& entry : current)
        changes.append(entry.toObject().toVariantMap());
    auto* data = new LdTrackEventData(10073, QStringLiteral("setting_status"));
    data->addProperty(QStringLiteral("is_first_open"), QStringLiteral("1"));
    data->addProperty(QStringLiteral("changes"), changes);
    LdTrackReportThread::instance()->pushReportTrackData(data);
}
