#pragma once

#include <QString>

// Whether the launcher can put files into an install folder, asked before a run starts so that a
// folder that cannot be written is named as such instead of failing later as a network or space
// problem.
namespace LdInstallFolderCheck {

// Creates the folder when missing and writes and removes a small file in it; false when either
// fails (a read-only volume, a path under a file, no permission).
bool isWritable(const QString& folder);

} // namespace LdInstallFolderCheck
