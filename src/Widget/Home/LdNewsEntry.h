#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

class LdGameNewsModel;

// What a news row shows and what its click opens and reports, copied out of a news record: the
// home data manager frees its records on every new feed, whatever the widgets still show.
struct LdNewsEntry
{
    QString content;
    QString jumpUrl;
    QString time;
    int articleNumber = 0;
    int contentId = 0;
    QString category;
    int type = 0;

    static LdNewsEntry fromModel(const LdGameNewsModel& model);
    // Null records are skipped.
    static QList<LdNewsEntry> fromModels(const QList<LdGameNewsModel*>& models);
};

Q_DECLARE_METATYPE(LdNewsEntry)
