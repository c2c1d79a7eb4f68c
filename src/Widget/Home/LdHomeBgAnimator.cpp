#include "Widget/Home/LdHomeBgAnimator.h"

#include "Common/LdLog.h"
#include "Encrypt/LdRSAHelper.h"
#include "File/LdFileIdentity.h"
#include "File/LdFileUtil.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "Update/LdAnimateBgManager.h"
#include "Update/LdServerPicture.h"
#include "Utils/LdMd5.h"
#include "Widget/Home/LdExtentdWidget.h"
#include "Widget/Home/LdHomeBgLabel.h"
#include "Widget/Home/LdJpegFrameDecoder.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <cstring>
#include <vector>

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
    m_worker.setMaxThreadCount(1);
    if (!keyPathOverride().isEmpty())
        m_pOwnRsa = std::make_unique<LdRSAHelper>(keyPathOverride());
}

LdHomeBgAnimator::~LdHomeBgAnimator()
{
    if (m_pTimer)
        m_pTimer->stop();
    dropAhead();
    m_worker.waitForDone();
}

const LdRSAHelper* LdHomeBgAnimator::rsa() const
{
    return m_pOwnRsa ? m_pOwnRsa.get() : LdRSAHelper::instance();
}

void LdHomeBgAnimator::setTargets(QLabel* background, LdExtentdWidget* logoColumn)
{
    if (m_pBgLabel)
        m_pBgLabel->removeEventFilter(this);
    m_pBgLabel = background;
    m_pLogoColumn = logoColumn;
    if (m_pBgLabel)
        m_pBgLabel->installEventFilter(this);
}

QSize LdHomeBgAnimator::shownSize() const
{
    if (!m_pBgLabel)
        return QSize();
    const QSize size = m_pBgLabel->contentsRect().size() * m_pBgLabel->devicePixelRatioF();
    return size.isEmpty() ? QSize() : size;
}

bool LdHomeBgAnimator::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: a label being destroyed still sends events, and is no QLabel any more.
    if (event->type() != QEvent::Resize || watched != m_pBgLabel)
        return QObject::eventFilter(watched, event);
    // A frame drawn as it is no longer fits a resized label: the label scales it until the next
    // frame comes at the new size.
    if (!m_pBgLabel->hasScaledContents() && m_pBgLabel->pixmap(Qt::ReturnByValue).size() != shownSize())
        fitToLabel(false);
    // Frames kept or prepared at the old size would not be shown again.
    m_current.decoded.clear();
    m_current.decodedBytes = 0;
    m_spare.clear();
    dropAhead();
    // The next frame repaints the label whole.
    m_shownImage = QImage();
    m_nShownKey = 0;
    return QObject::eventFilter(watched, event);
}

void LdHomeBgAnimator::fitToLabel(bool exactOpaqueFrame)
{
    m_pBgLabel->setScaledContents(!exactOpaqueFrame);
    // An opaque frame covers the label whole: nothing beneath it needs painting.
    m_pBgLabel->setAttribute(Qt::WA_OpaquePaintEvent, exactOpaqueFrame);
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

int LdHomeBgAnimator::keptFramesFor(const QSize& shown, qint64 bytes)
{
    const qint64 frame = qint64(qMax(0, shown.width())) * qMax(0, shown.height()) * 4;
    return frame > 0 ? int(qMin<qint64>(bytes / frame, LdAnimateBgManager::kMaxFrameCount)) : 0;
}

bool LdHomeBgAnimator::isKept(const Animation& animation, int n) const
{
    const int total = animation.total;
    const int kept = qMin(total, keptFramesFor(shownSize(), m_nDecodedCacheBytes));
    if (kept <= 0 || n < 1 || n > total)
        return false;
    // Spread evenly: frame n is kept when it starts a new k-th of the loop.
    return qint64(n) * kept / total != qint64(n - 1) * kept / total;
}

LdHomeBgAnimator::FileStamp LdHomeBgAnimator::stampOf(const QString& path)
{
    // One stat, in the file system's own units: a modification time in local time would cost a
    // time zone lookup on every frame.
    const LdFileIdentity identity = LdFileIdentity::of(path);
    FileStamp stamp;
    if (identity.isValid()) {
        stamp.size = identity.size;
        stamp.mtimeNs = identity.mtimeNs;
        stamp.ctimeNs = identity.ctimeNs;
        stamp.inode = identity.inode;
        stamp.device = identity.device;
    }
    return stamp;
}

bool LdHomeBgAnimator::readFrame(const Reader& reader, const QString& path, QByteArray& bytes)
{
    if (reader)
        return reader(path, bytes);
    // Read at the file's size: a buffer as large as the limit would be mapped and unmapped again
    // for every frame, which cost more than reading and hashing the frame.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LD_LOGW("fail to read frame, err: %s, %s", utf8(file.errorString()).constData(),
                utf8(path).constData());
        return false;
    }
    const qint64 size = file.size();
    if (size > kMaxFrameBytes) {
        LD_LOGW("fail to read frame, err: larger than %lld bytes, %s", static_cast<long long>(kMaxFrameBytes),
                utf8(path).constData());
        return false;
    }
    bytes.resize(int(size));
    const qint64 got = size > 0 ? file.read(bytes.data(), size) : 0;
    // A file that shrank or failed is read short: its digest will not match.
    bytes.resize(int(qMax<qint64>(got, 0)));
    return true;
}

