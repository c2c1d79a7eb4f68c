#pragma once

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class LdExtentdWidget;
class LdHomeBgLabel;
class LdRSAHelper;
class QLabel;
class QTimer;
class QWidget;

// The main window's animated background: the frames "home_<n>.jpg" (n = 1 to frame rate x
// duration) of one unpacked folder, stepped by a timer. Every frame is read, its bytes are checked
// against the folder's "ld_signature.json", and those same bytes are decoded and shown, so a file
// changed on disk meanwhile is never shown unchecked.
//
// A frame that fails stops the playback until another animation is loaded: the falsified picture
// replaces the frame, the slogan goes, the frame file is deleted and 10087 "bg_tamper" is posted,
// once per animation. A new animation replaces the playing one only when its first frame passes.
//
// The signature document and each frame's verified digest are kept per animation, keyed by file
// size and time, so preparing a frame costs one read, one MD5 and one JPEG decode; an RSA check runs
// only for a frame not verified yet or changed since.
//
// Preparing (read, check, decode at the size the label shows) runs on a worker thread of the
// animator's own, a few frames ahead of their ticks (kAheadFrames), so a tick only shows the
// result, or acts on its failure. At its tick a prepared frame's file and the signature document
// are looked at once more (a stat each): a frame either of which changed since it was checked is
// prepared again from what is on disk now, so the frames ahead never outlive a change of their
// files. A tick whose frame the worker is still preparing waits for the next tick.
//
// Memory follows the screen, not the archive: besides the frames ahead, a few decoded frames are
// kept (keptFramesFor: what fits in kKeptBytes at the shown size), spread evenly over the loop, so
// the decodes they save are spread too; their verified bytes are kept with them, and a later read
// that returns the same bytes is recognised without hashing it again. A long animation decodes the
// other frames on every round.
//
// Shown on an LdHomeBgLabel, a frame repaints only the tiles in which it differs from the frame
// before it (worked out on the worker, and kept with a kept frame), so the widgets over a
// background whose animation moves only in places repaint only there.
class LdHomeBgAnimator : public QObject
{
    Q_OBJECT
public:
    // A frame or a signature document larger than this is no background we would play.
    static constexpr qint64 kMaxFrameBytes = 32 * 1024 * 1024;
    static constexpr qint64 kMaxSignatureBytes = 64 * 1024 * 1024;
    // 60 frames a second at most: a faster timer only burns the main thread.
    static constexpr int kMinIntervalMs = 16;
    // Frames prepared ahead of their ticks: a late decode is absorbed while the ones before it
    // show.
    static constexpr int kAheadFrames = 2;
    // Decoded frames kept across rounds, in bytes of frames at the shown size: 4 frames of
    // 1280 x 760, 2 of 1819 x 1080. Each kept frame saves a decode per round (more for a short
    // loop than for a long one) and costs its size for good; beyond a few, the memory buys little.
    static constexpr qint64 kKeptBytes = qint64(16) * 1024 * 1024;
    // How many decoded frames of that size kKeptBytes (or bytes) holds.
    static int keptFramesFor(const QSize& shown, qint64 bytes = kKeptBytes);
    // The side of the square tiles, in device pixels, in which frames are compared; a frame that
    // differs in more than this share of the tiles repaints whole.
    static constexpr int kTileSize = 32;
    static constexpr double kWholeShare = 0.6;

    // Where b differs from a, as a union of tiles in b's pixels (empty: nowhere). False, with an
    // empty region, for pictures that cannot be compared (sizes or formats differ) or differ in
    // most tiles: all is repainted.
    static bool changedTiles(const QImage& a, const QImage& b, QRegion& region);

    // The public key that checks the frames: a resource or a file. Only tests call it, before the
    // first animator is built.
    static void setPublicKeyPathForTest(const QString& path);

    // window is repainted after every step; the animator is its child.
    explicit LdHomeBgAnimator(QWidget* window);
    ~LdHomeBgAnimator() override;

    // Shown in place of a frame that fails its check.
    static constexpr char kFalsifiedPicture[] = ":/ld/backgroud/homeFalsify.png";

    // Where frames and slogan go; either widget may be null. On an LdHomeBgLabel frames are shown
    // through showFrame, on any other label through setPixmap.
    void setTargets(QLabel* background, LdExtentdWidget* logoColumn);

    // Loads an animation folder and starts playing it at frame 1. False when its frame 1 fails its
    // check (that frame is deleted and the playing animation, if any, goes on unchanged).
    bool load(const QString& folder, int durationInSecond, int frameRate);
    // One step: the next frame, checked and shown; prepared here when the worker has not.
    void step();

