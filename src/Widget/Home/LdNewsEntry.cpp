/*
 * Copies news records field by field into plain values, so the entries no longer need the records.
 */
#include "Widget/Home/LdNewsEntry.h"

#include "Update/LdGameNewsModel.h"

LdNewsEntry LdNewsEntry::fromModel(const LdGameNewsModel& model)
{
    LdNewsEntry entry;
    entry.content = model.getContent();
    entry.jumpUrl = model.getJumpUrl();
    entry.time = model.getTime();
    entry.articleNumber = model.getArticleNumber();
    entry.contentId = model.getContentId();
    entry.category = model.getCategory();
    entry.type = model.getType();
    return entry;
}

QList<LdNewsEntry> LdNewsEntry::fromModels(const QList<LdGameNewsModel*>& models)
{
    QList<LdNewsEntry> entries;
    entries.reserve(models.size());
    for (const LdGameNewsModel* model : models) {
        // A skipped null moves later entries up: {a, null, b} gives entries 0 and 1, so positions
        // can differ from the source list.
        if (model)
            entries.append(fromModel(*model));
    }
    return entries;
}
