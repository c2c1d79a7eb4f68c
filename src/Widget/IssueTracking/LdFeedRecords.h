#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>

// The records of a feed bar's last good reply, owned here and guarded by the bar's mutex. Icons and
// download threads copy what they need from them, so replacing them frees the old ones at once.
template <class Record> class LdFeedRecords
{
public:
    explicit LdFeedRecords(QMutex& mutex) : m_mutex(mutex) {}
    ~LdFeedRecords()
    {
        QMutexLocker lock(&m_mutex);
        qDeleteAll(m_lstRecords);
        m_lstRecords.clear();
    }
    LdFeedRecords(const LdFeedRecords&) = delete;
    LdFeedRecords& operator=(const LdFeedRecords&) = delete;

    QList<Record*> list() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lstRecords;
    }

    int size() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lstRecords.size();
    }

    void replace(const QList<Record*>& records)
    {
        QList<Record*> old;
        {
            QMutexLocker lock(&m_mutex);
            old = m_lstRecords;
            m_lstRecords = records;
        }
        qDeleteAll(old);
    }

private:
    QMutex& m_mutex;
    QList<Record*> m_lstRecords;
};
