/*
 * Takes a file's identity from stat data, turns it into text and back, and compares two
 * identities. Each way of making one starts from a default object, whose size of -1 marks it
 * invalid, and fills it only when everything needed is there. Callers therefore test isValid() or
 * sameAs() and get no separate error.
 */
#include "File/LdFileIdentity.h"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace {
LdFileIdentity fromStat(const struct stat& info)
{
    LdFileIdentity identity;
    // Folders, devices and pipes keep the invalid default.
    if (!S_ISREG(info.st_mode))
        return identity;
    identity.size = qint64(info.st_size);
    // Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
    identity.mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000 + qint64(info.st_mtim.tv_nsec);
    identity.ctimeNs = qint64(info.st_ctim.tv_sec) * 1000000000 + qint64(info.st_ctim.tv_nsec);
    identity.inode = quint64(info.st_ino);
    identity.device = quint64(info.st_dev);
    return identity;
}
} // namespace

LdFileIdentity LdFileIdentity::of(const QString& path)
{
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return LdFileIdentity();
    return fromStat(info);
}

LdFileIdentity LdFileIdentity::ofDescriptor(int fd)
{
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return LdFileIdentity();
    return fromStat(info);
}

QString LdFileIdentity::toText() const
{
    if (!isValid())
        return QString();
    return QStringLiteral("%1:%2:%3:%4:%5").arg(size).arg(mtimeNs).arg(ctimeNs).arg(inode).arg(device);
}

LdFileIdentity LdFileIdentity::fromText(const QString& text)
{
    LdFileIdentity identity;
    // Empty parts are kept by split, so "1::3:4:5" has five parts but fails at the second number.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 5)
        return identity;
    bool ok[5] = {};
    const qint64 size = parts.at(0).toLongLong(&ok[0]);
    const qint64 mtime = parts.at(1).toLongLong(&ok[1]);
    const qint64 ctime = parts.at(2).toLongLong(&ok[2]);
    const quint64 inode = parts.at(3).toULongLong(&ok[3]);
    const quint64 device = parts.at(4).toULongLong(&ok[4]);
    for (bool part : ok) {
        if (!part)
            return identity;
    }
    // A negative size is the invalid mark and must not come in as a real value.
    if (size < 0)
        return identity;
    identity.size = size;
    identity.mtimeNs = mtime;
    identity.ctimeNs = ctime;
    identity.inode = inode;
    identity.device = device;
    return identity;
}

bool LdFileIdentity::sameAs(const LdFileIdentity& other) const
{
    // Two invalid identities do not match, so two failed lookups never pass for an unchanged file.
    return isValid() && other.isValid() && size == other.size && mtimeNs == other.mtimeNs &&
           ctimeNs == other.ctimeNs && inode == other.inode && device == other.device;
}
