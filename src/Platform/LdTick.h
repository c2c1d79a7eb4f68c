#pragma once

#include <QtGlobal>

namespace LdPlatform {
// Milliseconds since an arbitrary start, monotonic, as a 32-bit value that wraps; differences are
// taken modulo 2^32.
quint32 tickCount();
} // namespace LdPlatform
