#pragma once

#include <QString>
#include <QVariantMap>

// One tab of the home page news block ("activity", "notice" or "news").
class LdGameNewsTitleModel
{
public:
    // A null map builds an empty record that reports nothing and is not valid.
    explicit LdGameNewsTitleModel(const QVariantMap* data);

    const QString& getTitle() const { return m_strTitle; }
    int getContentId() const { return m_nContentId; }
    bool isValid() const { return m_bValid; }

    void setContentId(int id) { m_nContentId = id; }

private:
    QString m_strTitle;
    int m_nContentId = 0;
    bool m_bValid = false;
};