QString LdHomeBgAnimator::signaturePath(const QString& folder)
{
    return folder + "/" + LdAnimateBgManager::kSignatureFileName;
}

bool LdHomeBgAnimator::loadSignatures(const QString& folder, Signatures& signatures)
{
    const QString path = signaturePath(folder);
    signatures = Signatures();
    signatures.stamp = stampOf(path);
    if (signatures.stamp.size < 0) {
        LD_LOGW("not exist:%s", utf8(path).constData());
        return false;
    }
    QByteArray content;
    QString error;
    if (!LdFileUtil::readFileBounded(path, kMaxSignatureBytes, content, &error)) {
        LD_LOGW("fail to open, err: %s, %s", utf8(error).constData(), utf8(path).constData());
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(content);
    if (!document.isObject()) {
        LD_LOGW("not a signature document: %s", utf8(path).constData());
        return false;
    }
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        signatures.byName.insert(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
    signatures.read = true;
    return true;
}

LdHomeBgAnimator::FrameResult LdHomeBgAnimator::prepareFrame(const FrameJob& job)
{
    FrameResult result;
    result.n = job.n;
    result.path = framePath(job.folder, job.n);
    if (job.chain && job.chain->live.load() != job.epoch) {
        result.skipped = true;
        // Nothing after it compares with a picture of a dropped run.
        job.chain->last = QImage();
        return result;
    }
    // The picture this one is compared with: the one the job before prepared, when there was one.
    QImage previous = job.previous;
    qint64 previousKey = job.previousKey;
    if (job.chain && job.chained) {
        const bool sameRun = job.chain->epoch == job.epoch;
        previous = sameRun ? job.chain->last : QImage();
        previousKey = previous.isNull() ? 0 : previous.cacheKey();
    }
    FrameResult prepared = prepareChecked(job, result, previous, previousKey);
    if (job.chain) {
        job.chain->epoch = job.epoch;
        job.chain->last = prepared.ok ? prepared.image : QImage();
    }
    return prepared;
}

LdHomeBgAnimator::FrameResult LdHomeBgAnimator::prepareChecked(const FrameJob& job, FrameResult result,
                                                               const QImage& previous, qint64 previousKey)
{
    QByteArray bytes;
    if (!readFrame(job.reader, result.path, bytes))
        return result;
    QByteArray digest;
    if (job.known && !job.verified.bytes.isNull() && bytes == job.verified.bytes) {
        // The very bytes verified before: their digest is known.
        digest = job.verified.digest;
        result.sameBytes = true;
    } else {
        LdMd5 hash;
        if (!hash.addData(bytes))
            return result;
        digest = hash.result();
    }
    if (digest.size() != 16)
        return result;

    Signatures signatures = job.signatures;
    const FileStamp signatureStamp = stampOf(signaturePath(job.folder));
    bool known = job.known;
    if (!signatures.read || !(signatureStamp == signatures.stamp)) {
        // A new or changed document: what was verified against the old one counts no more.
        loadSignatures(job.folder, signatures);
        result.signaturesChanged = true;
        result.signatures = signatures;
        known = false;
    }
    if (!signatures.read)
        return result;
    result.signatureStamp = signatures.stamp;

    // The stamp is taken after the read: a file rewritten since is checked in full next time, and
    // its tick prepares it again.
    const FileStamp stamp = stampOf(result.path);
    result.stamp = stamp;
    bool ok = known && job.verified.stamp == stamp && job.verified.digest == digest;
    if (!ok)
        result.sameBytes = false;
    if (!ok) {
        const QString key = frameKey(job.n);
        const auto signature = signatures.byName.constFind(key);
        if (signature == signatures.byName.constEnd()) {
            LD_LOGW("fail to find key: %s", utf8(key).constData());
            return result;
        }
        result.rsaChecked = true;
        ok = job.rsa->verifyRSASinature(digest, *signature);
        if (ok) {
            result.verifiedNow = true;
            result.verified = Verified{stamp, digest, bytes};
        }
    }
    if (!ok)
        return result;
    result.ok = true;
    // The same bytes as the ones decoded before (the digest says so): that picture is theirs.
    if (job.hasDecoded && job.decoded.digest == digest) {
        result.image = job.decoded.image;
        result.fromCache = true;
        if (previousKey != 0 && job.decoded.changedFrom == previousKey) {
            result.changedFrom = previousKey;
            result.partial = job.decoded.partial;
            result.changed = job.decoded.changed;
        } else if (previousKey != 0) {
            result.changedFrom = previousKey;
            result.partial = changedTiles(previous, result.image, result.changed);
            result.computedChange = true;
        }
        return result;
    }
    // Decoded (and scaled) here at the size it is shown, so that the main thread only draws it.
    // Checked bytes that are no picture, or one over the pixel budget, leave the shown one in place.
    // A frame of the shown size goes into a buffer of a frame shown before when there is one.
    QImage spare = job.reuse ? std::move(*job.reuse) : QImage();
    result.image = decodeAtSize(bytes, job.shownSize, std::move(spare));
    if (result.image.isNull()) {
        LdServerPicture::Result picture = LdServerPicture::decode(bytes, job.shownSize);
        // Taken, not shared: a picture still shared would be copied whole by the ratio set below.
        result.image = std::move(picture.image);
        if (result.image.isNull()) {
            LD_LOGW("frame does not decode: %s, %s", utf8(picture.reason).constData(),
                    utf8(result.path).constData());
            return result;
        }
    }
    if (job.shownSize.isValid() && result.image.size() != job.shownSize)
        result.image = result.image.scaled(job.shownSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    result.image.setDevicePixelRatio(job.devicePixelRatio);
    result.decodedNow = true;
    result.digest = digest;
    if (previousKey != 0) {
        result.changedFrom = previousKey;
        result.partial = changedTiles(previous, result.image, result.changed);
        result.computedChange = true;
    }
    return result;
}

QImage LdHomeBgAnimator::decodeAtSize(const QByteArray& bytes, const QSize& size, QImage into)
{
    if (!size.isValid() || qint64(size.width()) * size.height() > LdServerPicture::kMaxPixels)
        return QImage();
    // A colour JPEG of the shown size, the background's frames, goes straight into 32-bit pixels,
    // into the buffer of a frame shown before when it is free. Any other picture is left to the
    // general decoder.
    if (!LdJpegFrameDecoder::decodeInto(bytes, size, &into))
        return QImage();
    return into;
}

bool LdHomeBgAnimator::changedTiles(const QImage& a, const QImage& b, QRegion& region)
{
    region = QRegion();
    if (a.isNull() || a.size() != b.size() || a.format() != b.format() || a.depth() != 32)
        return false;
    const int width = b.width();
    const int height = b.height();
    const int columns = (width + kTileSize - 1) / kTileSize;
    const int rows = (height + kTileSize - 1) / kTileSize;
    const int wholeTiles = int(kWholeShare * columns * rows);
    int changedCount = 0;
    std::vector<char> changed(size_t(columns), 0);
    for (int row = 0; row < rows; ++row) {
        std::fill(changed.begin(), changed.end(), 0);
        const int top = row * kTileSize;
        const int bottom = qMin(height, top + kTileSize);
        // Tile by tile along each line; a tile found changed is not compared again.
        for (int y = top; y < bottom; ++y) {
            const uchar* lineA = a.constScanLine(y);
            const uchar* lineB = b.constScanLine(y);
            for (int column = 0; column < columns; ++column) {
                if (changed[size_t(column)])
                    continue;
                const int left = column * kTileSize;
                const int bytes = (qMin(width, left + kTileSize) - left) * 4;
                if (std::memcmp(lineA + left * 4, lineB + left * 4, size_t(bytes)) != 0)
                    changed[size_t(column)] = 1;
            }
        }
        // Runs of changed tiles in this row, one rectangle each.
        for (int column = 0; column < columns;) {
            if (!changed[size_t(column)]) {
                ++column;
                continue;
            }
            int end = column;
            while (end < columns && changed[size_t(end)])
                ++end;
            changedCount += end - column;
            const int left = column * kTileSize;
            region += QRect(left, top, qMin(width, end * kTileSize) - left, bottom - top);
            column = end;
        }
        if (changedCount > wholeTiles) {
            region = QRegion();
            return false;
        }
    }
    return true;
}

LdHomeBgAnimator::FrameJob LdHomeBgAnimator::jobFor(const Animation& animation, int n) const
{
    FrameJob job;
    job.folder = animation.folder;
    job.n = n;
    job.signatures = animation.signatures;
    const auto known = animation.verified.constFind(n);
    if (known != animation.verified.constEnd()) {
        job.known = true;
        job.verified = *known;
    }
    job.reader = m_reader;
    job.rsa = rsa();
    job.shownSize = shownSize();
    job.devicePixelRatio = m_pBgLabel ? m_pBgLabel->devicePixelRatioF() : 1.0;
    const auto decoded = animation.decoded.constFind(n);
    if (decoded != animation.decoded.constEnd() && job.shownSize.isValid() &&
        decoded->image.size() == job.shownSize) {
        job.hasDecoded = true;
        job.decoded = *decoded;
    }
    // Only the animation playing now compares with the picture shown now.
    if (&animation == &m_current && m_nShownKey != 0) {
        job.previous = m_shownImage;
        job.previousKey = m_nShownKey;
    }
    return job;
}

void LdHomeBgAnimator::adopt(Animation& animation, const FrameResult& result)
{
    if (result.signaturesChanged) {
        ++m_nSignatureLoads;
        animation.signatures = result.signatures;
        animation.verified.clear();
    }
    if (result.rsaChecked)
        ++m_nRsaChecks;
    if (result.sameBytes)
        ++m_nSameBytesReads;
    if (result.verifiedNow) {
        Verified verified = result.verified;
        // Kept with the decoded frames only: the others cost a decode anyway, beside which the hash
        // is small.
        if (!isKept(animation, result.n))
            verified.bytes = QByteArray();
        animation.verified.insert(result.n, verified);
    }
    if (result.fromCache) {
        ++m_nCachedShows;
        if (result.computedChange) {
            const auto kept = animation.decoded.find(result.n);
            if (kept != animation.decoded.end() && kept->image.cacheKey() == result.image.cacheKey()) {
                kept->changedFrom = result.changedFrom;
                kept->partial = result.partial;
                kept->changed = result.changed;
            }
        }
    }
    if (!result.decodedNow)
        return;
    ++m_nDecodes;
    // Kept only at the size shown now, and only the frames chosen for it: a long animation decodes
    // the others each round.
    const QSize shown = shownSize();
    if (!shown.isValid() || result.image.size() != shown || !isKept(animation, result.n))
        return;
    const auto old = animation.decoded.constFind(result.n);
    const qint64 oldBytes = old == animation.decoded.constEnd() ? 0 : qint64(old->image.sizeInBytes());
    const qint64 bytes = qint64(result.image.sizeInBytes());
    if (animation.decodedBytes - oldBytes + bytes > m_nDecodedCacheBytes)
        return;
    animation.decodedBytes += bytes - oldBytes;
    Decoded decoded;
    decoded.digest = result.digest;
    decoded.image = result.image;
    if (result.computedChange) {
        decoded.changedFrom = result.changedFrom;
        decoded.partial = result.partial;
        decoded.changed = result.changed;
    }
    animation.decoded.insert(result.n, decoded);
}

LdHomeBgLabel* LdHomeBgAnimator::frameLabel() const
{
    return qobject_cast<LdHomeBgLabel*>(m_pBgLabel.data());
}

void LdHomeBgAnimator::showImage(QImage image, qint64 changedFrom, bool partial, const QRegion& changed)
{
    if (!m_pBgLabel || image.isNull())
        return;
    const bool opaque = !image.hasAlphaChannel();
    const qreal ratio = m_pBgLabel->devicePixelRatioF();
    // Made on the worker with the label's ratio: setting it here would copy a kept frame.
    if (!qFuzzyCompare(image.devicePixelRatio(), ratio))
        image.setDevicePixelRatio(ratio);
    const QImage shown = image;
    const QPixmap pixmap = QPixmap::fromImage(std::move(image));
    if (LdHomeBgLabel* label = frameLabel(); label && label->fitsFrame(pixmap)) {
        // Drawn as it is (after a resize the label scaled its pixmap).
        fitToLabel(true);
        bool taken = false;
        if (partial && changedFrom != 0 && changedFrom == m_nShownKey) {
            // Device pixels to the label's: each tile's logical rectangle, rounded outwards.
            QRegion logical;
            for (const QRect& rect : changed)
                logical +=
                    QRectF(QPointF(rect.topLeft()) / ratio, QSizeF(rect.size()) / ratio).toAlignedRect();
            taken = label->showFrame(pixmap, logical);
            if (taken)
                ++m_nPartialShows;
        } else {
            taken = label->showFrame(pixmap);
        }
        if (taken) {
            QImage before = std::move(m_shownImage);
            m_shownImage = shown;
            m_nShownKey = shown.cacheKey();
            recycle(std::move(before));
            return;
        }
    }
    if (LdHomeBgLabel* label = frameLabel())
        label->clearFrame();
    m_shownImage = QImage();
    m_nShownKey = 0;
    // A frame prepared at the shown size is drawn as it is; QLabel would copy and rescale every new
    // pixmap it scales.
    fitToLabel(opaque && pixmap.size() == shownSize());
    m_pBgLabel->setPixmap(pixmap);
}

void LdHomeBgAnimator::recycle(QImage image)
{
    // Only a picture that nothing else holds (not a kept frame, not the label's): its buffer is
    // written over by the next decode.
    if (image.isNull() || !image.isDetached() || image.size() != shownSize() ||
        int(m_spare.size()) >= kAheadFrames)
        return;
    m_spare.push_back(std::move(image));
}

int LdHomeBgAnimator::followingFrame() const
{
    const int next = m_nCurrentPic + 1;
    return next > m_current.total ? 1 : next;
}

bool LdHomeBgAnimator::isNextFramePrepared() const
{
    return !m_pending.empty() && m_pending.front().n == followingFrame() &&
           m_pending.front().future.isFinished();
}

bool LdHomeBgAnimator::isAheadPrepared() const
{
    for (const Pending& pending : m_pending) {
        if (!pending.future.isFinished())
            return false;
    }
    return true;
}

void LdHomeBgAnimator::dropAhead()
{
    m_pending.clear();
    // Jobs still queued see the new epoch and do nothing; a running one finishes unseen.
    m_pChain->live.fetch_add(1);
}

void LdHomeBgAnimator::prefetch()
{
    if (!isPlaying() || m_current.total < 2 || !m_pBgLabel)
        return;
    // Never the frame shown now again: at most the other frames of the loop.
    const int ahead = qMin(kAheadFrames, m_current.total - 1);
    while (int(m_pending.size()) < ahead) {
        const int after = m_pending.empty() ? m_nCurrentPic : m_pending.back().n;
        const int n = after + 1 > m_current.total ? 1 : after + 1;
        FrameJob job = jobFor(m_current, n);
        if (!m_spare.empty()) {
            job.reuse = std::make_shared<QImage>(std::move(m_spare.back()));
            m_spare.pop_back();
        }
        job.chain = m_pChain;
        job.epoch = m_pChain->live.load();
        job.chained = !m_pending.empty();
        Pending pending;
        pending.n = n;
        pending.future = QtConcurrent::run(&m_worker, &LdHomeBgAnimator::prepareFrame, std::move(job));
        m_pending.push_back(std::move(pending));
    }
}

bool LdHomeBgAnimator::load(const QString& folder, int durationInSecond, int frameRate)
{
    Animation next;
    next.folder = folder;
    next.total = totalFor(frameRate, durationInSecond);
    next.interval = intervalFor(frameRate);

    const QString first = framePath(folder, 1);
    if (QFileInfo::exists(first)) {
        FrameResult result = prepareFrame(jobFor(next, 1));
        adopt(next, result);
        if (!result.ok) {
            // The playing animation stays: its folder, total and timer are still right.
            const bool removed = LdAnimateBgManager::deleteFileReported(first);
            LD_LOGW("remove:%d,%s", removed ? 1 : 0, utf8(first).constData());
            return false;
        }
        showImage(std::move(result.image));
        if (m_pLogoColumn)
            m_pLogoColumn->setExtraPixmap(QStringLiteral("%1/%2").arg(folder, QStringLiteral("slogan.png")));
    } else {
        LD_LOGI("remove:%d,%s", 0, utf8(first).constData());
    }

    dropAhead();
    m_current = std::move(next);
    m_nCurrentPic = 1;
    m_bTampered = false;
    if (m_pTimer) {
        m_pTimer->stop();
    } else {
        LD_LOGI("m_nTotalPics:%d", m_current.total);
        m_pTimer = new QTimer(this);
        connect(m_pTimer, &QTimer::timeout, this, &LdHomeBgAnimator::onTick);
    }
    m_pTimer->start(m_current.interval);
    prefetch();
    return true;
}

void LdHomeBgAnimator::onTick()
{
    // The worker is still on this frame: showing it one tick late costs the main thread nothing,
    // preparing it here too would cost a second decode.
    if (m_pBgLabel && !m_pending.empty() && m_pending.front().n == followingFrame() &&
        !m_pending.front().future.isFinished()) {
        ++m_nLateTicks;
        return;
    }
    step();
}

void LdHomeBgAnimator::step()
{
    const int next = followingFrame();
    m_nCurrentPic = next;
    if (!m_pBgLabel) {
        if (m_pWindow)
            m_pWindow->update();
        return;
    }
    FrameResult result;
    bool prepared = false;
    if (!m_pending.empty() && m_pending.front().n == next && m_pending.front().future.isFinished()) {
        result = m_pending.front().future.result();
        m_pending.pop_front();
        // Checked a few ticks ago: a frame whose file or signature document changed since is looked
        // at again as they are now.
        prepared = !result.skipped && stampOf(result.path) == result.stamp &&
                   stampOf(signaturePath(m_current.folder)) == result.signatureStamp;
        if (prepared) {
            ++m_nPreparedTicks;
        } else {
            ++m_nReprepared;
            // What was prepared after it was compared with a picture that will not be shown.
            dropAhead();
        }
    } else if (!m_pending.empty()) {
        // Called while the worker is on this frame, or ahead of the queue: prepared here instead.
        dropAhead();
    }
    if (!prepared)
        result = prepareFrame(jobFor(m_current, next));
    adopt(m_current, result);
    if (!result.ok) {
        tamper(next, result.path);
        return;
    }
    // The label repaints itself where the frame changed, and with it the widgets over that part;
    // nothing else changes.
    showImage(std::move(result.image), result.changedFrom, result.partial, result.changed);
    if (m_current.total < 2)
        m_pTimer->stop();
    prefetch();
}

void LdHomeBgAnimator::tamper(int n, const QString& path)
{
    if (m_pTimer)
        m_pTimer->stop();
    dropAhead();
    const bool first = !m_bTampered;
    m_bTampered = true;
    // Read only now: most windows never show it.
    const QPixmap falsified(QString::fromLatin1(kFalsifiedPicture));
    if (m_pBgLabel && !falsified.isNull()) {
        if (LdHomeBgLabel* label = frameLabel())
            label->clearFrame();
        m_shownImage = QImage();
        m_nShownKey = 0;
        fitToLabel(false);
        m_pBgLabel->setPixmap(falsified);
    }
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
    if (m_pTimer && !m_pTimer->isActive() && m_current.total >= 2 && !m_bTampered) {
        m_pTimer->start(m_current.interval);
        prefetch();
    }
}
