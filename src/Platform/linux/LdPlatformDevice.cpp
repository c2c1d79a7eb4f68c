/*
 * Gathers identity and hardware facts about a Linux machine by reading kernel and udev text files,
 * with statvfs for disk size and uname as a fallback for the kernel version. The factory at the
 * end returns an object whose only state is a constant root prefix, so its methods can be called
 * in any order. File paths get that prefix, go through one capped reader and are then parsed by
 * small helpers. A missing or malformed source gives an empty string or 0 rather than an error.
 */
#include "Platform/LdPlatformDevice.h"

#include "Platform/LdUiLanguage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr qint64 kSmallFileCap = 64 * 1024;
// Large machines list hundreds of processors with long flag lines.
constexpr qint64 kCpuInfoCap = 8 * 1024 * 1024;

// Reads at most cap bytes of a regular file. Opened non-blocking and checked to be a regular file,
// so a FIFO or device planted in place of a /sys entry cannot stall the caller.
QByteArray readSmallFile(const QString& path, qint64 cap = kSmallFileCap)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return QByteArray();
    QByteArray data;
    struct stat st
    {
    };
    // The check runs on the open descriptor, not the path, so it describes the very file that is
    // read next.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[4096];
        // Reads until end of file instead of trusting st_size, because /proc files report a size
        // of 0. Content past cap is cut off, and a read error keeps what has arrived so far.
        while (data.size() < cap) {
            const qint64 want = qMin<qint64>(sizeof(buffer), cap - data.size());
            const ssize_t got = ::read(fd, buffer, size_t(want));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            data.append(buffer, int(got));
        }
    }
    ::close(fd);
    return data;
}

QString readText(const QString& path)
{
    return QString::fromUtf8(readSmallFile(path)).trimmed();
}

// "key : value" lines, as in /proc/cpuinfo and /proc/meminfo.
bool splitKeyValue(const QByteArray& line, QByteArray& key, QByteArray& value)
{
    // Splits at the first colon, so a value may hold colons itself. Without a colon, key and value
    // keep their earlier contents, so callers must test the result first.
    const int colon = line.indexOf(':');
    if (colon < 0)
        return false;
    key = line.left(colon).trimmed();
    value = line.mid(colon + 1).trimmed();
    return true;
}

