// The social bar against a loopback server: entries in QR and link mode with their two files,
// pop-ups placed per mode, clicks and their events, hostile names, the cache clean-up, retries,
// values that outlive their records, and the scale rules.
#include "LdTestEventSink.h"
#include "LdTestFeedBar.h"
#include "LdTestHttpServer.h"
#include "LdTestLogCursor.h"
#include "LdTestPictures.h"
#include "LdTestUrlCapture.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "SocialTestPictures.h"
#include "System/LdSystem.h"
#include "UiState/LdUIManager.h"
#include "Update/Model/LdSocialModel.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/IssueTracking/LdIssueSetting.h"
#include "Widget/SocialMedia/LdCircleImage.h"
#include "Widget/SocialMedia/LdSocialCellWidget.h"
#include "Widget/SocialMedia/LdSocialLabel.h"
#include "Widget/SocialMedia/LdSocialMedia.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <climits>
#include <memory>

using namespace LdTestFeed;
using namespace SocialTestPictures;

namespace {
// Handed to drain() once the clicks are done. It differs from the click event's id 10041, so a
// marker can't be counted as a click.
constexpr int kMarkerEvent = 99003;
// Upper limit in milliseconds for the polling checks. They go on as soon as their condition holds,
// so raising it lengthens only runs that fail.
constexpr int kWaitMs = 20000;
// The same path serves the feed, takes the injected fault and is counted in the request checks, so
// these have to agree on it.
const QString kFeedPath = "/feed/social.json";

using TestBar = LdTestFeedBar<LdSocialMedia>;

// One feed entry together with the bytes the server hands out for it. The MD5 fields hold the hash
// of those bytes unless a test changes them, and an empty path or MD5 is written to the feed as an
// empty string.
struct Entry
{
    QString name;
    bool on = true;
    QString jumpUrl;
    QString jumpText;
    QString qrText;
    QByteArray button;
    QString buttonMd5;
    QString buttonPath; // on the server
    QByteArray qr;      // empty: no QR code
    QString qrMd5;
    QString qrPath;
};

// The base must end in a slash, because mid(1) drops the leading one of the path:
// "/social/forum.png" is appended as "social/forum.png". An entry without a path gets an empty
// source instead of the bare base address, which would look like a picture to fetch.
QJsonObject entryJson(const Entry& e, const QString& base)
{
    return QJsonObject{{"switch", e.on ? 1 : 0},
                       {"buttonSrc", e.buttonPath.isEmpty() ? QString() : base + e.buttonPath.mid(1)},
                       {"buttonMd5", e.buttonMd5},
                       {"jumpUrl", e.jumpUrl},
                       {"jumpText", e.jumpText},
                       {"qrCodeSrc", e.qrPath.isEmpty() ? QString() : base + e.qrPath.mid(1)},
                       {"qrCodeMd5", e.qrMd5},
                       {"qrCodeText", e.qrText},
                       {"name", e.name}};
}

// The namespace in the call is needed: an unqualified feedJson would find this function first.
// Passing 0 as feedSwitch switches off the whole feed, whatever the switches of its entries say.
QByteArray feedJson(const QJsonArray& social, const QJsonValue& feedSwitch = 1)
{
    return LdTestFeed::feedJson(QStringLiteral("social"), social, feedSwitch);
}

// Builds a record without a feed. The caller owns it and can free it at a chosen moment, as the
// click test does with reset() before it clicks.
std::unique_ptr<LdSocialModel> record(const QVariantMap& map)
{
    return std::unique_ptr<LdSocialModel>(new LdSocialModel(&map));
}
} // namespace

