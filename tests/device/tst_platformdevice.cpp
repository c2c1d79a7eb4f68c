/*
 * Checks the reading of device facts from Linux /proc, /sys and udev files. Most tests build a
 * small copy of those files in a temporary folder and pass its path to LdPlatformDevice::create,
 * which then looks for its sources below that root. writeFile and addDisk make the tree, and each
 * test has it complete before calling create. Disk size is the exception: it describes the real
 * file system that holds the root. The last test leaves the root out and asks the running machine,
 * so it can only check that values are there.
 */
#include "Platform/LdPlatformDevice.h"

#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>

namespace {
// Parent folders are made first, since QFile creates files but not folders. Leaving the function
// closes the file, so the data is on disk for the next reader.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A block device folder as the kernel shows it: "device" present for real disks.
void addDisk(const QString& root, const QString& name, bool removable = false, bool withDevice = true)
{
    const QString base = root + "/sys/block/" + name;
    QDir().mkpath(base);
    if (withDevice)
        QDir().mkpath(base + "/device");
    writeFile(base + "/removable", removable ? "1\n" : "0\n");
}

// As pairs of physical id and core id the four processors are (0,0), (0,0), (0,1) and (1,0). The
// first two are threads of one core, and the last repeats core id 0 on the other socket. Counting
// core ids alone would give 2 and counting processors 4; only distinct pairs give 3.
const char* const kCpuInfoTwoSockets = "processor\t: 0\n"
                                       "model name\t: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\n"
                                       "physical id\t: 0\n"
                                       "core id\t\t: 0\n"
                                       "\n"
                                       "processor\t: 1\n"
                                       "model name\t: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\n"
                                       "physical id\t: 0\n"
                                       "core id\t\t: 0\n"
                                       "\n"
                                       "processor\t: 2\n"
                                       "model name\t: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\n"
                                       "physical id\t: 0\n"
                                       "core id\t\t: 1\n"
                                       "\n"
                                       "processor\t: 3\n"
                                       "model name\t: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\n"
                                       "physical id\t: 1\n"
                                       "core id\t\t: 0\n"
                                       "\n";
} // namespace

class TestPlatformDevice : public QObject
{
    Q_OBJECT
private slots:
    void readsFakeTree();
    void missingSourcesGiveEmpty();
    void diskSerialSources_data();
    void diskSerialSources();
    void firstDiskSkipsVirtualAndRemovable();
    void coresWithoutTopologyCountProcessors();
    void fifoInPlaceOfFileDoesNotBlock();
    void realSystemAnswers();
};

void TestPlatformDevice::readsFakeTree()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    QVERIFY(writeFile(root + "/sys/class/dmi/id/product_uuid", "4c4c4544-0051-3610-8052-b4c04f4a3732\n"));
    QVERIFY(writeFile(root + "/sys/class/dmi/id/bios_date", "07/14/2021\n"));
    QVERIFY(writeFile(root + "/proc/cpuinfo", kCpuInfoTwoSockets));
    // The number is passed on in kB as the kernel prints it, without scaling to bytes.
    QVERIFY(writeFile(root + "/proc/meminfo", "MemTotal:       16318412 kB\nMemFree:         1000 kB\n"));
    // btime stands among other lines, so it has to be found by its key and not by its position.
    QVERIFY(writeFile(root + "/proc/stat", "cpu  1 2 3 4\nintr 5\nbtime 1700000123\nprocesses 9\n"));
    QVERIFY(writeFile(root + "/proc/sys/kernel/ostype", "Linux\n"));
    QVERIFY(writeFile(root + "/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n"));
    addDisk(root, "nvme0n1");
    QVERIFY(writeFile(root + "/sys/block/nvme0n1/device/serial", "S4EWNX0R123456      \n"));

    const auto device = LdPlatformDevice::create(root);
    QCOMPARE(device->machineUuid(), QString("4c4c4544-0051-3610-8052-b4c04f4a3732"));
    QCOMPARE(device->biosReleaseDate(), QString("07/14/2021"));
    QCOMPARE(device->cpuModelName(), QString("Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz"));
    QCOMPARE(device->cpuCoreCount(), 3); // (0,0), (0,1), (1,0): hyper-threads are not cores
    QCOMPARE(device->totalMemoryKiB(), quint64(16318412));
    QCOMPARE(device->bootTimeSeconds(), qint64(1700000123));
    QCOMPARE(device->osVersionText(), QString("Linux 6.1.0-18-amd64"));
    QCOMPARE(device->diskSerial(), QString("S4EWNX0R123456"));
    QVERIFY(device->totalDiskBytes() > 0); // the file system holding the temporary folder
}

