/*
 * Describes one file of a resource list and works on its staged copy and its download address.
 * setData fills the record first, since the other methods rely on its dest, md5 and size.
 * checkCachFileValid compares the staged copy with those values and records the usable bytes in
 * localSize, which deleteCacheFile sets back to zero. getDownloadUrl reads cdnRetryIndex at the
 * moment of the call, so changing the index between attempts changes the server.
 */
#include "Game/LdGameFileMode.h"

#include "Common/LdLog.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileHelper.h"
#include "Report/LdEventReport.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <unistd.h>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}
} // namespace

void LdGameFileMode::setData(const QVariantMap& data)
{
    if (data.contains(QStringLiteral("dest")))
        dest = data.value(QStringLiteral("dest")).toString();
    else
        LdEventReport::reportSelfErrorMessage("file data error, dest is null", -1);
    if (data.contains(QStringLiteral("md5")))
        md5 = data.value(QStringLiteral("md5")).toString();
    else
        LdEventReport::reportSelfErrorMessage("file data error, md5 is null", -1);
    if (data.contains(QStringLiteral("size")))
        size = data.value(QStringLiteral("size")).toLongLong();
    else
        LdEventReport::reportSelfErrorMessage("file data error, size is null", -1);
    // The one optional key: a list entry without it is accepted with no report.
    if (data.contains(QStringLiteral("sampleHash")))
        sampleHash = data.value(QStringLiteral("sampleHash")).toString();
}

bool LdGameFileMode::checkCachFileValid(bool isPreDownload, int& error, LdGameFileHelper* helper)
{
    if (!helper)
        helper = LdGameFileHelper::instance();
    QString path;
    const int result = helper->getGameCachePath(isPreDownload, path, dest);
    if (result != 0) {
        error = result;
        localSize = 0;
        LD_LOGW("%s,not exists", utf8(path).constData());
        return false;
    }
    if (!QFileInfo::exists(path)) {
        error = 1;
        localSize = 0;
        LD_LOGI("%s,not exists", utf8(path).constData());
        return false;
    }
    // The size is compared before the MD5 because hashing reads the whole file. A copy of 400
    // bytes for a size of 1000 ends here with error 2, and localSize keeps the value it had.
    const qint64 staged = helper->getGameFileCacheSize(isPreDownload, dest);
    if (staged != size) {
        error = 2;
        LD_LOGI("GamePath:%s,localSize:%lld", utf8(path).constData(), static_cast<long long>(staged));
        return false;
    }
    if (!LdGameFileHelper::checkFileMd5(path, md5)) {
        error = 3;
        LD_LOGW("md5 is the diff but size same error,%s", utf8(path).constData());
        return false;
    }
    error = 0;
    localSize = size;
    return true;
}

bool LdGameFileMode::deleteCacheFile(bool isPreDownload, LdGameFileHelper* helper)
{
    if (!helper)
        helper = LdGameFileHelper::instance();
    QString path;
    if (helper->getGameCachePath(isPreDownload, path, dest) != 0)
        return false;
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    if (!QFileInfo::exists(path))
        return false;
    qint64 fileSize = 0;
    {
        // The size is wanted only for the log line below. The inner block closes the file before
        // it is removed; a file that cannot be opened is logged with size 0.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            fileSize = file.size();
    }
    const bool removed = QFile::remove(path);
    if (!removed) {
        // Second attempt by plain system call, on the path in the file system's own encoding. The
        // logged "remove cachedFile" flag still tells the result of the first attempt.
        if (::unlink(QFile::encodeName(path).constData()) == 0)
            LD_LOGI("success to delete file:%s", utf8(path).constData());
        else
            LD_LOGE("code:%lu,fail to delete file:%s", static_cast<unsigned long>(errno),
                    utf8(path).constData());
    }
    localSize = 0;
    LD_LOGI("after check md5, remove cachedFile:%d,%s,size:%lld", int(removed), utf8(path).constData(),
            static_cast<long long>(fileSize));
    return true;
}

QString LdGameFileMode::getDownloadUrl(bool isPreDownload, const LdGameFileDataManager* store) const
{
    // The valid base path is the one the last CDN test measured, the pre-download's for a
    // pre-download, so the flag changes nothing here.
    Q_UNUSED(isPreDownload)
    if (!store)
        store = LdGameFileDataManager::instance();
    const QString base = store->getCDNUrl(cdnRetryIndex);
    if (base.isEmpty()) {
        LdEventReport::reportSelfErrorMessage("cdn path is null", -1);
        return QString();
    }
    if (dest.isEmpty())
        return QString();
    // Encoded name by name, so that "#", "?" or "%" in a file name cannot address another file.
    QStringList segments = dest.split(QLatin1Char('/'));
    for (QString& segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    // No separator is put between the two parts, so the slash must come from the base or from
    // dest. Slashes inside dest survive because it was split first: "Data/a#1.pak" becomes
    // "Data/a%231.pak".
    return base + segments.join(QLatin1Char('/'));
}
