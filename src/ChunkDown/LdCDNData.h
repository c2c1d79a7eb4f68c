#pragma once

#include <QDebug>
#include <QList>
#include <QMetaType>
#include <QString>

class LdCdnHealth;
class QJsonArray;
class QJsonObject;
class QStringList;

// One download endpoint of a resource set with the index's static weights and the score of its
// last measurement (lower is better).
class LdCDNData
{
public:
    LdCDNData() = default;
    // Reads "url", "P", "K1", "K2"; every missing key is reported, a key of the wrong type
    // leaves its field empty / 0. A null object leaves everything empty.
    explicit LdCDNData(const QJsonObject* object);
    virtual ~LdCDNData() = default;
    LdCDNData(const LdCDNData&) = default;
    LdCDNData& operator=(const LdCDNData&) = default;
    LdCDNData(LdCDNData&&) = default;
    LdCDNData& operator=(LdCDNData&&) = default;

    // Records speed (KB/s) and value for bytes received in elapsedMs; returns value.
    float CalcScore(qint64 bytes, qint64 elapsedMs);

    // "url, P, K1, K2".
    QString ToString() const;

    // Same endpoint with the same static weights; the measurements are not compared.
    bool hasSameWeights(const LdCDNData& other) const;

    // The endpoints of an index's "cdnList": an address that repeats an earlier one is left out, and
    // at most kMaxListEntries are kept. When the index lists more, those that did not fail lately
    // (health; null: LdCdnHealth::instance()) are taken first, each group in the index's order, so
    // a list whose first entries refuse still reaches the ones after them. Only the first
    // kMaxCandidates addresses are looked at, and only the entries taken are read whole, so a list
    // of thousands costs neither time nor a report per entry.
    static constexpr int kMaxListEntries = 32;
    static constexpr int kMaxCandidates = 256;
    static QList<LdCDNData> fromIndexList(const QJsonArray& entries, const LdCdnHealth* health = nullptr);
    // The distinct addresses fromIndexList chooses from, in the index's order.
    static QStringList candidateAddresses(const QJsonArray& entries);

    // "LdCDNData" and "QList<LdCDNData>" for queued signals. Safe to call more than once.
    static void registerMetaTypes();

    QString url;
    qint32 P = 0;
    qint32 K1 = 0;
    qint32 K2 = 0;
    qint32 speed = 0;
    qint32 value = 0;
};

Q_DECLARE_METATYPE(LdCDNData)

QDebug operator<<(QDebug debug, const LdCDNData& data);
