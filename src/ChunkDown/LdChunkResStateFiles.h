#pragma once

#include "ChunkDown/ChunkResConfig.h"
#include "ChunkDown/LdGameChunkResourceModel.h"

#include <QDir>
#include <QString>

#include <memory>

// The chunk state files of the installed version: the file and chunk lists it was installed from
// ("resource.json", "resourceChunk.json") and "chunkRes.json", which names their version and
// holds their MD5s so that a torn or foreign list is never trusted. Reads build the installed
// version's resource set; writes follow a committed version. No state of its own: the manager's
// loader threads read through it, the manager's thread writes through it.
class LdChunkResStateFiles
{
public:
    static constexpr const char* kResourceFileName = "resource.json";
    static constexpr const char* kResourceChunkFileName = "resourceChunk.json";
    static constexpr const char* kChunkResFileName = "chunkRes.json";

    struct Paths
    {
        QString resInfo;
        QString resource;
        QString chunk;
    };
    // The three files in dir.
    static Paths in(const QDir& dir);

    // Reads and verifies the files of version and builds its resource set; null with the refusal
    // (as logged by the caller) in failure.
    static std::unique_ptr<LdGameChunkResourceModel> load(const QString& version, const Paths& paths,
                                                          QString& failure);
    // Writes the lists of game and the info file naming config's version and MD5; each file is
    // replaced atomically, a failure is logged.
    static void write(const QDir& dir, const LdGameChunkResourceModel& game, const ChunkResConfig& config);
};
