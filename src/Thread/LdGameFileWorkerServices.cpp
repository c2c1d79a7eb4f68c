/*
 * Resolves each service at the moment of the call: a pointer that was set wins, a null one falls
 * back to that class's process-wide instance().
 */
#include "Thread/LdGameFileWorkerServices.h"

#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileHelper.h"
#include "Game/LdGameFileManager.h"

LdGameFileDataManager* LdGameFileWorkerServices::storeOrDefault() const
{
    return store ? store : LdGameFileDataManager::instance();
}

LdGameFileManager* LdGameFileWorkerServices::filesOrDefault() const
{
    return files ? files : LdGameFileManager::instance();
}

LdGameFileHelper* LdGameFileWorkerServices::helperOrDefault() const
{
    return helper ? helper : LdGameFileHelper::instance();
}
