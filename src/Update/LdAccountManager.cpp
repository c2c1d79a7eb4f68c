#include "Update/LdAccountManager.h"

#include "Common/LdLog.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex s_instanceMutex;
LdAccountManager* s_instance = nullptr;
} // namespace

LdAccountManager::LdAccountManager(QObject* parent) : QObject(parent) {}

void LdAccountManager::createInstance(QObject* parent)
{
    QMutexLocker locker(&s_instanceMutex);
    if (!s_instance)
        s_instance = new LdAccountManager(parent);
}

LdAccountManager* LdAccountManager::instance()
{
    QMutexLocker locker(&s_instanceMutex);
    return s_instance;
}

void LdAccountManager::UpdateServerConfig(const QJsonObject& root)
{
    m_bLoginSwitch = false;
    const QJsonValue login = root.value("resourcesLogin");
    if (!login.isObject())
        return;
    const QJsonObject obj = login.toObject();
    const QJsonValue sw = obj.value("loginSwitch");
    if (!sw.isBool() && !sw.isDouble()) {
        LD_LOGE("config error, loginSwitch is invalid");
        return;
    }
    const QJsonValue host = obj.value("host");
    if (!host.isString()) {
        LD_LOGE("config error, host is invalid");
        return;
    }
    if (host.toString().isEmpty()) {
        LD_LOGE("config error, host is empty");
        return;
    }
    m_strHost = host.toString();
    m_bLoginSwitch = sw.isBool() ? sw.toBool() : sw.toInt() != 0;
}