bool isVirtualBlockDevice(const QString& name)
{
    static const char* const kPrefixes[] = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"};
    for (const char* prefix : kPrefixes) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// SCSI unit serial number page: 4 header bytes, the length in bytes 2..3, then ASCII.
QString serialFromVpdPage80(const QByteArray& page)
{
    if (page.size() < 4 || quint8(page.at(1)) != 0x80)
        return QString();
    // The length is big-endian: bytes 0x01 0x04 give 260. It is then limited to what was really
    // read, so a short page yields a shorter serial.
    const int length = (quint8(page.at(2)) << 8) | quint8(page.at(3));
    QByteArray serial = page.mid(4, qMin(length, page.size() - 4));
    // NUL padding becomes spaces so that trimmed() can strip it at the ends.
    serial.replace('\0', ' ');
    return QString::fromLatin1(serial).trimmed();
}

// Prefers the short serial over the long one, whichever line comes first. The offsets 18 and 12
// are the lengths of the matched prefixes.
QString serialFromUdev(const QByteArray& data)
{
    QString serialShort;
    QString serial;
    for (const QByteArray& line : data.split('\n')) {
        if (line.startsWith("E:ID_SERIAL_SHORT="))
            serialShort = QString::fromUtf8(line.mid(18)).trimmed();
        else if (line.startsWith("E:ID_SERIAL="))
            serial = QString::fromUtf8(line.mid(12)).trimmed();
    }
    return serialShort.isEmpty() ? serial : serialShort;
}

class LdLinuxPlatformDevice : public LdPlatformDevice
{
public:
    explicit LdLinuxPlatformDevice(const QString& rootFolder) : m_strRoot(rootFolder) {}

    QString machineUuid() const override { return readText(path("/sys/class/dmi/id/product_uuid")); }

    // Tries sources in order until one gives text: two sysfs attributes, the raw SCSI page, then
    // the udev database. Only the disk picked by firstDisk() is asked; if it has no serial, the
    // result is empty and no other disk is tried.
    QString diskSerial() const override
    {
        const QString disk = firstDisk();
        if (disk.isEmpty())
            return QString();
        const QString base = path("/sys/block/") + disk;
        QString serial = readText(base + "/device/serial");
        if (serial.isEmpty())
            serial = readText(base + "/serial");
        if (serial.isEmpty())
            serial = serialFromVpdPage80(readSmallFile(base + "/device/vpd_pg80"));
        if (serial.isEmpty()) {
            const QString devNumbers = readText(base + "/dev");
            // The udev record is named after the device numbers, so "8:0" leads to
            // /run/udev/data/b8:0. Refusing a slash keeps the text from pointing into another
            // folder.
            if (!devNumbers.isEmpty() && !devNumbers.contains(QLatin1Char('/')))
                serial = serialFromUdev(readSmallFile(path("/run/udev/data/b") + devNumbers));
        }
        return serial;
    }

    QString cpuModelName() const override
    {
        static const char* const kKeys[] = {"model name", "Processor", "cpu model", "Hardware"};
        const QList<QByteArray> lines = readSmallFile(path("/proc/cpuinfo"), kCpuInfoCap).split('\n');
        // Keys form the outer loop, so their order in kKeys decides, not their order in the file.
        // The match is case-sensitive, which keeps "Processor" apart from the numbered "processor"
        // lines.
        for (const char* wanted : kKeys) {
            QByteArray key;
            QByteArray value;
            for (const QByteArray& line : lines) {
                if (splitKeyValue(line, key, value) && key == wanted && !value.isEmpty())
                    return QString::fromUtf8(value);
            }
        }
        return QString();
    }

    // Counts distinct package and core pairs, so hardware threads of one core count once: 16
    // processors on 2 packages of 4 cores with 2 threads each give 8. Where no block has a core
    // id, the number of processor entries is returned.
    int cpuCoreCount() const override
    {
        const QList<QByteArray> lines = readSmallFile(path("/proc/cpuinfo"), kCpuInfoCap).split('\n');
        QSet<QByteArray> cores;
        int processors = 0;
        QByteArray physicalId;
        QByteArray coreId;
        QByteArray key;
        QByteArray value;
        auto endBlock = [&]() {
            if (!coreId.isEmpty())
                cores.insert(physicalId + '/' + coreId);
            // Cleared so that a block without these ids does not inherit those of the block before
            // it.
            physicalId.clear();
            coreId.clear();
        };
        for (const QByteArray& line : lines) {
            if (line.trimmed().isEmpty()) {
                endBlock();
                continue;
            }
            if (!splitKeyValue(line, key, value))
                continue;
            if (key == "processor")
                ++processors;
            else if (key == "physical id")
                physicalId = value;
            else if (key == "core id")
                coreId = value;
        }
        // Records the last block when no blank line follows it; otherwise the ids are already
        // empty and this adds nothing.
        endBlock();
        return cores.isEmpty() ? processors : cores.size();
    }

    quint64 totalMemoryKiB() const override
    {
        QByteArray key;
        QByteArray value;
        for (const QByteArray& line : readSmallFile(path("/proc/meminfo")).split('\n')) {
            if (!splitKeyValue(line, key, value) || key != "MemTotal")
                continue;
            const QList<QByteArray> parts = value.simplified().split(' ');
            bool ok = false;
            const quint64 amount = parts.value(0).toULongLong(&ok);
            if (!ok)
                return 0;
            // "16384 kB" gives 16384. A bare number is taken as bytes and divided by 1024, and an
            // unknown unit gives 0 rather than a wrongly scaled amount.
            const QByteArray unit = parts.value(1).toLower();
            if (unit.isEmpty())
                return amount / 1024;
            return unit == "kb" ? amount : 0;
        }
        return 0;
    }

    quint64 totalDiskBytes() const override
    {
        const QByteArray native = QFile::encodeName(m_strRoot.isEmpty() ? QStringLiteral("/") : m_strRoot);
        struct statvfs fs
        {
        };
        if (::statvfs(native.constData(), &fs) != 0)
            return 0;
        // f_blocks is counted in units of f_frsize, not f_bsize. The total covers the file system
        // holding the root folder, not the whole disk; widening first avoids overflow where the
        // fields are 32-bit.
        return quint64(fs.f_blocks) * quint64(fs.f_frsize);
    }

    QString biosReleaseDate() const override { return readText(path("/sys/class/dmi/id/bios_date")); }

    qint64 bootTimeSeconds() const override
    {
        for (const QByteArray& line : readSmallFile(path("/proc/stat"), 1024 * 1024).split('\n')) {
            if (!line.startsWith("btime "))
                continue;
            bool ok = false;
            const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
            return ok && seconds > 0 ? seconds : 0;
        }
        return 0;
    }

    QString osVersionText() const override
    {
        const QString type = readText(path("/proc/sys/kernel/ostype"));
        const QString release = readText(path("/proc/sys/kernel/osrelease"));
        if (!type.isEmpty() && !release.isEmpty())
            return type + QLatin1Char(' ') + release;
        // uname describes the running kernel, so it is not used to fill in for a different root
        // folder.
        if (!m_strRoot.isEmpty())
            return QString();
        struct utsname name
        {
        };
        if (::uname(&name) != 0)
            return QString();
        return QString::fromUtf8(name.sysname) + QLatin1Char(' ') + QString::fromUtf8(name.release);
    }

    quint16 uiLanguageId() const override { return LdPlatform::userDefaultUiLanguage(); }

private:
    QString path(const char* absolute) const { return m_strRoot + QLatin1String(absolute); }

    // The first fixed disk by name, skipping virtual and removable block devices.
    QString firstDisk() const
    {
        const QString blockRoot = path("/sys/block");
        QStringList names = QDir(blockRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
        // Plain string order makes the choice repeatable for the same set of names: "nvme0n1"
        // comes before "sda".
        names.sort();
        for (const QString& name : qAsConst(names)) {
            if (isVirtualBlockDevice(name))
                continue;
            const QString base = blockRoot + QLatin1Char('/') + name;
            if (!QFileInfo::exists(base + "/device"))
                continue;
            // A missing or unreadable attribute reads as empty, so such a disk counts as fixed.
            if (readText(base + "/removable") == QLatin1String("1"))
                continue;
            return name;
        }
        return QString();
    }

    // Empty means the running system. It is put directly before paths that start with a slash, so
    // it needs no trailing one.
    const QString m_strRoot;
};
} // namespace

std::unique_ptr<LdPlatformDevice> LdPlatformDevice::create(const QString& rootFolder)
{
    return std::make_unique<LdLinuxPlatformDevice>(rootFolder);
}
