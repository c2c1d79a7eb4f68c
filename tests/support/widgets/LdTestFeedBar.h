#pragma once

// Kit for the tests of the two feed bars (issue tracking and social) against a loopback server:
//
//     using TestBar = LdTestFeedBar<LdSocialMedia>;
//     TestBar bar({server.url("/feed/social.json")});
//     QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), 20000);
//     QCOMPARE(bar.delays, QList<int>{500});
//
// Header only: the test links ld_widgets for the bars themselves.

#include "LdTestEventSink.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "Widget/IssueTracking/LdFeedBar.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <climits>
#include <functional>

// A feed bar asking the addresses it is given, in turn, with a clock that fires at once (or not
// after fireLimit waits) and notes every wait it was asked for and the most request threads alive
// when one was asked.
template <class Bar> class LdTestFeedBar : public Bar
{
public:
    explicit LdTestFeedBar(const QStringList& urls = QStringList(), int limit = INT_MAX)
        : m_urls(urls), fireLimit(limit)
    {
        this->setScheduler([this](LdFeedBar* bar, int ms, std::function<void()> fire) {
            delays << ms;
            maxLiveAtFire = qMax(maxLiveAtFire, this->liveRequestThreads());
            if (delays.size() > fireLimit)
                return;
            QTimer::singleShot(0, bar, std::move(fire));
        });
    }

    QStringList m_urls;
    int asked = 0;
    QList<int> delays;
    int fireLimit = INT_MAX;
    int maxLiveAtFire = 0;

protected:
    QString nextFeedUrl() override
    {
        ++asked;
        return m_urls.isEmpty() ? QString() : m_urls.at((asked - 1) % m_urls.size());
    }
};

namespace LdTestFeed {
// A feed reply: the records under key, and the switch unless it is undefined.
inline QByteArray feedJson(const QString& key, const QJsonArray& records, const QJsonValue& feedSwitch)
{
    QJsonObject root{{key, records}};
    if (!feedSwitch.isUndefined())
        root.insert("switch", feedSwitch);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

inline QStringList entriesOf(const QString& folder)
{
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Every file under root but the launcher's log and the image folder given, with size and
// modification time, to see that nothing else changed.
inline QStringList filesOutside(const QString& root, const QString& folder)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The launcher's own state files may be written by then.
        if (path.startsWith(folder + "/") || path.startsWith(root + "/log/") ||
            QFileInfo(path).fileName().startsWith("ld_starter_"))
            continue;
        const QFileInfo info = it.fileInfo();
        files << QString("%1 %2 %3").arg(path).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
    }
    files.sort();
    return files;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits until every event posted before the call has reached the sink.
inline bool drain(LdTestEventSink& sink, int markerEvent)
{
    const int before = sink.countOf(markerEvent);
    LdTrackReportThread::instance()->pushReportTrackData(new LdTrackEventData(markerEvent, "test_marker"));
    return sink.waitForCount(markerEvent, before + 1, 10000);
}

inline QRect screenRect(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

inline void sendEnter(QWidget* widget)
{
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(widget, &enter);
}

inline void sendLeave(QWidget* widget)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
}
} // namespace LdTestFeed
