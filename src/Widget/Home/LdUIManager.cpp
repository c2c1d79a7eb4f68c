#include "Widget/Home/LdUIManager.h"

#include "Common/LdLog.h"

#include <QMutexLocker>

#include <atomic>

namespace {
QMutex s_instanceMutex;
std::atomic<LdUIManager*> s_instance{nullptr};
} // namespace

LdUIManager* LdUIManager::getInstance()
{
    LdUIManager* manager = s_instance.load(std::memory_order_acquire);
    if (manager)
        return manager;
    QMutexLocker locker(&s_instanceMutex);
    manager = s_instance.load(std::memory_order_relaxed);
    if (!manager) {
        manager = new LdUIManager();
        s_instance.store(manager, std::memory_order_release);
    }
    return manager;
}

void LdUIManager::setGameCheckStatusFrom(int eCheckFrom)
{
    LD_LOGI("eCheckFrom:%d", eCheckFrom);
    m_nCheckFrom = eCheckFrom;
}
