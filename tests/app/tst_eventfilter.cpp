/*
 * Checks which native messages LdFileterHandle stops: a window message with number 61 is
 * swallowed, while the other numbers tried and a null message pass. Each row asks the static rule
 * and then the Qt entry point, so the two have to agree. The last test hands over the same bytes
 * under the X11 event type, which must pass.
 */
#include "App/LdFileterHandle.h"

#include <QtTest>

class TestEventFilter : public QObject
{
    Q_OBJECT
private slots:
    void rule_data();
    void rule();
    void onlyWindowMessagesAreLookedAt();
};

namespace {
// Begins like the Windows MSG structure, so the number lies right behind the window handle, where
// the filter reads it.
struct FakeWindowMessage
{
    void* window;
    quint32 message;
    quint64 wParam;
    qint64 lParam;
};
} // namespace

void TestEventFilter::rule_data()
{
    QTest::addColumn<bool>("hasMessage");
    QTest::addColumn<quint32>("number");
    QTest::addColumn<bool>("swallowed");
    QTest::newRow("accessibility query") << true << quint32(61) << true;
    QTest::newRow("no message") << false << quint32(61) << false;
    QTest::newRow("paint") << true << quint32(15) << false;
    QTest::newRow("next number") << true << quint32(62) << false;
    QTest::newRow("zero") << true << quint32(0) << false;
}

void TestEventFilter::rule()
{
    QFETCH(bool, hasMessage);
    QFETCH(quint32, number);
    QFETCH(bool, swallowed);
    FakeWindowMessage message{nullptr, number, 0, 0};
    QCOMPARE(LdFileterHandle::swallows(hasMessage ? &message : nullptr, number), swallowed);

    LdFileterHandle filter;
    long result = 0;
    QCOMPARE(filter.nativeEventFilter("windows_generic_MSG", hasMessage ? &message : nullptr, &result),
             swallowed);
}

void TestEventFilter::onlyWindowMessagesAreLookedAt()
{
    // An X11 event whose bytes happen to hold 61 where a window message keeps its number passes.
    FakeWindowMessage lookalike{nullptr, 61, 0, 0};
    LdFileterHandle filter;
    long result = 0;
    QVERIFY(!filter.nativeEventFilter("xcb_generic_event_t", &lookalike, &result));
}

QTEST_GUILESS_MAIN(TestEventFilter)
#include "tst_eventfilter.moc"
