#pragma once

#include <QJsonArray>

// The settings dialog.
class LdSettingDialog
{
public:
    // Reports the current settings as the "setting_status" tracking event.
    static void reportSettingStatus();

    // The "changes" list of that event.
    static QJsonArray settingChanges();
};
