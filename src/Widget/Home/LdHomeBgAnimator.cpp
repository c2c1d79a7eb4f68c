#include "Widget/Home/LdHomeBgAnimator.h"

#include "Common/LdLog.h"
#include "Encrypt/LdRSAHelper.h"
#include "File/LdFileUtil.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "Update/LdAnimateBgManager.h"
#include "Utils/LdMd5.h"
#include "Widget/Home/LdExtentdWidget.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

QString& keyPathOverride()
{
    static QString path;
    return path;
}

QString frameKey(int n)
{
    return QStringLiteral("%1%2").arg(QLatin1String(LdAnimateBgManager::kFramePrefix)).arg(n);
}
} // namespace

void LdHomeBgAnimator::setPublicKeyPathForTest(const QString& path)
{
    keyPathOverride() = path;
}

LdHomeBgAnimator::LdHomeBgAnimator(QWidget* window) : QObject(window), m_pWindow(window)
{
    if (!keyPathOverride().isEmpty())
        m_pOwnRsa = std::make_unique<LdRSAHelper>(keyPathOverride());
}

LdHomeBgAnimator::~LdHomeBgAnimator()
{
    if (m_pTimer)
        m_pTimer->stop();
}

const LdRSAHelper* LdHomeBgAnimator::rsa() const
{
    return m_pOwnRsa ? m_pOwnRsa.get() : LdRSAHelper::instance();
}

void LdHomeBgAnimator::setTargets(QLabel* background, LdExtentdWidget* logoColumn, const QPixmap& falsified)
{
    m_pBgLabel = background;
    m_pLogoColumn = logoColumn;
    m_falsified = falsified;
}

int LdHomeBgAnimator::intervalFor(int frameRate)
{
    return qMax(kMinIntervalMs, 1000 / qMax(frameRate, 1));
}

int LdHomeBgAnimator::totalFor(int frameRate, int durationInSecond)
{
    const qint64 total = qint64(frameRate) * qint64(durationInSecond);
    return int(qBound<qint64>(0, total, LdAnimateBgManager::kMaxFrameCount));
}

QString LdHomeBgAnimator::framePath(const QString& folder, int n)
{
    return QStringLiteral("%1/%2%3.jpg").arg(folder, QLatin1String(LdAnimateBgManager::kFramePrefix)).arg(n);
}

bool LdHomeBgAnimator::isPlaying() const
{
    return m_pTimer && m_pTimer->isActive();
}

LdHomeBgAnimator::FileStamp LdHomeBgAnimator::stampOf(const QString& path)
{
    const QFileInfo info(path);
    FileStamp stamp;
    if (info.exists()) {
        stamp.size = info.size();
        stamp.mtimeMs = info.lastModified().toMSecsSinceEpoch();
    }
    return stamp;
}

bool LdHomeBgAnimator::readFrame(const QString& path, QByteArray& bytes) const
{
    if (m_reader)
        return m_reader(path, bytes);
    QString error;
    if (!LdFileUtil::readFileBounded(path, kMaxFrameBytes, bytes, &error)) {
        LD_LOGW("fail to read frame, err: %s, %s", utf8(error).constData(), utf8(path).constData());
        return false;
    }
    return true;
}

