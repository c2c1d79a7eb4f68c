#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// One news link of a home page tab, built from one element of a tab's "contents".
class LdGameNewsModel : public QObject
{
    Q_OBJECT
public:
    // The feed builds every news record with this type.
    static constexpr int kFeedNewsType = 2;

    // A null map builds an empty record that reports nothing and is not valid.
    LdGameNewsModel(const QVariantMap* data, int type);

    const QString& getJumpUrl() const { return m_strJumpUrl; }
    const QString& getContent() const { return m_strContent; }
    const QString& getTime() const { return m_strTime; }
    int getArticleNumber() const { return m_nArticleNumber; }
    int getContentId() const { return m_nContentId; }
    const QString& getCategory() const { return m_strCategory; }
    int getType() const { return m_nType; }
    bool isValid() const { return m_bValid; }

    void setContentId(int id) { m_nContentId = id; }
    void setCategory(const QString& category) { m_strCategory = category; }

private:
    QString m_strJumpUrl;
    QString m_strContent;
    QString m_strTime;
    int m_nArticleNumber = 0;
    int m_nContentId = 0;
    QString m_strCategory;
    int m_nType = 0;
    bool m_bValid = false;
};
