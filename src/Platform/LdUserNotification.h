#pragma once

namespace LdPlatform {
// True while the user should not be disturbed (busy, full-screen program, presentation).
bool isUserBusy();
} // namespace LdPlatform