// Qt Test runs the private slots as tests: initTestCase() once, init() before each test and each
// data row, and a slot ending in _data to supply the rows of its namesake. Helpers that aren't
// tests therefore belong in the plain private section.
class TestSocialMedia : public QObject
{
    Q_OBJECT

private slots:
    // The server starts first, since the feed is built from its address. The tests pick entries by
    // index, so the order of this list is part of what they check: 0 has everything, 1 has only a
    // QR code, 2 is the link-mode entry, 3 is switched off and 4 lacks its button MD5.
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_folder = LdSystem::instance()->getSocialImageDirectoryPath();
        QVERIFY(!m_folder.isEmpty());
        // QR mode with everything; QR code only; link mode; switched off; without button file.
        m_entries = {entry("wechat", QColor(56, 132, 224), 'W', true, "关注公众号", "扫码关注", 1),
                     entry("discord", QColor(122, 92, 196), 'D', true, "", "扫码加入社区", 2),
                     entry("forum", QColor(187, 159, 94), 'F', false, "", "", 0),
                     entry("video", QColor(60, 160, 140), 'V', false, "", "", 0),
                     entry("nobutton", QColor(200, 80, 80), 'N', false, "", "", 0)};
        // entry() gives every entry a jump address, so the QR-only case has to drop it afterwards.
        m_entries[1].jumpUrl.clear();
        m_entries[3].on = false;
        // Only the MD5 goes. The button's source stays in the feed and on the server, so a missing
        // request for it shows that the bar skipped the file and not that the address was absent.
        m_entries[4].buttonMd5.clear();
    }

    // Brings back the state the tests share. The scale lives in a singleton and would otherwise
    // carry over from a 1.5 row to the next test.
    void init()
    {
        LdUIManager::getInstance()->setDPIScale(1.0f);
        // remove() covers a plain file standing at the folder's path and fails without effect on a
        // directory, which removeRecursively() then clears. The folder is made again because some
        // tests write into it before a bar exists, and the clean-up test leaves it deleted.
        QFile::remove(m_folder);
        QDir(m_folder).removeRecursively();
        QVERIFY(QDir().mkpath(m_folder));
        // Undoes the status 500 of the retry test and puts the five-entry feed back over whatever
        // feed the last test served. The request log is cleared last, so request counts start at
        // zero for each test.
        m_server.clearFault(kFeedPath);
        m_server.addData(kFeedPath, goodFeed());
        m_server.clearRequests();
    }

    // Loads the five-entry feed once and checks the result from three sides: the widgets built per
    // mode, the files in the image folder and the requests the server saw.
    void entriesInBothModesWithTheirFiles()
    {
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
        const QList<LdCircleImage*> buttons = bar.buttons();
        // Five records give three buttons: "video" is switched off and "nobutton" has no button
        // MD5. Both come last in the feed, so the first three indexes of buttons() and m_entries
        // still match.
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(bar.recordCount(), 5);

        LdCircleImage* wechat = buttons.at(0);
        QCOMPARE(wechat->entry().name, QString("wechat"));
        QVERIFY(!wechat->isLinkMode());
        // The file name is the MD5 from the feed plus the suffix, not the name on the server:
        // "/social/wechat.png" ends up as the hash with ".png".
        QCOMPARE(wechat->imagePath(), m_folder + "/" + m_entries[0].buttonMd5 + ".png");
        QCOMPARE(wechat->entry().qrCodeFilePath, m_folder + "/" + m_entries[0].qrMd5 + ".png");
        QCOMPARE(readFile(wechat->imagePath()), m_entries[0].button);
        QCOMPARE(readFile(wechat->entry().qrCodeFilePath), m_entries[0].qr);
        LdSocialCellWidget* cell = wechat->cell();
        QVERIFY(cell->jumpLabel());
        QCOMPARE(cell->jumpLabel()->text(), QString("关注公众号"));
        QVERIFY(cell->qrLabel());
        // Decoded off the main thread, the QR code arrives a moment after the pop-up.
        QTRY_VERIFY(!cell->qrLabel()->pixmap(Qt::ReturnByValue).isNull());
        // QImage compares formats as well as pixels, and a pixmap may hold another format than the
        // decoded file, so both sides are converted. Comparing pixel by pixel works at scale 1.0
        // only, where the label's 128 x 128 equals the size of the generated picture.
        QCOMPARE(cell->qrLabel()->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB32),
                 QImage::fromData(m_entries[0].qr).convertToFormat(QImage::Format_RGB32));
        QTRY_VERIFY(!wechat->imageLabel()->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(cell->captionLabel()->text(), QString("扫码关注"));
        QVERIFY(!cell->hintLabel());

        // A QR code without jump link: QR mode, no link, and the button opens nothing.
        LdCircleImage* discord = buttons.at(1);
        QVERIFY(!discord->isLinkMode());
        QVERIFY(!discord->cell()->jumpLabel());
        QVERIFY(discord->cell()->qrLabel());
        QCOMPARE(discord->cell()->captionLabel()->text(), QString("扫码加入社区"));

        // "forum" has a jump address but neither QR code nor jump text. It therefore gets the
        // click hint and no link label, and the button itself is what opens the page.
        LdCircleImage* forum = buttons.at(2);
        QVERIFY(forum->isLinkMode());
        QVERIFY(forum->cell()->hintLabel());
        QVERIFY(!forum->cell()->qrLabel());
        QVERIFY(!forum->cell()->jumpLabel());
        // Compared through the widget's own tr(), so the check also holds when a translation is
        // loaded.
        QCOMPARE(forum->cell()->hintLabel()->text(), LdSocialCellWidget::tr("点击跳转"));
        // The hint keeps room on its sides: a translation's text never touches the pop-up's edges.
        {
            QLabel* hint = forum->cell()->hintLabel();
            forum->cell()->fitSize();
            const int text = hint->fontMetrics().horizontalAdvance(hint->text());
            QVERIFY(hint->contentsMargins().left() > 0);
            QCOMPARE(hint->contentsMargins().left(), hint->contentsMargins().right());
            QVERIFY2(forum->cell()->width() >= text + hint->contentsMargins().left() * 2,
                     qPrintable(QString("%1 < %2").arg(forum->cell()->width()).arg(text)));
        }

        // Two files per entry with names; the switched-off entry is fetched but not shown.
        QStringList expected;
        // Gives six names: two each for "wechat" and "discord", one each for "forum" and "video",
        // none for "nobutton". An exact match of the sorted lists also rules out leftovers such as
        // temporary files.
        for (const Entry& e : qAsConst(m_entries)) {
            if (!e.buttonMd5.isEmpty())
                expected << e.buttonMd5 + ".png";
            if (!e.qrMd5.isEmpty())
                expected << e.qrMd5 + ".png";
        }
        expected.sort();
        QCOMPARE(entriesOf(m_folder), expected);
        QVERIFY(m_server.requestsFor(m_entries[4].buttonPath).isEmpty());
        QCOMPARE(m_server.requestsFor(kFeedPath).size(), 1);
    }

    // A button image and a QR code of more pixels than the budget: refused from their headers, one
    // server-error report each, nothing decoded; the button stays without picture and the pop-up
    // without QR code.
    void picturesOverThePixelBudgetAreRefused()
    {
        // entry() supplies the names and server paths; both pictures are then replaced under the
        // same paths. Their MD5s are worked out again so that the downloads match the feed and the
        // size is the only reason left to refuse them.
        Entry e = entry("huge", QColor(10, 10, 10), 'H', true, "看看", "扫码", 9);
        e.button = LdTestPictures::png(8192, 8192, qRgb(1, 1, 1), "social button");
        e.buttonMd5 = md5Of(e.button);
        m_server.addData(e.buttonPath, e.button);
        // 30000 x 30000 is 900 million pixels, about 3.6 GB at four bytes each, while the 8192 x
        // 8192 button is about 67 million pixels or 268 MB. Decoding either would show up as a
        // huge allocation.
        e.qr = LdTestPictures::pngHeader(30000, 30000, "social qr");
        e.qrMd5 = md5Of(e.qr);
        m_server.addData(e.qrPath, e.qr);
        m_server.addData(kFeedPath, feedJson(QJsonArray{entryJson(e, m_server.url("/"))}));
        // The sink and the log cursor exist before the bar does, so what is reported while it
        // loads falls within the counts below.
        LdTestEventSink sink;
        LdTestLogCursor log;
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle() && bar.buttons().size() == 1, kWaitMs);
        LdCircleImage* button = bar.buttons().first();
        QTRY_VERIFY_WITH_TIMEOUT(!button->cell()->qrLabel(), kWaitMs);
        QVERIFY(sink.waitForCount(LdEventReport::kServerErrorId, 2, kWaitMs));
        // The wait above is satisfied by two reports; syncing before the list is read lets the
        // exact count below notice a third.
        QVERIFY(sink.sync());
        QStringList reports;
        for (const LdTestMessage& m : sink.eventsWithId(LdEventReport::kServerErrorId))
            reports << m.msg();
        QCOMPARE(reports.size(), 2);
        // The two reports are joined before the search because button and QR code may be refused
        // in either order.
        QVERIFY2(reports.join("|").contains("8192x8192") && reports.join("|").contains("30000x30000"),
                 qPrintable(reports.join("|")));
        QVERIFY(button->imageLabel()->pixmap(Qt::ReturnByValue).isNull());
        // One line, for the QR code: the refused button picture doesn't log this text.
        QCOMPARE(log.count("qrImg LoadFailed:"), 1);
        // Both files were fetched and kept: their MD5 is the feed's.
        QCOMPARE(readFile(button->imagePath()), e.button);

        // A new scale asks again: neither decoded nor reported again.
        bar.setDPIScale(1.5f);
        // The buttons are asked for again after the change of scale instead of using the earlier
        // pointer, so the check doesn't depend on whether the bar kept the widget.
        QTRY_VERIFY_WITH_TIMEOUT(!bar.buttons().first()->cell()->qrLabel(), kWaitMs);
        QVERIFY(sink.sync());
        QCOMPARE(sink.countOf(LdEventReport::kServerErrorId), 2);
        QCOMPARE(sink.countOf(LdEventReport::kSelfErrorId), 0);
    }

    // A feed of empty elements: one server-error report for the feed, no launcher fault.
    void feedOfEmptyElementsGivesOneReport()
    {
        QJsonArray empties;
        for (int i = 0; i < 30; ++i)
            empties.append(QJsonObject());
        m_server.addData(kFeedPath, feedJson(empties));
        LdTestEventSink sink;
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
        // Elements count as records even when nothing in them is usable; they just give no button.
        QCOMPARE(bar.recordCount(), 30);
        QVERIFY(bar.buttons().isEmpty());
        QVERIFY(sink.sync());
        const QList<LdTestMessage> reports = sink.eventsWithId(LdEventReport::kServerErrorId);
        QCOMPARE(reports.size(), 1);
        // An entry has nine keys, as entryJson() writes them, so 30 empty elements lack 30 x 9 =
        // 270. The "(30)" is the number of elements without "switch". Only the start of the
        // message is compared, so the list of the other keys may change.
        QVERIFY2(
            reports.first().msg().startsWith("social feed: 270 missing keys: SocialMedia data error, switch "
                                             "is null (30)"),
            qPrintable(reports.first().msg()));
        QCOMPARE(sink.countOf(LdEventReport::kSelfErrorId), 0);
    }

    void popUpsArePlacedPerMode_data()
    {
        QTest::addColumn<float>("scale");
        QTest::newRow("1.0") << 1.0f;
        QTest::newRow("1.5") << 1.5f;
    }

    void popUpsArePlacedPerMode()
    {
        QFETCH(float, scale);
        // Set before the bar is built, so this covers a bar that starts at the scale; scaleRules()
        // also covers one rescaled later.
        LdUIManager::getInstance()->setDPIScale(scale);
        TestBar bar({m_server.url(kFeedPath)});
        bar.move(300, 40);
        bar.show();
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
        QTRY_COMPARE(bar.buttons().size(), 3);
        // Lets pending show and layout events run, as the positions read below are only final
        // after them.
        QCoreApplication::processEvents();
        for (LdCircleImage* button : bar.buttons()) {
            sendEnter(button);
            LdSocialCellWidget* cell = button->cell();
            QVERIFY(cell->isVisible());
            QVERIFY(button->isHover());
            const QPoint at = button->mapToGlobal(QPoint(0, 0));
            // The pop-up is centred under the button and starts at its lower edge. For a 54 x 60
            // button at (300, 40) and a pop-up 160 wide, x is 300 - 80 + 27 = 247 and y is 100;
            // both centres are then at 327.
            QCOMPARE(cell->pos(),
                     QPoint(at.x() - cell->width() / 2 + button->width() / 2, at.y() + button->height()));
            // In QR mode the width is fixed by the scale. In link mode the constant is only a
            // minimum, since the translated hint may need more.
            if (button->isLinkMode())
                QVERIFY(cell->width() >= int(LdCircleImage::kLinkCellWidth * scale));
            else
                QCOMPARE(cell->width(), int(LdCircleImage::kQrCellWidth * scale));
            // The arrow sits in the middle of the cell, over the button, and the row fits the cell.
            QWidget* arrow = cell->arrowWidget();
            QVERIFY(arrow);
            const QRect arrowRect(arrow->mapTo(cell, QPoint(0, 0)), arrow->size());
            // QRect::center() rounds down for even widths, hence the + 1. A 12 wide arrow at 74 in
            // a cell of 160 has its centre at (74 + 85) / 2 = 79, and 79 + 1 is the cell's middle.
            // One pixel of slack is left for odd sizes.
            QVERIFY2(qAbs(arrowRect.center().x() + 1 - cell->width() / 2) <= 1,
                     qPrintable(QString("arrow at %1 of %2").arg(arrowRect.center().x()).arg(cell->width())));
            QCOMPARE(arrowRect.top(), 0);
            QVERIFY(arrow->parentWidget()->width() <= cell->width());
            QVERIFY2(cell->layout()->minimumSize().width() <= cell->width(),
                     qPrintable(QString("the pop-up asks for %1 of %2")
                                    .arg(cell->layout()->minimumSize().width())
                                    .arg(cell->width())));
            // The other side of the minimum above: a link pop-up may grow with its hint, but not
            // to twice the base width.
            if (button->isLinkMode())
                QVERIFY2(cell->width() < 2 * int(LdCircleImage::kLinkCellWidth * scale),
                         qPrintable(QString::number(cell->width())));
            // The others close.
            for (LdCircleImage* other : bar.buttons()) {
                if (other != button)
                    QVERIFY(!other->cell()->isVisible());
            }
        }
        // Leaving to anywhere but the pop-up closes it.
        LdCircleImage* last = bar.buttons().last();
        // The real cursor is moved to the screen corner first, so it can't happen to rest over the
        // pop-up when the leave event is sent.
        QCursor::setPos(0, 0);
        sendLeave(last);
        QVERIFY(!last->cell()->isVisible());
        QVERIFY(!last->isHover());
    }

    // viaJumpLabel selects what is clicked, the link inside the pop-up or the button itself. opens
    // is true only where a web page must be opened and the click event sent.
    void clicksOpenValidPagesWithTheirEvent_data()
    {
        QTest::addColumn<QString>("jumpUrl");
        QTest::addColumn<QString>("jumpText");
        QTest::addColumn<QString>("qrCodeSrc");
        QTest::addColumn<bool>("viaJumpLabel");
        QTest::addColumn<bool>("opens");
        QTest::newRow("link mode, https") << "https://glimmer.test/forum"
                                          << ""
                                          << "" << false << true;
        QTest::newRow("link mode, http") << "http://glimmer.test/forum"
                                         << ""
                                         << "" << false << true;
        QTest::newRow("link mode, not an address") << "not a url"
                                                   << ""
                                                   << "" << false << false;
        // A file address parses as a valid URL, so this row and the javascript one fail unless the
        // scheme is checked as well as the syntax.
        QTest::newRow("link mode, file") << "file:///etc/passwd"
                                         << ""
                                         << "" << false << false;
        QTest::newRow("link mode, empty") << ""
                                          << ""
                                          << "" << false << false;
        // The address is a good one, yet nothing may open: with a QR code source the button only
        // shows its pop-up.
        QTest::newRow("QR mode button") << "https://glimmer.test/qr"
                                        << ""
                                        << "https://cdn.test/qr.png" << false << false;
        // Jump text without a QR code source. The link label has to exist all the same, so it
        // depends on the text and not on the mode.
        QTest::newRow("jump link, https") << "https://glimmer.test/jump"
                                          << "关注"
                                          << "" << true << true;
        QTest::newRow("jump link, javascript") << "javascript:alert(1)"
                                               << "关注"
                                               << "" << true << false;
    }

    void clicksOpenValidPagesWithTheirEvent()
    {
        QFETCH(QString, jumpUrl);
        QFETCH(QString, jumpText);
        QFETCH(QString, qrCodeSrc);
        QFETCH(bool, viaJumpLabel);
        QFETCH(bool, opens);
        // This bar has no feed address. It is only the parent of the button, which the test builds
        // by hand from a record.
        TestBar bar(QStringList(), 0);
        const QVariantMap map{{"switch", 1},
                              {"buttonSrc", "https://cdn.test/b.png"},
                              {"buttonMd5", QString(32, QChar('a'))},
                              {"jumpUrl", jumpUrl},
                              {"jumpText", jumpText},
                              {"qrCodeSrc", qrCodeSrc},
                              {"qrCodeMd5", ""},
                              {"qrCodeText", ""},
                              {"name", "forum"}};
        auto model = record(map);
        LdCircleImage button(model.get(), &bar);
        // The record is freed before the first click, so address and name must come from what the
        // button keeps itself.
        model.reset();
        LdTestEventSink sink;
        LdTestUrlCapture urls;
        LdTestLogCursor log;
        if (viaJumpLabel) {
            QVERIFY(button.cell()->jumpLabel());
            QTest::mouseClick(button.cell()->jumpLabel(), Qt::LeftButton);
        } else {
            QTest::mouseClick(&button, Qt::LeftButton);
            // Opening is tied to the left button. If the right one opened the page too, the list
            // below would hold two addresses and the event count would be 2.
            QTest::mouseClick(&button, Qt::RightButton);
        }
        // Some rows expect no event at all, which says something only once events already under
        // way have arrived, so the counts are read after drain() has succeeded.
        QVERIFY(drain(sink, kMarkerEvent));
        if (opens) {
            QCOMPARE(urls.urls(), QList<QUrl>{QUrl(jumpUrl)});
            QCOMPARE(sink.countOf(10041), 1);
            QCOMPARE(sink.last(10041).eventName(), QString("media_click"));
            QCOMPARE(sink.last(10041).property("media"), QString("forum"));
        } else {
            QVERIFY(urls.urls().isEmpty());
            QCOMPARE(sink.countOf(10041), 0);
            // Only link-mode buttons and jump links read their address.
            QCOMPARE(log.count("url unvalid:") > 0, viaJumpLabel || qrCodeSrc.isEmpty());
        }
    }

    void hostileNamesTouchNothingOutsideTheFolder_data()
    {
        QTest::addColumn<QString>("buttonMd5");
        QTest::addColumn<QString>("buttonSrcPath");
        QTest::addColumn<QString>("qrMd5");
        QTest::addColumn<QString>("qrSrcPath");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QStringList>("cached");
        // The same two pictures are generated again in the test body and served there. Change both
        // places together, as the file names expected below are the MD5s of these bytes.
        const QByteArray button = encode(badge(Qt::red, 'X'));
        const QByteArray qr = encode(qrCode(9));
        const QString b = md5Of(button);
        const QString q = md5Of(qr);
        // Seen from the image folder, "../../victim" is the victim file two levels up and
        // "../victim" in the next row the one a single level up. A bad button MD5 costs the whole
        // button, though the QR code is still cached.
        QTest::newRow("button md5 climbs")
            << "../../victim"
            << "/s/b.png" << q << "/s/q.png" << false << QStringList{q + ".png"};
        // A bad QR MD5 costs only the QR code: the button is still shown and its file kept.
        QTest::newRow("qr md5 climbs") << b << "/s/b.png"
                                       << "../victim"
                                       << "/s/q.png" << true << QStringList{b + ".png"};
        QTest::newRow("qr md5 absolute") << b << "/s/b.png"
                                         << "/tmp/victim"
                                         << "/s/q.png" << true << QStringList{b + ".png"};
        // In this row and the next two the MD5s are right and only the text after the dot in a
        // source is odd. The files are expected under ".png", so nothing of that text may reach
        // the file name.
        QTest::newRow("button suffix climbs") << b << "/s/b.png/../../../victim" << q << "/s/q.png" << true
                                              << QStringList{b + ".png", q + ".png"};
        QTest::newRow("qr suffix in query") << b << "/s/b.png" << q << "/s/q?x=.png/../../victim" << true
                                            << QStringList{b + ".png", q + ".png"};
        QTest::newRow("qr suffix with slash")
            << b << "/s/b.png" << q << "/s/q.p/ng" << true << QStringList{b + ".png", q + ".png"};
    }

    void hostileNamesTouchNothingOutsideTheFolder()
    {
        QFETCH(QString, buttonMd5);
        QFETCH(QString, buttonSrcPath);
        QFETCH(QString, qrMd5);
        QFETCH(QString, qrSrcPath);
        QFETCH(bool, shown);
        QFETCH(QStringList, cached);
        const QString base = m_server.url("/");
        const QString buttonSrc = base + buttonSrcPath.mid(1);
        const QString qrSrc = base + qrSrcPath.mid(1);
        // Only the path is registered, without the query: "/s/q?x=.png/../../victim" is served as
        // "/s/q". The request then succeeds, and the outcome depends on the naming of the file,
        // not on a failed download.
        m_server.addData(QUrl(buttonSrc).path(), encode(badge(Qt::red, 'X')));
        m_server.addData(QUrl(qrSrc).path(), encode(qrCode(9)));
        // The parent and grandparent of the image folder, the two places the climbing names lead
        // to.
        const QString cache = QFileInfo(m_folder).absolutePath();
        const QString game = QFileInfo(cache).absolutePath();
        QVERIFY(writeFile(game + "/victim", "victim"));
        QVERIFY(writeFile(cache + "/victim", "victim"));
        // Taken after the victim files are written, so they are part of the expected listing. The
        // listing shows files added or removed, and the content checks further down show one that
        // was overwritten.
        const QStringList before = filesOutside(game, m_folder);

        const QJsonObject hostile{{"switch", 1},        {"buttonSrc", buttonSrc}, {"buttonMd5", buttonMd5},
                                  {"jumpUrl", ""},      {"jumpText", ""},         {"qrCodeSrc", qrSrc},
                                  {"qrCodeMd5", qrMd5}, {"qrCodeText", "x"},      {"name", "hostile"}};
        m_server.addData(kFeedPath, feedJson(QJsonArray{hostile}));
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);

        QCOMPARE(bar.buttons().size(), shown ? 1 : 0);
        const QStringList after = filesOutside(game, m_folder);
        QVERIFY2(after == before, qPrintable(after.join("\n") + "\n--- before\n" + before.join("\n")));
        QCOMPARE(readFile(game + "/victim"), QByteArray("victim"));
        QCOMPARE(readFile(cache + "/victim"), QByteArray("victim"));
        QStringList expected = cached;
        expected.sort();
        QCOMPARE(entriesOf(m_folder), expected);
        // init() empties only the image folder, so files placed outside it have to be removed
        // here.
        QFile::remove(game + "/victim");
        QFile::remove(cache + "/victim");
    }

    // The extra files are in place before the bar loads the feed, so its clean-up meets them next
    // to the ones it downloads itself.
    void cleanUpKeepsBothFilesOfEveryEntry()
    {
        // Current names under any suffix survive; anything else goes.
        QVERIFY(writeFile(m_folder + "/" + m_entries[0].buttonMd5 + ".jpg", "old suffix"));
        QVERIFY(writeFile(m_folder + "/" + m_entries[1].qrMd5 + ".gif", "old suffix"));
        QVERIFY(writeFile(m_folder + "/" + QString(32, QChar('b')) + ".png", "stale"));
        // A nested directory, because removing a non-empty one takes a recursive delete.
        QVERIFY(QDir().mkpath(m_folder + "/stale-dir/inner"));
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
        const QStringList names = entriesOf(m_folder);
        QVERIFY(names.contains(m_entries[0].buttonMd5 + ".jpg"));
        QVERIFY(names.contains(m_entries[1].qrMd5 + ".gif"));
        QVERIFY(!names.contains(QString(32, QChar('b')) + ".png"));
        QVERIFY(!names.contains("stale-dir"));

        // A switched-off feed removes the folder and the buttons.
        m_server.addData(kFeedPath, feedJson(QJsonArray{entryJson(m_entries[0], m_server.url("/"))}, 0));
        bar.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle() && !QFileInfo::exists(m_folder), kWaitMs);
        QVERIFY(bar.buttons().isEmpty());
        QCOMPARE(m_server.requestsFor(kFeedPath).size(), 2);
    }

    // Makes every feed request fail and checks the waits the bar asked for, recorded in delays,
    // against the number of requests that reached the server.
    void retriesWaitTwoToFiveSecondsThenBackOff()
    {
        LdTestHttpFault fault;
        fault.status = 500;
        m_server.setFault(kFeedPath, fault);
        LdTestLogCursor log;
        TestBar bar({m_server.url(kFeedPath)}, 6);
        QTRY_COMPARE_WITH_TIMEOUT(bar.delays.size(), 7, kWaitMs);
        // Seven waits go with six requests: 500 ms before the first one, then one wait after each
        // failure. The first four failures give 2, 3, 4 and 5 seconds, the fifth and sixth the
        // back-off delay.
        QCOMPARE(bar.delays, QList<int>({500, 2000, 3000, 4000, 5000, LdFeedBar::kBackOffDelayMs,
                                         LdFeedBar::kBackOffDelayMs}));
        QCOMPARE(m_server.requestsFor(kFeedPath).size(), 6);
        QVERIFY(log.count("failed to download socialInfo:") >= 6);
        QVERIFY(!bar.isIdle());
        // A refresh while a retry is pending must not add a seventh request; the short wait gives
        // one the chance to start.
        bar.refresh();
        QTest::qWait(0);
        QCOMPARE(m_server.requestsFor(kFeedPath).size(), 6);
    }

    void buttonsOutliveTheRecordsTheyCameFrom()
    {
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
        // These pointers are used after the feed is replaced. They stay good only until the new
        // pictures are in and the buttons are exchanged, so don't wait for the bar to become idle
        // between here and the last check.
        const QList<LdCircleImage*> buttons = bar.buttons();
        QCOMPARE(buttons.size(), 3);
        // A new feed frees the old records before its images are in; the buttons stay meanwhile.
        QCOMPARE(bar.handleSocialMediaInfo(feedJson(QJsonArray{entryJson(m_entries[2], m_server.url("/"))})),
                 0);
        // The one new record has replaced the old five, so nothing the buttons show below can come
        // from those.
        QCOMPARE(bar.recordCount(), 1);
        for (LdCircleImage* button : buttons) {
            // A new scale builds each pop-up again from what the button holds.
            button->setDPIScale(1.5f);
            sendEnter(button);
        }
        QCOMPARE(buttons.at(0)->entry().name, QString("wechat"));
        QCOMPARE(buttons.at(0)->cell()->jumpLabel()->text(), QString("关注公众号"));
        QCOMPARE(buttons.at(0)->cell()->captionLabel()->text(), QString("扫码关注"));
        QCOMPARE(buttons.at(2)->entry().jumpUrl, m_entries[2].jumpUrl);
    }

    void unreadableQrCodeLeavesLinkAndCaption()
    {
        TestBar bar(QStringList(), 0);
        const QString broken = m_folder + "/" + QString(32, QChar('c')) + ".png";
        QVERIFY(writeFile(broken, "not a picture"));
        QVariantMap map{{"switch", 1},
                        {"buttonSrc", "https://cdn.test/b.png"},
                        {"buttonMd5", ""},
                        {"jumpUrl", "https://glimmer.test/j"},
                        {"jumpText", "加入"},
                        {"qrCodeSrc", "https://cdn.test/q.png"},
                        {"qrCodeMd5", QString(32, QChar('c'))},
                        {"qrCodeText", "说明"},
                        {"name", "n"}};
        auto model = record(map);
        // No download runs here, so the path is set by hand. The file exists but holds plain text,
        // so the failure comes from reading the picture and not from a missing file.
        model->setQrCodeFilePath(broken);
        LdTestLogCursor log;
        LdCircleImage button(model.get(), &bar);
        // The mode follows the record, not the picture: the button stays in QR mode even if the
        // file can't be read.
        QVERIFY(!button.isLinkMode());
        // The picture is read off the main thread; a file that gives none takes the label away.
        QTRY_VERIFY(!button.cell()->qrLabel());
        QVERIFY(button.cell()->jumpLabel());
        QVERIFY(button.cell()->captionLabel());
        QCOMPARE(log.count("qrImg LoadFailed:"), 1);
    }

    void jumpTextWiderThanItsRoomIsElided()
    {
        LdSocialLabel shortLabel("关注", "https://glimmer.test/", "n", nullptr, 1.0f);
        QCOMPARE(shortLabel.textLabel()->text(), QString("关注"));
        QVERIFY(shortLabel.textLabel()->toolTip().isEmpty());
        const QString text = "关注我们的官方社区获取最新活动消息";
        LdSocialLabel longLabel(text, "https://glimmer.test/", "n", nullptr, 1.0f);
        QVERIFY(longLabel.textLabel()->text() != text);
        // 0x2026 is the single ellipsis character, so three dots would not pass. The tooltip keeps
        // the full text, and is empty when nothing was cut.
        QVERIFY(longLabel.textLabel()->text().endsWith(QChar(0x2026)));
        QCOMPARE(longLabel.textLabel()->toolTip(), text);
        // Only the text part of the link may grow, from its base width to its maximum; the rest
        // keeps its size. A cut text has used up all of that room.
        QCOMPARE(longLabel.width(), LdSocialLabel::kBaseSize.width() + LdSocialLabel::kBaseMaxTextWidth -
                                        LdSocialLabel::kBaseTextWidth);
        // A text a little wider than the design room widens the link instead of losing its end.
        LdSocialLabel follow("Follow us on discord", "https://glimmer.test/", "n", nullptr, 1.0f);
        QCOMPARE(follow.textLabel()->text(), QString("Follow us on discord"));
        QVERIFY(follow.textLabel()->toolTip().isEmpty());
        QVERIFY(follow.width() > LdSocialLabel::kBaseSize.width());
        follow.setDPIScale(1.5f);
        QCOMPARE(follow.textLabel()->text(), QString("Follow us on discord"));
        // 228 is the base width of 152 at scale 1.5, so the link must keep its extra width after
        // rescaling.
        QVERIFY(follow.width() > 228);
        // Server text stays plain.
        LdSocialLabel rich("<b>x</b>", "https://glimmer.test/", "n", nullptr, 1.0f);
        // Left to itself a QLabel detects markup and would show a bold x here.
        QCOMPARE(rich.textLabel()->textFormat(), Qt::PlainText);
    }

    void scaleRules_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("buttonSize");
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QSize>("backgroundSize");
        QTest::addColumn<QSize>("qrSize");
        QTest::addColumn<QSize>("arrowSize");
        QTest::addColumn<QSize>("jumpSize");
        QTest::addColumn<int>("fontPx");
        QTest::addColumn<int>("barHeight");
        // Scales under 1 count as 1, so this row expects the same sizes as the next.
        QTest::newRow("0.8 stays at the base")
            << 0.8f << QSize(54, 60) << QSize(28, 28) << QSize(40, 40) << QSize(128, 128) << QSize(12, 6)
            << QSize(152, 40) << 14 << 60;
        QTest::newRow("1.0") << 1.0f << QSize(54, 60) << QSize(28, 28) << QSize(40, 40) << QSize(128, 128)
                             << QSize(12, 6) << QSize(152, 40) << 14 << 60;
        QTest::newRow("1.5") << 1.5f << QSize(81, 90) << QSize(42, 42) << QSize(60, 60) << QSize(192, 192)
                             << QSize(18, 9) << QSize(228, 60) << 21 << 90;
        // Truncated: the button; nearest: the QR code and the jump link.
        QTest::newRow("1.25") << 1.25f << QSize(67, 75) << QSize(35, 35) << QSize(50, 50) << QSize(160, 160)
                              << QSize(15, 7) << QSize(190, 50) << 17 << 75;
    }

    void scaleRules()
    {
        QFETCH(float, scale);
        QFETCH(QSize, buttonSize);
        QFETCH(QSize, imageSize);
        QFETCH(QSize, backgroundSize);
        QFETCH(QSize, qrSize);
        QFETCH(QSize, arrowSize);
        QFETCH(QSize, jumpSize);
        QFETCH(int, fontPx);
        QFETCH(int, barHeight);
        // Shared by both rounds, since a bar built at a scale and one rescaled to it must end up
        // the same. A failed comparison returns from the lambda only. Index 0 is used for QR mode
        // because "wechat" has every part; index 2 is the link-mode entry.
        auto check = [&](LdSocialMedia& bar) {
            QCOMPARE(bar.height(), barHeight);
            LdCircleImage* qr = bar.buttons().at(0);
            QCOMPARE(qr->size(), buttonSize);
            QCOMPARE(qr->imageLabel()->size(), imageSize);
            QCOMPARE(qr->backgroundSize(), backgroundSize);
            QCOMPARE(qr->cell()->width(), int(LdCircleImage::kQrCellWidth * qMax(1.0f, scale)));
            QCOMPARE(qr->cell()->qrLabel()->size(), qrSize);
            QCOMPARE(qr->cell()->arrowWidget()->size(), arrowSize);
            QCOMPARE(qr->cell()->jumpLabel()->size(), jumpSize);
            QCOMPARE(qr->cell()->captionLabel()->font().pixelSize(), fontPx);
            LdCircleImage* link = bar.buttons().at(2);
            QCOMPARE(link->cell()->minimumWidth(), int(LdCircleImage::kLinkCellWidth * qMax(1.0f, scale)));
            QCOMPARE(link->cell()->hintLabel()->font().pixelSize(), fontPx);
        };
        {
            // The block ends the first bar's life before the scale is reset and a second bar
            // starts on the same image folder.
            LdUIManager::getInstance()->setDPIScale(scale);
            TestBar bar({m_server.url(kFeedPath)});
            QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
            check(bar);
        }
        // Rescaled in place.
        LdUIManager::getInstance()->setDPIScale(1.0f);
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
        bar.setDPIScale(scale);
        check(bar);
    }

    void topBarHostsTheBarBeforeTheIssueBar()
    {
        LdHomeTopBar topBar;
        LdSocialMedia* social = topBar.socialMedia();
        QVERIFY(social);
        QCOMPARE(social->parentWidget() != nullptr, true);
        auto* row = qobject_cast<QHBoxLayout*>(topBar.backgroundLabel()->layout());
        QVERIFY(row);
        // indexOf() gives -1 for a widget that isn't in the row, and -1 would pass the order check
        // on the next line, so presence is checked first.
        QVERIFY(row->indexOf(social) >= 0);
        QVERIFY(row->indexOf(social) < row->indexOf(topBar.issueSetting()));
        QCOMPARE(row->itemAt(row->indexOf(social))->alignment(), Qt::AlignLeft | Qt::AlignTop);
        topBar.setScale(1.5f);
        // The base height of 60 times 1.5, which shows that the top bar passes its scale on to the
        // social bar.
        QCOMPARE(social->height(), 90);
        QCOMPARE(social->dpiScale(), 1.5f);
    }

