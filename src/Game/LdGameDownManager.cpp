#include "Game/LdGameDownManager.h"

#include "ChunkDown/LdCDNData.h"
#include "Common/LdEXE.h"
#include "Common/LdLog.h"
#include "Common/LdSingleton.h"

#include <QJsonValue>
#include <QMetaType>

namespace {
bool isOn(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == 1.0;
}
} // namespace

LdGameDownManager* LdGameDownManager::instance()
{
    return LdSingleton<LdGameDownManager>::instance([] { return new LdGameDownManager(); });
}

LdGameDownManager::LdGameDownManager(QObject* parent) : QObject(parent)
{
    // Queued signals of the download paths carry these.
    qRegisterMetaType<LdEXE::DOWNLOAD_RETRY_REASON>("LdEXE::DOWNLOAD_RETRY_REASON");
    LdCDNData::registerMetaTypes();
}

void LdGameDownManager::UpdateDownloadExperiment(const QJsonObject& root)
{
    bool flags[4] = {false, false, false, false};
    const QJsonObject experiment = root.value(QStringLiteral("experiment")).toObject();
    const QJsonObject download = experiment.value(QStringLiteral("download")).toObject();
    if (!root.isEmpty() && !experiment.isEmpty() && !download.isEmpty()) {
        const char* const keys[4] = {"dropNetworkError", "disabledCompressed", "dropWrongContentLength",
                                     "dropWrongContentEncoding"};
        for (int i = 0; i < 4; ++i) {
            const QJsonValue value = download.value(QLatin1String(keys[i]));
            if (value.isDouble())
                flags[i] = isOn(value);
        }
    }
    m_bDropNetworkError.store(flags[0]);
    m_bDisabledCompressed.store(flags[1]);
    m_bDropWrongContentLength.store(flags[2]);
    m_bDropWrongContentEncoding.store(flags[3]);
    LD_LOGI("update download experiment: m_bDropNetworkError: %d, m_bDisabledCompressed: %d, "
            "m_bDropWrongContentLength: %d, m_bDropWrongContentEncoding: %d, ",
            int(flags[0]), int(flags[1]), int(flags[2]), int(flags[3]));
}
