#include "Game/LdInstallFolderCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace LdInstallFolderCheck {

bool isWritable(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(folder);
    if (!QFileInfo(clean).isDir() && !QDir().mkpath(clean))
        return false;
    // The permission bits do not tell (root, ACLs, a read-only mount): a real write does.
    QTemporaryFile probe(clean + QStringLiteral("/.ld_write_probe_XXXXXX"));
    if (!probe.open())
        return false;
    return probe.write("1", 1) == 1 && probe.flush();
}

} // namespace LdInstallFolderCheck
