/*
 * Compares two chunk configurations field by field, endpoint lists first and in order, so the same
 * endpoints in another order count as different.
 */
#include "ChunkDown/ChunkResConfig.h"

bool ChunkResConfig::operator==(const ChunkResConfig& other) const
{
    // Sizes must match before the loop, which uses one index for both lists.
    if (cdnList.size() != other.cdnList.size())
        return false;
    for (int i = 0; i < cdnList.size(); ++i) {
        if (!cdnList.at(i).hasSameWeights(other.cdnList.at(i)))
            return false;
    }
    return resources == other.resources && resourcesBasePath == other.resourcesBasePath &&
           version == other.version && resourcesExcludePath == other.resourcesExcludePath &&
           resourcesExcludePathNeedUpdate == other.resourcesExcludePathNeedUpdate &&
           resourceChunkPath == other.resourceChunkPath && md5 == other.md5 &&
           lastVersion == other.lastVersion && lastResources == other.lastResources &&
           lastResourceChunkPath == other.lastResourceChunkPath && lastMd5 == other.lastMd5;
}
