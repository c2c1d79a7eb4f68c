#pragma once

class LdGameFileDataManager;
class LdGameFileHelper;
class LdGameFileManager;

// What a whole-file download worker or the CDN test works with; a null entry means the
// process-wide object.
struct LdGameFileWorkerServices
{
    LdGameFileDataManager* store = nullptr;
    LdGameFileManager* files = nullptr;
    LdGameFileHelper* helper = nullptr;

    LdGameFileDataManager* storeOrDefault() const;
    LdGameFileManager* filesOrDefault() const;
    LdGameFileHelper* helperOrDefault() const;
};