bool LdHomeBgAnimator::loadSignatures(Animation& animation)
{
    const QString path = animation.folder + "/" + LdAnimateBgManager::kSignatureFileName;
    const FileStamp stamp = stampOf(path);
    if (animation.signaturesRead && stamp == animation.signatureStamp)
        return true;
    // A new or changed document: what was verified against the old one counts no more.
    animation.signaturesRead = false;
    animation.signatures.clear();
    animation.verified.clear();
    if (stamp.size < 0) {
        LD_LOGW("not exist:%s", utf8(path).constData());
        return false;
    }
    QByteArray content;
    QString error;
    if (!LdFileUtil::readFileBounded(path, kMaxSignatureBytes, content, &error)) {
        LD_LOGW("fail to open, err: %s, %s", utf8(error).constData(), utf8(path).constData());
        return false;
    }
    ++m_nSignatureLoads;
    const QJsonDocument document = QJsonDocument::fromJson(content);
    if (!document.isObject()) {
        LD_LOGW("not a signature document: %s", utf8(path).constData());
        return false;
    }
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        animation.signatures.insert(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
    animation.signatureStamp = stamp;
    animation.signaturesRead = true;
    return true;
}

bool LdHomeBgAnimator::checkFrame(Animation& animation, int n, const QString& path, const QByteArray& bytes)
{
    LdMd5 hash;
    if (!hash.addData(bytes))
        return false;
    const QByteArray digest = hash.result();
    if (digest.size() != 16)
        return false;
    if (!loadSignatures(animation))
        return false;
    // The stamp was taken after the read; a file rewritten since then gets a full check next time.
    const FileStamp stamp = stampOf(path);
    const auto known = animation.verified.constFind(n);
    if (known != animation.verified.constEnd() && known->stamp == stamp && known->digest == digest)
        return true;

    const QString key = frameKey(n);
    const auto signature = animation.signatures.constFind(key);
    if (signature == animation.signatures.constEnd()) {
        LD_LOGW("fail to find key: %s", utf8(key).constData());
        return false;
    }
    ++m_nRsaChecks;
    if (!rsa()->verifyRSASinature(digest, *signature))
        return false;
    animation.verified.insert(n, Verified{stamp, digest});
    return true;
}

bool LdHomeBgAnimator::showFrame(const QByteArray& bytes)
{
    const QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return false;
    if (m_pBgLabel)
        m_pBgLabel->setPixmap(QPixmap::fromImage(image));
    return true;
}

bool LdHomeBgAnimator::load(const QString& folder, int durationInSecond, int frameRate)
{
    Animation next;
    next.folder = folder;
    next.total = totalFor(frameRate, durationInSecond);
    next.interval = intervalFor(frameRate);

    const QString first = framePath(folder, 1);
    if (QFileInfo::exists(first)) {
        QByteArray bytes;
        if (!readFrame(first, bytes) || !checkFrame(next, 1, first, bytes)) {
            // The playing animation stays: its folder, total and timer are still right.
            const bool removed = LdAnimateBgManager::deleteFileReported(first);
            LD_LOGW("remove:%d,%s", removed ? 1 : 0, utf8(first).constData());
            return false;
        }
        if (!showFrame(bytes))
            LD_LOGW("frame does not decode: %s", utf8(first).constData());
        if (m_pLogoColumn)
            m_pLogoColumn->setExtraPixmap(QStringLiteral("%1/%2").arg(folder, QStringLiteral("slogan.png")));
    } else {
        LD_LOGI("remove:%d,%s", 0, utf8(first).constData());
    }

    m_current = std::move(next);
    m_nCurrentPic = 1;
    m_bTampered = false;
    if (m_pTimer) {
        m_pTimer->stop();
    } else {
        LD_LOGI("m_nTotalPics:%d", m_current.total);
        m_pTimer = new QTimer(this);
        connect(m_pTimer, &QTimer::timeout, this, &LdHomeBgAnimator::step);
    }
    m_pTimer->start(m_current.interval);
    return true;
}

void LdHomeBgAnimator::step()
{
    ++m_nCurrentPic;
    if (m_nCurrentPic > m_current.total)
        m_nCurrentPic = 1;
    if (!m_pBgLabel) {
        if (m_pWindow)
            m_pWindow->update();
        return;
    }
    const QString path = framePath(m_current.folder, m_nCurrentPic);
    QByteArray bytes;
    if (!readFrame(path, bytes) || !checkFrame(m_current, m_nCurrentPic, path, bytes)) {
        tamper(m_nCurrentPic, path);
        return;
    }
    // Checked bytes that are no picture change nothing on the screen.
    if (!showFrame(bytes))
        LD_LOGW("frame does not decode: %s", utf8(path).constData());
    if (m_current.total < 2)
        m_pTimer->stop();
    if (m_pWindow)
        m_pWindow->update();
}

void LdHomeBgAnimator::tamper(int n, const QString& path)
{
    if (m_pTimer)
        m_pTimer->stop();
    const bool first = !m_bTampered;
    m_bTampered = true;
    if (m_pBgLabel && !m_falsified.isNull())
        m_pBgLabel->setPixmap(m_falsified);
    if (m_pLogoColumn)
        m_pLogoColumn->setExtraPixmap(QString());
    const bool removed = LdAnimateBgManager::deleteFileReported(path);
    LD_LOGW("%s is unvalid, remove:%d,%s", utf8(frameKey(n)).constData(), removed ? 1 : 0,
            utf8(path).constData());
    if (first)
        LdTrackReportThread::instance()->pushReportTrackData(
            new LdTrackEventData(10087, QStringLiteral("bg_tamper")));
    if (m_pWindow)
        m_pWindow->update();
}

void LdHomeBgAnimator::pause()
{
    if (m_pTimer && m_pTimer->isActive() && m_current.total >= 2)
        m_pTimer->stop();
}

void LdHomeBgAnimator::resume()
{
    if (m_pTimer && !m_pTimer->isActive() && m_current.total >= 2 && !m_bTampered)
        m_pTimer->start(m_current.interval);
}