private:
    // Makes an entry with consistent data: pictures are encoded first, hashed from those very
    // bytes and put on the server under the path the feed will name. Without a QR code its three
    // fields stay empty, which gives a link-mode entry.
    Entry entry(const QString& name, const QColor& colour, char letter, bool withQr, const QString& jumpText,
                const QString& qrText, int qrSeed)
    {
        Entry e;
        e.name = name;
        e.jumpUrl = "https://glimmer.test/social/" + name;
        e.jumpText = jumpText;
        e.qrText = qrText;
        e.button = encode(badge(colour, QLatin1Char(letter)));
        e.buttonMd5 = md5Of(e.button);
        e.buttonPath = "/social/" + name + ".png";
        m_server.addData(e.buttonPath, e.button);
        if (withQr) {
            // The seed changes the pattern, so entries get QR files with different MD5s and can't
            // share one file in the folder.
            e.qr = encode(qrCode(qrSeed));
            e.qrMd5 = md5Of(e.qr);
            e.qrPath = "/social/" + name + "_qr.png";
            m_server.addData(e.qrPath, e.qr);
        }
        return e;
    }

    // Built anew for each test from m_entries, so the edits made in initTestCase() are included.
    // The order of the list becomes the order of the buttons.
    QByteArray goodFeed() const
    {
        QJsonArray social;
        for (const Entry& e : m_entries)
            social.append(entryJson(e, m_server.url("/")));
        return feedJson(social);
    }

    // One server for the whole run: the pictures registered in initTestCase() stay available, and
    // init() resets only the feed, its fault and the request log.
    LdTestHttpServer m_server;
    QString m_folder;
    QList<Entry> m_entries;
};

// Creates the QApplication that the widgets need and runs the test class. The class is declared in
// this source file, so the generated moc file has to be included after it.
QTEST_MAIN(TestSocialMedia)
#include "tst_socialmedia.moc"
