#pragma once

#include "Common/LdLog.h"

// Log lines of the chunk download engine carry one prefix. The format must be a string literal.
#define LD_CHUNK_LOGD(...) LD_LOGD("[ChunkDown] " __VA_ARGS__)
#define LD_CHUNK_LOGI(...) LD_LOGI("[ChunkDown] " __VA_ARGS__)
#define LD_CHUNK_LOGW(...) LD_LOGW("[ChunkDown] " __VA_ARGS__)
#define LD_CHUNK_LOGE(...) LD_LOGE("[ChunkDown] " __VA_ARGS__)
