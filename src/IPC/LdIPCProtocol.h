#pragma once

// What the launcher and its helper program agree on.
namespace LdIPC {
// The launcher sends on kExternalChannelPrefix + uuid and receives on kStarterChannelPrefix + uuid.
constexpr char kExternalChannelPrefix[] = "LdIPCExternal";
constexpr char kStarterChannelPrefix[] = "LdIPCStarter";

constexpr int kMsgTrackEvent = 1017;
constexpr int kMsgHeartbeat = 1018;

// File name of the helper program in the launcher's folder.
constexpr char kHelperFileName[] = "LdInstallExternal";

// Environment entry naming the launcher process to the helper, which is started detached and so
// cannot rely on its parent: a process identity token (see LdPlatform::processIdentity).
constexpr char kLauncherEnvName[] = "LD_LAUNCHER_PROCESS";

// The helper appends every tracking event it receives, one compact JSON object per line, to this
// file in its "db_path" folder; at kEventFileMaxBytes the file moves to kEventFileName + ".1".
constexpr char kEventFileName[] = "ld_track_events.jsonl";
constexpr long long kEventFileMaxBytes = 8ll * 1024 * 1024;
} // namespace LdIPC
