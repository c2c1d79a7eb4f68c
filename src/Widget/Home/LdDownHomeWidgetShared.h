#pragma once

// Small helpers shared by the source files of LdDownHomeWidget (one class, split along its seams:
// LdDownHomeWidget.cpp wiring and panels, ...Outcomes.cpp index reads and check ends, ...Run.cpp
// the user's clicks and the run, ...Completion.cpp the end of a download and the move,
// ...Disk.cpp disk space and failure messages).

#include "File/LdFilePreference.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "UiState/LdUIManager.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

namespace LdDownHome {

inline QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

inline LdUIManager* ui()
{
    return LdUIManager::getInstance();
}

inline LdTrackEventData* newEvent(int eventId, const char* name)
{
    return new LdTrackEventData(eventId, QString::fromLatin1(name));
}

inline void post(LdTrackEventData* event)
{
    LdTrackReportThread::instance()->pushReportTrackData(event);
}

inline QList<QVariantMap> toVariantList(const QList<QMap<QString, QString>>& list)
{
    QList<QVariantMap> out;
    for (const QMap<QString, QString>& entry : list) {
        QVariantMap map;
        for (auto it = entry.constBegin(); it != entry.constEnd(); ++it)
            map.insert(it.key(), it.value());
        out.append(map);
    }
    return out;
}

inline QString speedLimitPreference()
{
    QString value;
    if (LdFilePreference::instance()->read(QStringLiteral("speedLimit"), value) != 0 || value.isEmpty())
        return QStringLiteral("0");
    return value;
}

inline LdHomeWidget* mainWindow()
{
    return ui()->getMainWidget();
}

inline QWidget* mainWindowWidget()
{
    return mainWindow();
}

// A drive root: "/" here, a bare drive where drives exist.
inline bool isDriveRoot(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.absoluteFilePath()).isRoot();
}

} // namespace LdDownHome
