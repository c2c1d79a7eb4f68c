#include "Widget/Setting/LdSettingDialog.h"

#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"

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
    QJsonArray changes;
    changes.append(change("close_maininterface", "minimize"));
    changes.append(change("autostart", "false"));
    changes.append(change("starter_language", "en"));
    changes.append(change("speedLimit", "0"));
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