    // Hidden window, window drag: the ticks pause (only for two frames or more).
    void pause();
    // Shown window, button released: the ticks go on, unless a frame failed or there is only one.
    void resume();

    static int intervalFor(int frameRate);
    static int totalFor(int frameRate, int durationInSecond);
    static QString framePath(const QString& folder, int n);

    QString folder() const { return m_current.folder; }
    int currentFrame() const { return m_nCurrentPic; }
    int totalFrames() const { return m_current.total; }
    int interval() const { return m_current.interval; }
    bool isTampered() const { return m_bTampered; }
    QTimer* timer() const { return m_pTimer; }
    bool isPlaying() const;

    // How often the signature document was parsed and how many RSA checks ran, for tests and the
    // benchmark.
    int signatureLoads() const { return m_nSignatureLoads; }
    int rsaChecks() const { return m_nRsaChecks; }
    // Frames decoded so far, and those shown from what was decoded before.
    int decodes() const { return m_nDecodes; }
    int cachedShows() const { return m_nCachedShows; }
    // The budget of decoded frames kept (tests make it small, the benchmark tries several).
    void setDecodedCacheBytes(qint64 bytes) { m_nDecodedCacheBytes = bytes; }
    qint64 decodedCacheBytes() const { return m_current.decodedBytes; }
    // Frames prepared ahead, finished or not.
    int aheadFrames() const { return int(m_pending.size()); }
    // Prepared frames whose file changed before their tick, prepared again then.
    int reprepared() const { return m_nReprepared; }

