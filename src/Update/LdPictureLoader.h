#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>

// Reads and decodes cached server pictures (tool and social icons, QR codes) for the widgets that
// show them, on a worker of its own, one at a time: the main thread only asks and, later, makes a
// pixmap of a picture already scaled to the shown size. Pictures over the pixel budget of
// LdServerPicture are refused with one server-error report per file and run.
//
//     LdPictureLoader::instance()->load(path, QSize(28, 28), this, [this](const QImage& picture) {
//         if (!picture.isNull())
//             m_pLabel->setPixmap(QPixmap::fromImage(picture));
//     });
//
// Made and used on the main thread.
class LdPictureLoader : public QObject
{
    Q_OBJECT
public:
    // The picture, null when the file is missing, is no picture or was refused.
    using Done = std::function<void(const QImage& picture)>;

    static LdPictureLoader* instance();

    explicit LdPictureLoader(QObject* parent = nullptr);
    // Waits for the picture being decoded; answers not yet given are dropped.
    ~LdPictureLoader() override;

    // Decodes the file at path no larger than box; done runs later on this thread, unless context
    // is gone by then.
    void load(const QString& path, const QSize& box, QObject* context, Done done);

    // Requests whose answer has not been given yet.
    int pendingCount() const { return m_hashPending.size(); }
    // Drops the requests not begun and ends the picture being decoded at its next read, then waits
    // for it; later requests are not answered. The process-wide loader does it before Qt's globals
    // go.
    void stop();

signals:
    // After each answer; for tests.
    void answered(QString path);

private:
    struct Request
    {
        QString path;
        QPointer<QObject> context;
        Done done;
    };

    void finish(quint64 id, const QImage& picture);

    QHash<quint64, Request> m_hashPending;
    quint64 m_nNextId = 1;
    // Read by the decoding worker too.
    std::atomic_bool m_bStopped{false};
    // Declared last: its destructor waits for a running job before the members above go.
    QThreadPool m_pool;
};
