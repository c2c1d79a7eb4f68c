/*
 * Computes MD5 digests of files, whole or sampled. GetFileMd5Sign reads through a C stream and
 * turns to hashWithQt only when opening fails; a read error later on is final. GetFileSampleMd5
 * gets a plan from LdSampleHash for the file's size and has the open file hashed by it.
 */
#include "Utils/LdFileHash.h"

#include "Common/LdLog.h"
#include "Report/LdEventReport.h"
#include "Utils/LdMd5.h"
#include "Utils/LdSampleHash.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>

namespace {
constexpr std::size_t kReadBufferBytes = 1024 * 1024;

// Checks the length before the first byte is written, which is what keeps the caller's buffer
// untouched on failure. md5 needs room for 33 bytes.
bool writeHex(const QByteArray& hex, char* md5)
{
    if (hex.size() != 32)
        return false;
    std::memcpy(md5, hex.constData(), 32);
    md5[32] = '\0';
    return true;
}

// The second attempt, for paths the stream functions cannot open: Qt's file layer on the cleaned
// path. Every use is reported, also when it succeeds.
int hashWithQt(const QString& path, int openErrno, char* md5)
{
    // Cleaning is done on the text alone: "a//b/../c" becomes "a/c".
    const QString cleaned = QDir::cleanPath(path);
    QString message = QStringLiteral("_wfopen_s open failed, code: ") + QString::number(openErrno) +
                      QStringLiteral(", trying Qt API to read file: ") + cleaned;
    qWarning("%s", qUtf8Printable(message));

    // Stays -1 unless every read succeeded and the digest was written.
    int result = -1;
    QFile file(cleaned);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "GetFileMd5Sign with Qt API failed: open file failed, error:" << QFileInfo(cleaned)
                   << file.errorString();
        message += QStringLiteral(" open file failed, error: ") + file.errorString();
    } else {
        LdMd5 hash;
        std::unique_ptr<char[]> buffer(new char[kReadBufferBytes]);
        // A hash that could not be set up skips the loop and ends in the failure branch.
        bool ok = hash.isValid();
        while (ok) {
            const qint64 n = file.read(buffer.get(), qint64(kReadBufferBytes));
            // A negative count is a read error and 0 is the end of the file; a short read is
            // normal, and just its n bytes are hashed.
            if (n < 0)
                ok = false;
            else if (n == 0)
                break;
            else
                ok = hash.addData(buffer.get(), std::size_t(n));
        }
        file.close();
        if (ok && writeHex(hash.resultHex(), md5)) {
            result = 0;
        } else {
            qWarning() << "GetFileMd5Sign with Qt API failed:" << QFileInfo(cleaned)
                       << "QCryptographicHash::addData(QIODevice*) return:" << false;
            message += QStringLiteral(" failed with QCryptographicHash::addData(QIODevice*) return: ") +
                       QStringLiteral("0");
        }
    }
    LdEventReport::reportSelfErrorMessage(message.toUtf8().constData(), -1);
    return result;
}
} // namespace

int GetFileMd5Sign(const QString& path, char* md5)
{
    // A NUL would cut the system's path short and name another file.
    if (path.isEmpty() || path.contains(QChar(0)) || !md5)
        return -1;

    const QByteArray nativePath = QFile::encodeName(path);
    // The "e" opens the file close-on-exec, so a program started meanwhile does not inherit the
    // descriptor.
    std::FILE* file = std::fopen(nativePath.constData(), "rbe");
    // errno is passed on at once, before another call can overwrite it.
    if (!file)
        return hashWithQt(path, errno, md5);

    // Large reads straight into our buffer; the stream's own buffer would only add a copy.
    std::setvbuf(file, nullptr, _IONBF, 0);
    ::posix_fadvise(fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<char[]> buffer(new char[kReadBufferBytes]);
    LdMd5 hash;
    bool ok = hash.isValid();
    while (ok) {
        const std::size_t n = std::fread(buffer.get(), 1, kReadBufferBytes, file);
        if (n > 0)
            ok = hash.addData(buffer.get(), n);
        // A short count means an error or the end of the file. A file of exactly 1 MiB fills the
        // first read and needs a second one, which returns 0 and sets the end mark.
        if (n < kReadBufferBytes) {
            if (std::ferror(file))
                ok = false;
            if (std::feof(file))
                break;
        }
    }
    // Closed before the result is looked at, so failures release the stream too.
    std::fclose(file);
    if (!ok)
        return -1;
    return writeHex(hash.resultHex(), md5) ? 0 : -1;
}

QByteArray GetFileSampleMd5(const QString& path, qint64 blockMax, double sampleNum)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    // The size comes from the open file, so plan and hashing refer to the same file even if the
    // path is replaced meanwhile.
    const LdSampleHash::Plan plan = LdSampleHash::plan(file.size(), blockMax, sampleNum);
    if (!plan.valid) {
        LD_LOGW("sample md5 refused: blockMax %lld, sampleNum %f, size %lld",
                static_cast<long long>(blockMax), sampleNum, static_cast<long long>(file.size()));
        return QByteArray();
    }
    const QByteArray digest = LdSampleHash::hashOpenFile(file, plan);
    file.close();
    return digest;
}
