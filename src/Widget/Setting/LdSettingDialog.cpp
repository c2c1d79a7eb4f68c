#include "Widget/Setting/LdSettingDialog.h"

#include "Common/LdLog.h"

#include <QJsonDocument>
#include <QJsonObject>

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
    const QByteArray changes = QJsonDocument(settingChanges()).toJson(QJsonDocument::Compact);
    LD_LOGI("setting_status is_first_open:1 changes:%s", changes.constData());
}