void TestPlatformDevice::missingSourcesGiveEmpty()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    // These two files exist but hold no number after the key, so they test the parsing; the other
    // getters meet absent files. A caller sees no difference: both cases give 0 or an empty
    // string.
    QVERIFY(writeFile(root + "/proc/meminfo", "MemTotal: lots\n"));
    QVERIFY(writeFile(root + "/proc/stat", "btime x\n"));
    const auto device = LdPlatformDevice::create(root);
    QCOMPARE(device->machineUuid(), QString());
    QCOMPARE(device->biosReleaseDate(), QString());
    QCOMPARE(device->cpuModelName(), QString());
    QCOMPARE(device->cpuCoreCount(), 0);
    QCOMPARE(device->totalMemoryKiB(), quint64(0));
    QCOMPARE(device->bootTimeSeconds(), qint64(0));
    QCOMPARE(device->diskSerial(), QString());
    QCOMPARE(device->osVersionText(), QString());

    // A path that does not exist is needed here, because the temporary folder itself lies on a
    // real file system and would report its size.
    const auto gone = LdPlatformDevice::create(root + "/does-not-exist");
    QCOMPARE(gone->totalDiskBytes(), quint64(0));
}

// Each row supplies the serial through one source alone, which shows that this source is enough by
// itself. In the udev file with both keys, the short serial wins over ID_SERIAL.
void TestPlatformDevice::diskSerialSources_data()
{
    QTest::addColumn<QString>("disk");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("serial");
    QTest::newRow("device serial") << "sda"
                                   << "sys/block/sda/device/serial" << QByteArray("  WD-WX1234  \n")
                                   << "WD-WX1234";
    QTest::newRow("virtio serial") << "vda"
                                   << "sys/block/vda/serial" << QByteArray("QM00001\n") << "QM00001";
    // In this SCSI page byte 1 is the page code, 0x80, and bytes 2 and 3 are the big-endian
    // length. 0x000c is 12: two spaces and ten characters, which with the 4-byte header make 16.
    // The size is given because the data starts with a zero byte.
    QTest::newRow("vpd page 80") << "sda"
                                 << "sys/block/sda/device/vpd_pg80"
                                 << QByteArray("\x00\x80\x00\x0c  Z1D0ABCDEF", 16) << "Z1D0ABCDEF";
    // The header claims 0x0100 = 256 bytes but only 4 follow, so the length has to be limited to
    // what was read.
    QTest::newRow("vpd page 80 short length")
        << "sda"
        << "sys/block/sda/device/vpd_pg80" << QByteArray("\x00\x80\x01\x00Z1D0", 8) << "Z1D0";
    // Page 0x83 is not the serial number page, so ABCD must not be reported. The literal is split
    // because \x04 followed directly by ABCD would be read as one long hex escape.
    QTest::newRow("vpd wrong page") << "sda"
                                    << "sys/block/sda/device/vpd_pg80"
                                    << QByteArray("\x00\x83\x00\x04"
                                                  "ABCD",
                                                  8)
                                    << "";
    QTest::newRow("udev short serial") << "sda"
                                       << "run/udev/data/b8:0"
                                       << QByteArray("S:disk/by-id/x\nE:ID_SERIAL=Samsung_SSD_S3Z9\n"
                                                     "E:ID_SERIAL_SHORT=S3Z9NB0K123\n")
                                       << "S3Z9NB0K123";
    QTest::newRow("udev long serial")
        << "sda"
        << "run/udev/data/b8:0" << QByteArray("E:ID_SERIAL=QEMU_HARDDISK_QM00001\n")
        << "QEMU_HARDDISK_QM00001";
}

