#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// One banner of the home page carousel, built from one element of the news feed's "slideshow".
// Made with new and without parent; the image thread that queues it owns it afterwards.
class LdBarNewsModel : public QObject
{
    Q_OBJECT
public:
    // A null map builds an empty record that reports nothing.
    explicit LdBarNewsModel(const QVariantMap* data);

    const QString& getJumpUrl() const { return m_strJumpUrl; }
    const QString& getImageUrl() const { return m_strImageUrl; }
    const QString& getMd5() const { return m_strMd5; }
    const QString& getCarouselNotes() const { return m_strCarouselNotes; }
    const QString& getLocalImagePath() const { return m_strLocalImagePath; }
    int getIndex() const { return m_nIndex; }

    void setIndex(int index) { m_nIndex = index; }
    void setLocalImagePath(const QString& path) { m_strLocalImagePath = path; }

private:
    QString m_strJumpUrl;
    QString m_strImageUrl;
    QString m_strMd5;
    QString m_strCarouselNotes;
    int m_nIndex = 0;
    QString m_strLocalImagePath;
};
