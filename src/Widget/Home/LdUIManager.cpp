/*
 * Fetches the shared UI manager through LdSingleton, and logs the check origin before storing it
 * atomically.
 */
#include "Widget/Home/LdUIManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"

LdUIManager* LdUIManager::getInstance()
{
    return LdSingleton<LdUIManager>::instance([] { return new LdUIManager(); });
}

void LdUIManager::setGameCheckStatusFrom(int eCheckFrom)
{
    LD_LOGI("eCheckFrom:%d", eCheckFrom);
    m_nCheckFrom.store(eCheckFrom);
}
