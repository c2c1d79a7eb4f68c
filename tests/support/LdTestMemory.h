#pragma once

#include <QtGlobal>

// This process's resident memory from /proc/self/status, for tests that bound what a piece of work
// adds to it.
//
//     LdTestMemory::resetPeak();
//     const qint64 before = LdTestMemory::statusKiB("VmRSS");
//     ... work ...
//     const qint64 added = LdTestMemory::statusKiB("VmHWM") - before;
namespace LdTestMemory {
// A field such as "VmRSS" or "VmHWM" in KiB; -1 when missing.
qint64 statusKiB(const char* field);
// Returns freed heap to the system and starts a new high-water mark at the present resident set;
// false when the kernel refused.
bool resetPeak();
} // namespace LdTestMemory
