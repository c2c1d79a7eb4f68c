/*
 * Turns the index's JSON list of download endpoints into LdCDNData objects and scores an endpoint
 * from a measured transfer. fromIndexList reduces the array to distinct addresses through
 * candidates(), applies the list cap with the help of the health record, and only then parses the
 * chosen entries in full. A missing key is reported but does not reject the entry. CalcScore keeps
 * its results in the object, and hasSameWeights leaves them out of the comparison.
 */
#include "ChunkDown/LdCDNData.h"

#include "ChunkDown/LdCdnHealth.h"
#include "Common/LdLog.h"
#include "Report/LdEventReport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <cmath>
#include <limits>

namespace {
// Converting a double outside the target range is undefined in C++, so NaN and both ends are
// handled before the cast: 3e9 gives 2147483647, -2.7 gives -2.
qint32 saturate(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (value <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return qint32(value); // truncates toward zero
}

// A whole number within the 32-bit range, else 0.
qint32 weight(const QJsonValue& v)
{
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < double(std::numeric_limits<qint32>::min()) ||
        d > double(std::numeric_limits<qint32>::max()))
        return 0;
    return qint32(d);
}
} // namespace

LdCDNData::LdCDNData(const QJsonObject* object)
{
    if (!object)
        return;
    const QJsonValue urlValue = object->value(QStringLiteral("url"));
    // Only an absent url is reported; one of another type, such as a number or JSON null, silently
    // leaves the field at its default.
    if (urlValue.isUndefined())
        LdEventReport::reportSelfErrorMessage("cdn data error, url is null", -1);
    else if (urlValue.isString())
        url = urlValue.toString();

    struct Key
    {
        const char* name;
        qint32* field;
    };
    const Key keys[] = {{"P", &P}, {"K1", &K1}, {"K2", &K2}};
    for (const Key& key : keys) {
        const QJsonValue v = object->value(QLatin1String(key.name));
        if (v.isUndefined())
            LdEventReport::reportSelfErrorMessage(
                QByteArray(QByteArrayLiteral("cdn data error, ") + key.name + " is null").constData(), -1);
        else if (v.isDouble())
            *key.field = weight(v);
    }
}

namespace {
struct Candidate
{
    int index; // in the index's array
    QString address;
};

// Distinct addresses in the index's order, at most LdCDNData::kMaxCandidates; counts what was left.
QVector<Candidate> candidates(const QJsonArray& entries, int* repeated, int* unread)
{
    QVector<Candidate> out;
    QSet<QString> seen;
    *repeated = 0;
    int index = 0;
    // Repeats do not use up the cap. On leaving the loop, index is the first entry not looked at:
    // stopping at 7 in an array of 10 leaves 3 unread.
    for (; index < entries.size() && out.size() < LdCDNData::kMaxCandidates; ++index) {
        // An entry without a url string yields an empty address, which is kept once like any
        // other; further ones count as repeats.
        const QString address = entries.at(index).toObject().value(QStringLiteral("url")).toString();
        if (seen.contains(address)) {
            ++*repeated;
            continue;
        }
        seen.insert(address);
        out.append(Candidate{index, address});
    }
    *unread = int(entries.size()) - index;
    return out;
}
} // namespace

QStringList LdCDNData::candidateAddresses(const QJsonArray& entries)
{
    int repeated = 0;
    int unread = 0;
    QStringList addresses;
    for (const Candidate& candidate : candidates(entries, &repeated, &unread))
        addresses.append(candidate.address);
    return addresses;
}

QList<LdCDNData> LdCDNData::fromIndexList(const QJsonArray& entries, const LdCdnHealth* health)
{
    int repeated = 0;
    int unread = 0;
    const QVector<Candidate> all = candidates(entries, &repeated, &unread);
    QVector<Candidate> taken;
    int passedOver = 0;
    // Up to the cap the health record is not consulted, so failing endpoints keep their place in
    // the list.
    if (all.size() <= kMaxListEntries) {
        taken = all;
    } else {
        // Over the cap: the ones that work first, then those that failed lately, each in order.
        const LdCdnHealth* record = health ? health : LdCdnHealth::instance();
        QVector<Candidate> failing;
        for (const Candidate& candidate : all) {
            if (record->isFailing(candidate.address))
                failing.append(candidate);
            else if (taken.size() < kMaxListEntries)
                taken.append(candidate);
        }
        const int working = int(taken.size());
        for (const Candidate& candidate : qAsConst(failing)) {
            if (taken.size() >= kMaxListEntries)
                break;
            taken.append(candidate);
        }
        // If the cap were 5, with 3 working and 4 failing candidates, taken grows from 3 to 5 and
        // 4 - (5 - 3) = 2 are passed over.
        passedOver = int(failing.size()) - (int(taken.size()) - working);
    }
    QList<LdCDNData> list;
    for (const Candidate& candidate : qAsConst(taken)) {
        const QJsonObject object = entries.at(candidate.index).toObject();
        list.append(LdCDNData(&object));
    }
    const int left = int(all.size() - taken.size()) + unread;
    if (repeated > 0 || left > 0)
        LD_LOGW("cdnList of %d entries: %d taken, %d repeated, %d passed over as failing, %d over the cap of "
                "%d left unread",
                int(entries.size()), int(list.size()), repeated, passedOver, left, kMaxListEntries);
    return list;
}

float LdCDNData::CalcScore(qint64 bytes, qint64 elapsedMs)
{
    const qint64 t = elapsedMs > 0 ? elapsedMs : 1;
    // KiB per second: 2097152 bytes in 2000 ms give 2048 / 2 = 1024.
    speed = saturate((double(bytes) * 0.0009765625) / (double(t) / 1000.0));
    const double rate = double(bytes) / double(t);
    // The index's weights multiply as 32-bit integers; a product out of range wraps.
    const qint32 base = qint32(quint32(K2) * quint32(P));
    // Faster transfers give lower values: with K2 2, P 100, K1 3 and 20 bytes per ms, 200 - 3 * 20
    // = 140. A negative K1 counts as 0, so speed cannot raise the value.
    value = saturate(double(base) - double(qMax(K1, 0)) * rate);
    return float(value);
}

QString LdCDNData::ToString() const
{
    // One pass: a "%1" inside the server's URL stays as it is.
    return QStringLiteral("%1, %2, %3, %4")
        .arg(url, QString::number(P), QString::number(K1), QString::number(K2));
}

bool LdCDNData::hasSameWeights(const LdCDNData& other) const
{
    return url == other.url && P == other.P && K1 == other.K1 && K2 == other.K2;
}

void LdCDNData::registerMetaTypes()
{
    qRegisterMetaType<LdCDNData>("LdCDNData");
    qRegisterMetaType<QList<LdCDNData>>("QList<LdCDNData>");
}

QDebug operator<<(QDebug debug, const LdCDNData& data)
{
    // Restores the caller's spacing and quoting settings when this function returns.
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "LdCDNData"
                              << QStringLiteral("(url: %1, P: %2, K1: %3, K2: %4)")
                                     .arg(data.url, QString::number(data.P), QString::number(data.K1),
                                          QString::number(data.K2));
    return debug;
}