    // Reads a frame file whole; tests put a file system that changes under the player here. It may
    // run on the worker thread.
    using Reader = std::function<bool(const QString& path, QByteArray& bytes)>;
    void setReaderForTest(Reader reader) { m_reader = std::move(reader); }
    // The following frame has been prepared by the worker and waits for its tick.
    bool isNextFramePrepared() const;
    // Every frame ahead has been prepared (none is being worked on).
    bool isAheadPrepared() const;
    // Ticks that found their frame prepared by the worker.
    int preparedTicks() const { return m_nPreparedTicks; }
    // Timer ticks that found the worker still preparing their frame and left it for the next one.
    int lateTicks() const { return m_nLateTicks; }
    // Frames whose bytes matched the ones verified before, without a hash.
    int sameBytesReads() const { return m_nSameBytesReads; }
    // Frames shown with only the part that changed repainted.
    int partialShows() const { return m_nPartialShows; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A file's size, times, inode and device (size -1: no such file), as one stat gives them.
    struct FileStamp
    {
        qint64 size = -1;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        quint64 inode = 0;
        quint64 device = 0;
        bool operator==(const FileStamp& o) const
        {
            return size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs && inode == o.inode &&
                   device == o.device;
        }
    };
    struct Verified
    {
        FileStamp stamp;
        QByteArray digest;
        // The verified bytes, when kept.
        QByteArray bytes;
    };
    // A frame as decoded at the shown size, and the digest of the bytes it came from; whether
    // (partial) and where it differs from the picture whose cache key is changedFrom (0: not known).
    struct Decoded
    {
        QByteArray digest;
        QImage image;
        qint64 changedFrom = 0;
        bool partial = false;
        QRegion changed;
    };
    struct Signatures
    {
        bool read = false;
        FileStamp stamp;
        QHash<QString, QByteArray> byName;
    };
    // One animation and what is known about its files.
    struct Animation
    {
        QString folder;
        int total = 0;
        int interval = 1000;
        Signatures signatures;
        QHash<int, Verified> verified;
        QHash<int, Decoded> decoded;
        qint64 decodedBytes = 0;
    };
    // What the jobs on the worker share: which of them are still wanted, and the picture the last
    // one prepared, which the next one is compared with.
    struct Chain
    {
        std::atomic_int live{0};
        // Worker only.
        int epoch = -1;
        QImage last;
    };
    // What preparing one frame needs; copies only, so it may run on the worker.
    struct FrameJob
    {
        QString folder;
        int n = 0;
        // On the worker: skipped unless chain->live is still epoch; compared with the picture the
        // job before it prepared when chained (else with previous).
        std::shared_ptr<Chain> chain;
        int epoch = 0;
        bool chained = false;
        Signatures signatures;
        bool known = false;
        Verified verified;
        Reader reader;
        const LdRSAHelper* rsa = nullptr;
        // Device pixels of the label; invalid keeps the frame's own size.
        QSize shownSize;
        qreal devicePixelRatio = 1.0;
        bool hasDecoded = false;
        Decoded decoded;
        // The picture shown now and its cache key (0: none to compare with).
        QImage previous;
        qint64 previousKey = 0;
        // A picture no longer shown whose buffer the decode may write into (taken by the worker).
        std::shared_ptr<QImage> reuse;
    };
    struct FrameResult
    {
        int n = 0;
        QString path;
        // Not prepared: its job was no longer wanted.
        bool skipped = false;
        bool ok = false;
        // The file and the signature document as they were checked.
        FileStamp stamp;
        FileStamp signatureStamp;
        QImage image;
        // The signature document was read again (changed on disk); what was verified is void.
        bool signaturesChanged = false;
        Signatures signatures;
        bool rsaChecked = false;
        bool verifiedNow = false;
        Verified verified;
        // image is the one decoded before from bytes of the same digest.
        bool fromCache = false;
        bool decodedNow = false;
        QByteArray digest;
        // The bytes matched the verified ones.
        bool sameBytes = false;
        // Whether (partial) and where image differs from the picture of cache key changedFrom (0:
        // unknown); not partial means everywhere. computedChange: worked out now, to be kept with
        // the decoded frame.
        qint64 changedFrom = 0;
        bool partial = false;
        QRegion changed;
        bool computedChange = false;
    };

    static FileStamp stampOf(const QString& path);
    static bool readFrame(const Reader& reader, const QString& path, QByteArray& bytes);
    static QString signaturePath(const QString& folder);
    static bool loadSignatures(const QString& folder, Signatures& signatures);
    // A JPEG of exactly size, decoded into into's buffer when it has that size and nothing shares
    // it; null for any other picture (the general decoder takes it).
    static QImage decodeAtSize(const QByteArray& bytes, const QSize& size, QImage into);
    // Reads frame n once, checks those bytes and decodes them.
    static FrameResult prepareFrame(const FrameJob& job);
    // The same, comparing the picture with previous (cache key previousKey, 0: none).
    static FrameResult prepareChecked(const FrameJob& job, FrameResult result, const QImage& previous,
                                      qint64 previousKey);
    FrameJob jobFor(const Animation& animation, int n) const;
    // Takes what preparing learnt about the animation's files.
    void adopt(Animation& animation, const FrameResult& result);
    void prefetch();
    // Keeps the buffer of a picture no longer shown for a later decode.
    void recycle(QImage image);
    // Drops the frames ahead; jobs not started yet are skipped.
    void dropAhead();
    void onTick();
    int followingFrame() const;
    // Frame n of animation is one of those kept decoded.
    bool isKept(const Animation& animation, int n) const;
    // changedFrom, partial and changed as in FrameResult: the part to repaint when the picture
    // shown now is the one of that key.
    void showImage(QImage image, qint64 changedFrom = 0, bool partial = false,
                   const QRegion& changed = QRegion());
    LdHomeBgLabel* frameLabel() const;
    QSize shownSize() const;
    // Exact: the label shows an opaque frame of its own size, unscaled.
    void fitToLabel(bool exactOpaqueFrame);
    void tamper(int n, const QString& path);
    const LdRSAHelper* rsa() const;

    QPointer<QWidget> m_pWindow;
    QPointer<QLabel> m_pBgLabel;
    QPointer<LdExtentdWidget> m_pLogoColumn;
    Animation m_current;
    int m_nCurrentPic = 1;
    QTimer* m_pTimer = nullptr;
    bool m_bTampered = false;
    int m_nSignatureLoads = 0;
    int m_nRsaChecks = 0;
    int m_nDecodes = 0;
    int m_nCachedShows = 0;
    qint64 m_nDecodedCacheBytes = kKeptBytes;
    int m_nReprepared = 0;
    int m_nPreparedTicks = 0;
    int m_nLateTicks = 0;
    int m_nSameBytesReads = 0;
    int m_nPartialShows = 0;
    // The picture shown through showFrame and its cache key (0 while anything else is shown).
    QImage m_shownImage;
    qint64 m_nShownKey = 0;
    Reader m_reader;
    std::unique_ptr<LdRSAHelper> m_pOwnRsa;
    // The frames ahead, in tick order.
    struct Pending
    {
        int n = 0;
        QFuture<FrameResult> future;
    };
    std::deque<Pending> m_pending;
    std::shared_ptr<Chain> m_pChain = std::make_shared<Chain>();
    // Buffers of pictures no longer shown, for the next decodes (at most kAheadFrames).
    std::vector<QImage> m_spare;
    // Declared last, so that its destructor waits for a running job before the members it copied
    // from go.
    QThreadPool m_worker;
};
