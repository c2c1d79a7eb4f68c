#include "Game/LdGameStartManager.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QMutexLocker>

#include <atomic>

namespace {
QMutex s_instanceMutex;
std::atomic<LdGameStartManager*> s_instance{nullptr};

// A JSON number equal to 1; "1" as text or true do not count.
bool isOn(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == 1.0;
}
} // namespace

void LdGameStartManager::createInstance(QObject* parent)
{
    QMutexLocker locker(&s_instanceMutex);
    if (!s_instance.load())
        s_instance.store(new LdGameStartManager(parent));
}

LdGameStartManager* LdGameStartManager::instance()
{
    return s_instance.load();
}

LdGameStartManager::LdGameStartManager(QObject* parent) : QObject(parent) {}

void LdGameStartManager::UpdateServerConfig(const QJsonObject& root)
{
    QJsonObject option;
    for (const char* key : {"RHIOptionSwitch", "RHIOptionList"}) {
        const QJsonValue value = root.value(QLatin1String(key));
        if (!value.isUndefined())
            option.insert(QLatin1String(key), value);
    }
    QMutexLocker locker(&m_mutex);
    m_objServerOption = option;
}

void LdGameStartManager::ReadCheckExeIsRunningConfig(const QJsonObject& root)
{
    const bool on = isOn(root.value(QStringLiteral("checkExeIsRunning")));
    QMutexLocker locker(&m_mutex);
    m_bCheckExeIsRunningSwitch = on;
}

void LdGameStartManager::ReadKeyFileCheckConfig(const QJsonObject& root)
{
    const bool on = isOn(root.value(QStringLiteral("keyFileCheckSwitch")));
    QStringList files;
    if (on) {
        const QJsonArray list = root.value(QStringLiteral("keyFileCheckList")).toArray();
        for (const QJsonValue& entry : list) {
            if (entry.isString() && !entry.toString().isEmpty())
                files.append(entry.toString());
        }
    }
    QMutexLocker locker(&m_mutex);
    m_bKeyFileCheckSwitch = on;
    m_lstKeyFiles = files;
}

QJsonObject LdGameStartManager::serverOptionObject() const
{
    QMutexLocker locker(&m_mutex);
    return m_objServerOption;
}

bool LdGameStartManager::isCheckExeIsRunningSwitchOn() const
{
    QMutexLocker locker(&m_mutex);
    return m_bCheckExeIsRunningSwitch;
}

bool LdGameStartManager::isKeyFileCheckSwitchOn() const
{
    QMutexLocker locker(&m_mutex);
    return m_bKeyFileCheckSwitch;
}

QStringList LdGameStartManager::keyFileList() const
{
    QMutexLocker locker(&m_mutex);
    return m_lstKeyFiles;
}