void TestPlatformDevice::diskSerialSources()
{
    QFETCH(QString, disk);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, serial);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    addDisk(dir.path(), disk);
    // The udev rows depend on this: 8:0 is what leads to the file name run/udev/data/b8:0. For the
    // other rows it does no harm.
    QVERIFY(writeFile(dir.path() + "/sys/block/" + disk + "/dev", "8:0\n"));
    QVERIFY(writeFile(dir.path() + "/" + file, content));
    QCOMPARE(LdPlatformDevice::create(dir.path())->diskSerial(), serial);
}

// Each disk to be skipped has its own readable serial, so a wrong pick tells which rule failed:
// VIRTUAL for the name, USBSTICK for the removable flag, NODEVICE for the absent device folder.
// sdc and sdd both qualify, and the first by name must win.
void TestPlatformDevice::firstDiskSkipsVirtualAndRemovable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    // These get a device folder and removable 0 just like a real disk, so the name alone has to
    // rule them out.
    for (const char* name : {"dm-0", "loop0", "md0", "nbd0", "ram0", "sr0", "zram0"}) {
        addDisk(root, name);
        QVERIFY(writeFile(root + "/sys/block/" + name + "/device/serial", "VIRTUAL\n"));
    }
    addDisk(root, "sda", true);
    QVERIFY(writeFile(root + "/sys/block/sda/device/serial", "USBSTICK\n"));
    addDisk(root, "sdb", false, false);
    // The serial goes directly under sdb; writing it below device would create the very folder
    // whose absence is tested.
    QVERIFY(writeFile(root + "/sys/block/sdb/serial", "NODEVICE\n"));
    addDisk(root, "sdc");
    QVERIFY(writeFile(root + "/sys/block/sdc/device/serial", "REALDISK\n"));
    addDisk(root, "sdd");
    QVERIFY(writeFile(root + "/sys/block/sdd/device/serial", "SECOND\n"));
    QCOMPARE(LdPlatformDevice::create(root)->diskSerial(), QString("REALDISK"));
}

void TestPlatformDevice::coresWithoutTopologyCountProcessors()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // With no physical id or core id there are no pairs to count, so the four processor entries
    // count instead. The capitalised Processor line supplies the model name and must not be
    // counted as a fifth.
    QVERIFY(writeFile(dir.path() + "/proc/cpuinfo", "processor : 0\nProcessor : ARMv7 rev 4\n\n"
                                                    "processor : 1\n\nprocessor : 2\n\nprocessor : 3\n"));
    const auto device = LdPlatformDevice::create(dir.path());
    QCOMPARE(device->cpuCoreCount(), 4);
    QCOMPARE(device->cpuModelName(), QString("ARMv7 rev 4"));
}

void TestPlatformDevice::fifoInPlaceOfFileDoesNotBlock()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString idDir = dir.path() + "/sys/class/dmi/id";
    // mkfifo makes no parent folders, so both must exist beforehand.
    QVERIFY(QDir().mkpath(idDir));
    QVERIFY(QDir().mkpath(dir.path() + "/proc"));
    QCOMPARE(::mkfifo(QFile::encodeName(idDir + "/product_uuid").constData(), 0600), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(dir.path() + "/proc/cpuinfo").constData(), 0600), 0);
    // Without a writer, a blocking open of a FIFO would never return.
    const auto device = LdPlatformDevice::create(dir.path());
    QCOMPARE(device->machineUuid(), QString());
    QCOMPARE(device->cpuCoreCount(), 0);
}

void TestPlatformDevice::realSystemAnswers()
{
    // Whatever this machine lacks (no firmware tables in a container), every call comes back.
    const auto device = LdPlatformDevice::create();
    QVERIFY(device->cpuCoreCount() > 0);
    QVERIFY(device->totalMemoryKiB() > 0);
    QVERIFY(device->totalDiskBytes() > 0);
    QVERIFY(device->bootTimeSeconds() > 0);
    QVERIFY(device->osVersionText().startsWith("Linux "));
    // These are called only to see that they return. Their values may be empty, since product_uuid
    // for one is normally readable by root alone.
    device->machineUuid();
    device->diskSerial();
    device->biosReleaseDate();
}

QTEST_GUILESS_MAIN(TestPlatformDevice)
#include "tst_platformdevice.moc"
