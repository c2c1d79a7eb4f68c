// Every picture and style sheet of the manifest is compiled in as ":/ld/<name>": pictures at their
// size, visible and all different (a screenshot test must be able to tell which one it sees), the
// states of one button plainly apart, and each style sheet naming only pictures that exist and
// drawing them on the widget it styles.

#include <QtTest>
#include <QtWidgets>

namespace {

// One picture line of the manifest: a path below ":/ld/", a size, and an optional "opaque" mark.
struct Picture
{
    QString name;
    QSize size;
    // When set, pictureIsCompiledInAtItsSize demands alpha 255 in every pixel.
    bool opaque = false;
};

struct Manifest
{
    QList<Picture> pictures;
    QStringList styleSheets;
    // Why the manifest could not be opened; empty when it was read. initTestCase turns it into a
    // failure.
    QString error;
};

// Reads one entry per line, with fields separated by white space: "name.png 28x28 opaque" for a
// picture, or just a name ending in ".qss" for a style sheet. A "#" starts a comment.
Manifest readManifest()
{
    Manifest manifest;
    // LD_PICTURE_MANIFEST must expand to a string literal, because QStringLiteral accepts nothing
    // else.
    QFile file(QStringLiteral(LD_PICTURE_MANIFEST));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        manifest.error = file.errorString();
        return manifest;
    }
    const QRegularExpression space(QStringLiteral("\\s+"));
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        // Cuts from the first "#" on. A line without one is truncated to its own length and so
        // stays whole.
        line.truncate(line.indexOf(QLatin1Char('#')) >= 0 ? line.indexOf(QLatin1Char('#')) : line.size());
        // Skipping empty parts also drops indentation and the line end, so blank lines and pure
        // comment lines give no fields at all.
        const QStringList fields = line.split(space, Qt::SkipEmptyParts);
        if (fields.isEmpty()) {
            continue;
        }
        if (fields.first().endsWith(QLatin1String(".qss"))) {
            manifest.styleSheets.append(fields.first());
            continue;
        }
        // "28x40" becomes width 28 and height 40. A missing or unreadable size becomes 0, which no
        // loaded picture has, so the mistake shows up in the size check and not here.
        const QStringList wh = fields.value(1).split(QLatin1Char('x'));
        manifest.pictures.append({fields.first(), QSize(wh.value(0).toInt(), wh.value(1).toInt()),
                                  fields.contains(QStringLiteral("opaque"))});
    }
    return manifest;
}

const Manifest& manifest()
{
    // Read at the first call and kept for the whole run, so the references the tests take into it
    // stay valid.
    static const Manifest m = readManifest();
    return m;
}

QString resource(const QString& name)
{
    return QStringLiteral(":/ld/") + name;
}

// One common format lets callers read rows as QRgb. Premultiplying also turns fully transparent
// pixels into plain zero, so colours hidden under them count for nothing. A file that cannot be
// loaded gives a null image.
QImage load(const QString& name)
{
    return QImage(resource(name)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The launcher's style loader: the whole resource up to its first zero byte, as Latin-1.
QString readStyle(const QString& name)
{
    QFile file(resource(name));
    if (!file.open(QIODevice::ReadOnly)) {
        // A sheet that cannot be opened looks like an empty one; styleSheetNamesItsPictures
        // reports both as "missing or empty".
        return QString();
    }
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    return QString::fromLatin1(bytes);
}

// Mean difference per channel (premultiplied, 0..255) of two pictures of one size.
double meanDifference(const QImage& a, const QImage& b)
{
    // The loops follow the size of the first picture and read the same pixels in the second, so
    // callers make sure that the sizes agree first. Both must be in a 32-bit format.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            sum += qAbs(qRed(ra[x]) - qRed(rb[x])) + qAbs(qGreen(ra[x]) - qGreen(rb[x])) +
                   qAbs(qBlue(ra[x]) - qBlue(rb[x])) + qAbs(qAlpha(ra[x]) - qAlpha(rb[x]));
        }
    }
    // Averages over the four channels of every pixel. If each pixel differs by 40 in alpha alone,
    // the result is 40 / 4 = 10.
    return sum / (4.0 * a.width() * a.height());
}

// A button's states share a name but for one word: btn_close_28_nor, btn_close_28_hover, ...
QString stateFamily(const QString& name)
{
    // A state word counts only as a whole part of the name: it follows an underscore or the very
    // start, and an underscore or the final ".png" comes next. The lookahead leaves that next
    // character in place.
    static const QRegularExpression state(
        QStringLiteral("(^|_)(normal|nor|hover|pressed|pushed|press|click|disabled|disable)(?=_|\\.png$)"));
    QString family = name;
    // Keeps the underscore and swaps the word for a star: "btn_close_28_nor.png" and
    // "btn_close_28_hover.png" both become "btn_close_28_*.png".
    family.replace(state, QStringLiteral("\\1*"));
    // An unchanged name holds no state word; the empty result tells the caller to leave it out.
    return family == name ? QString() : family;
}

QStringList urlsIn(const QString& style)
{
    QStringList urls;
    // Captures up to the closing bracket or white space, so quotes around a path would become part
    // of it. Order and repeats are kept, since the result is compared as a list.
    static const QRegularExpression url(QStringLiteral("url\\(\\s*([^)\\s]+)\\s*\\)"));
    for (auto it = url.globalMatch(style); it.hasNext();) {
        urls.append(it.next().captured(1));
    }
    return urls;
}

// What a widget shows over a black parent where a border image or indicator fills `size`.
QImage overBlack(const QImage& picture, const QSize& size)
{
    // Starts from opaque black, so transparent parts of the picture come out black, as they do
    // over the black parent in the drawing tests.
    QImage expected(size, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::black);
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretches the picture to the whole size if the two differ, with the smooth scaling set
    // above.
    painter.drawImage(QRect(QPoint(0, 0), size), picture);
    return expected;
}

// Qt's message handler is a plain function without a user argument, so the earlier handler and the
// target list have to be kept outside it.
QtMessageHandler previousHandler = nullptr;
QStringList* capturedWarnings = nullptr;

void captureWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Debug and info messages are ignored; warnings and worse are collected, among them Qt's
    // complaint about a style sheet it cannot parse.
    if (capturedWarnings && type != QtDebugMsg && type != QtInfoMsg) {
        capturedWarnings->append(message);
    }
    // Passes the message on whether or not it was collected, so it still reaches the test log.
    previousHandler(type, context, message);
}

} // namespace

// The "_data" slots mostly build their rows from the manifest, while the style sheet rows are
// written by hand. The tests then compare compiled-in resources, or widgets drawn with them,
// against those rows.
class TestPictures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(manifest().error.isEmpty(), qPrintable(manifest().error));
        // Guards against a manifest that opens but yields few entries, with which the tests driven
        // by it would pass while checking very little.
        QVERIFY(manifest().pictures.size() > 90);
        QVERIFY(!manifest().styleSheets.isEmpty());
    }

    void pictureIsCompiledInAtItsSize_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("opaque");
        for (const Picture& p : manifest().pictures) {
            QTest::newRow(qPrintable(p.name)) << p.name << p.size << p.opaque;
        }
    }

    void pictureIsCompiledInAtItsSize()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(bool, opaque);
        // Checked apart from loading, so that a missing resource and a file that is no picture
        // give different messages.
        QVERIFY2(QFileInfo::exists(resource(name)), qPrintable(resource(name)));
        const QImage image = load(name);
        QVERIFY2(!image.isNull(), "not a picture");
        QCOMPARE(image.size(), size);

        // Not blank: something visible, and more than one colour.
        QSet<QRgb> colours;
        // Tracks the highest alpha found, so a single strong pixel is enough to pass the
        // visibility check.
        int strongestAlpha = 0;
        int opaquePixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                colours.insert(row[x]);
                strongestAlpha = qMax(strongestAlpha, qAlpha(row[x]));
                opaquePixels += qAlpha(row[x]) == 255 ? 1 : 0;
            }
        }
        // Transparent pixels share one value, so a flat shape on a transparent ground has two
        // colours and passes, while an empty picture has one and fails.
        QVERIFY2(colours.size() > 1, "a single colour");
        QVERIFY2(strongestAlpha >= 64,
                 qPrintable(QStringLiteral("nearly invisible, alpha %1").arg(strongestAlpha)));
        if (opaque) {
            // A top-level window without a compositor shows black through any transparent pixel.
            QCOMPARE(opaquePixels, image.width() * image.height());
        }
    }

    void noTwoPicturesAreAlike()
    {
        // Two searches: equal file bytes find plain copies, and equal pixels also find the same
        // picture stored in a different encoding.
        QHash<QByteArray, QString> seenFiles;
        QMultiHash<QByteArray, QString> byPixels;
        QStringList clashes;
        for (const Picture& p : manifest().pictures) {
            QFile file(resource(p.name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray fileHash = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
            if (seenFiles.contains(fileHash)) {
                clashes.append(seenFiles.value(fileHash) + QStringLiteral(" = ") + p.name +
                               QStringLiteral(" (bytes)"));
            }
            // Replaces an earlier name with the same hash, so a third copy is reported against the
            // second and not against the first.
            seenFiles.insert(fileHash, p.name);
            const QImage image = load(p.name);
            QCryptographicHash pixels(QCryptographicHash::Sha1);
            // The size is hashed too, because the pixel bytes alone do not show it: a 2x8 and a
            // 4x4 picture of one colour hold the same 16 pixels.
            pixels.addData(QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()));
            pixels.addData(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
            const QByteArray pixelHash = pixels.result();
            for (const QString& other : byPixels.values(pixelHash)) {
                // Equal hashes only suggest a match; comparing the pictures themselves settles it.
                if (load(other) == image) {
                    clashes.append(other + QStringLiteral(" = ") + p.name + QStringLiteral(" (pixels)"));
                }
            }
            // Added after the search, so that a picture is not compared with itself.
            byPixels.insert(pixelHash, p.name);
        }
        // Clashes are gathered and reported together, so one run names them all.
        QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QStringLiteral(", "))));
    }

    // Normal, hover, pressed and disabled must read differently at a glance, not by a pixel.
    void buttonStatesAreClearlyApart_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // A sorted map, so the rows come in the same order on each run.
        QMap<QString, QStringList> families;
        for (const Picture& p : manifest().pictures) {
            const QString family = stateFamily(p.name);
            if (!family.isEmpty()) {
                families[family].append(p.name);
            }
        }
        // Two-state pictures whose names do not follow the state words.
        families[QStringLiteral("check box")] =
            QStringList{"button/icon_select.png", "button/icon_not_select.png"};
        // Keys like this one cannot collide with a family from the loop above, since those contain
        // a star.
        families[QStringLiteral("choice")] = QStringList{"setting/select_btn.png", "setting/gray_btn.png"};
        families[QStringLiteral("radio")] =
            QStringList{"common/icon_radio_checked.png", "common/icon_radio_unchecked.png"};
        families[QStringLiteral("dots")] = QStringList{"home/paged.png", "home/unpage.png"};
        families[QStringLiteral("combo")] = QStringList{"setting/arrow.png", "setting/arrow_up.png"};
        families[QStringLiteral("control")] = QStringList{"predownload/pause.png", "predownload/start.png"};
        // Six families are added by hand, so at least 14 must come from file names. If the state
        // words stopped matching, this fails instead of quietly testing less.
        QVERIFY(families.size() >= 20);
        for (auto it = families.cbegin(); it != families.cend(); ++it) {
            for (int i = 0; i < it.value().size(); ++i) {
                // Starting at i + 1 takes each pair once: three states give 3 rows and four give
                // 6. A family with a single picture gives none.
                for (int j = i + 1; j < it.value().size(); ++j) {
                    const QString row = it.value().at(i) + QStringLiteral(" vs ") + it.value().at(j);
                    QTest::newRow(qPrintable(row)) << it.value().at(i) << it.value().at(j);
                }
            }
        }
    }

    void buttonStatesAreClearlyApart()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        const QImage a = load(first);
        const QImage b = load(second);
        // Must come before meanDifference, which relies on equal sizes.
        QCOMPARE(a.size(), b.size());
        const double difference = meanDifference(a, b);
        // The mean covers unchanged pixels too. If only a quarter of the picture changes, that
        // quarter must differ by 24 per channel on average to reach 24 / 4 = 6.
        QVERIFY2(difference >= 6.0, qPrintable(QStringLiteral("mean difference %1").arg(difference)));
    }

    // The manifest is the one list: nothing else hides in the picture tree.
    void everyCompiledFileIsListed()
    {
        // The reverse of pictureIsCompiledInAtItsSize: that test goes from the manifest to the
        // resources, this one from the resources back to the manifest.
        QSet<QString> listed;
        for (const Picture& p : manifest().pictures) {
            listed.insert(resource(p.name));
        }
        for (const QString& s : manifest().styleSheets) {
            listed.insert(resource(s));
        }
        QStringList strays;
        for (QDirIterator it(QStringLiteral(":/ld"), QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            if (!listed.contains(path)) {
                strays.append(path);
            }
        }
        QVERIFY2(strays.isEmpty(), qPrintable(strays.join(QStringLiteral(", "))));
    }

    void styleSheetNamesItsPictures_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QStringList>("expected");
        // Builds the expected paths in the order normal, hover, pressed, disabled. The test
        // compares lists, so a sheet must name its pictures in this same order. For "btn_stop_40"
        // the first is ":/ld/button/btn_stop_40_nor.png".
        const auto states = [](const QString& stem, bool disabled) {
            QStringList names;
            for (const char* state : {"nor", "hover", "press"}) {
                names.append(QStringLiteral(":/ld/button/%1_%2.png").arg(stem, QLatin1String(state)));
            }
            if (disabled) {
                names.append(QStringLiteral(":/ld/button/%1_disable.png").arg(stem));
            }
            return names;
        };
        QTest::newRow("start") << "qss/start_btn.qss" << states("btn_start_40", false);
        QTest::newRow("stop") << "qss/stop_btn.qss" << states("btn_stop_40", false);
        QTest::newRow("cancel") << "qss/cancel_btn.qss" << states("btn_cancel_40", true);
        QTest::newRow("close") << "qss/close_btn.qss" << states("btn_close_28", false);
        QTest::newRow("repair") << "qss/repair_btn.qss" << states("btn_repair_28", true);
        QTest::newRow("setting") << "qss/setting_btn.qss" << states("btn_setting_28", false);
        QTest::newRow("mini") << "qss/mini_btn.qss" << states("btn_mini_28", false);
        QTest::newRow("radio") << "qss/radio_btn.qss"
                               << QStringList{":/ld/common/icon_radio_unchecked.png",
                                              ":/ld/common/icon_radio_checked.png"};
    }

    void styleSheetNamesItsPictures()
    {
        QFETCH(QString, sheet);
        QFETCH(QStringList, expected);
        QVERIFY2(manifest().styleSheets.contains(sheet), "not in the manifest");
        const QString style = readStyle(sheet);
        QVERIFY2(!style.isEmpty(), "missing or empty");
        const QStringList urls = urlsIn(style);
        // A missing, extra, repeated or reordered picture makes the lists differ.
        QCOMPARE(urls, expected);
        QSet<QString> listed;
        for (const Picture& p : manifest().pictures) {
            listed.insert(resource(p.name));
        }
        for (const QString& url : urls) {
            QVERIFY2(listed.contains(url), qPrintable(url));
        }
    }

    void everyListedStyleSheetIsChecked()
    {
        // Kept by hand beside the rows of styleSheetNamesItsPictures_data. A sheet added to the
        // manifest fails here until it is named in this list, and it needs a row there as well to
        // have its pictures checked.
        const QStringList checked = {"qss/start_btn.qss", "qss/stop_btn.qss",   "qss/cancel_btn.qss",
                                     "qss/close_btn.qss", "qss/repair_btn.qss", "qss/setting_btn.qss",
                                     "qss/mini_btn.qss",  "qss/radio_btn.qss"};
        QStringList listed = manifest().styleSheets;
        listed.sort();
        // Sorted like the manifest's list, since the order of the sheets does not matter here.
        QStringList sortedChecked = checked;
        sortedChecked.sort();
        QCOMPARE(listed, sortedChecked);
    }

    // Set on the button it styles, each sheet parses and draws its picture for the button's state.
    void styleSheetDrawsItsPictures_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<int>("side");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("picture");
        // One entry per button sheet. The side is the button's edge in pixels, and the last field
        // says whether the sheet also has a picture for the disabled state.
        const struct
        {
            const char* sheet;
            const char* stem;
            int side;
            bool disabled;
        } buttons[] = {
            {"start_btn", "btn_start_40", 40, false},  {"stop_btn", "btn_stop_40", 40, false},
            {"cancel_btn", "btn_cancel_40", 40, true}, {"close_btn", "btn_close_28", 28, false},
            {"repair_btn", "btn_repair_28", 28, true}, {"setting_btn", "btn_setting_28", 28, false},
            {"mini_btn", "btn_mini_28", 28, false}};
        // Three rows for each of the seven sheets and one more for the two with a disabled
        // picture: 7 * 3 + 2 = 23.
        for (const auto& b : buttons) {
            const QString sheet = QStringLiteral("qss/%1.qss").arg(QLatin1String(b.sheet));
            const QString stem = QStringLiteral("button/%1_").arg(QLatin1String(b.stem));
            QTest::newRow(qPrintable(sheet + " normal")) << sheet << b.side << "normal" << stem + "nor.png";
            QTest::newRow(qPrintable(sheet + " hover")) << sheet << b.side << "hover" << stem + "hover.png";
            QTest::newRow(qPrintable(sheet + " pressed"))
                << sheet << b.side << "pressed" << stem + "press.png";
            if (b.disabled) {
                QTest::newRow(qPrintable(sheet + " disabled"))
                    << sheet << b.side << "disabled" << stem + "disable.png";
            }
        }
    }

    void styleSheetDrawsItsPictures()
    {
        QFETCH(QString, sheet);
        QFETCH(int, side);
        QFETCH(QString, state);
        QFETCH(QString, picture);

        // The black background gives transparent pixels a known colour; overBlack builds the
        // expected picture the same way.
        QWidget parent;
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, Qt::black);
        parent.setPalette(palette);
        parent.resize(side, side);
        // Belongs to the parent and is deleted with it at the end of the test.
        auto* button = new QPushButton(&parent);
        button->setGeometry(0, 0, side, side);

        // Capturing starts before the sheet is set, so complaints from parsing are caught, and
        // lasts until after the grab, so those from drawing are caught too.
        QStringList warnings;
        capturedWarnings = &warnings;
        previousHandler = qInstallMessageHandler(captureWarnings);
        button->setStyleSheet(readStyle(sheet));
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // Hover comes only from a real enter; the cursor stays away from the button otherwise.
        const bool hover = state == QLatin1String("hover");
        QCursor::setPos(hover ? button->mapToGlobal(button->rect().center())
                              : parent.mapToGlobal(QPoint(-50, -50)));
        // The enter or leave event arrives through the event loop, so the state is polled until it
        // fits and not read once.
        QTRY_COMPARE(button->underMouse(), hover);
        if (state == QLatin1String("pressed")) {
            // Shows the button as pressed without sending a click.
            button->setDown(true);
        } else if (state == QLatin1String("disabled")) {
            button->setEnabled(false);
        }
        // Renders the parent together with the button on it, background included.
        const QImage shown = parent.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Undone before the checks below, which return from the test on failure and would leave
        // the handler pointing at a list that is gone.
        qInstallMessageHandler(previousHandler);
        capturedWarnings = nullptr;
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));

        const QImage expected = overBlack(load(picture), QSize(side, side));
        QCOMPARE(shown.size(), expected.size());
        const double difference = meanDifference(shown, expected);
        // Small drawing differences are allowed. On a 40-pixel button there are 40 * 40 * 4 = 6400
        // channel values, so their differences must add up to less than 9600.
        QVERIFY2(difference < 1.5,
                 qPrintable(QStringLiteral("differs from %1 by %2").arg(picture).arg(difference)));
    }

    void radioStyleDrawsItsIndicators_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("picture");
        QTest::newRow("unchecked") << false << "common/icon_radio_unchecked.png";
        QTest::newRow("checked") << true << "common/icon_radio_checked.png";
    }

    void radioStyleDrawsItsIndicators()
    {
        QFETCH(bool, checked);
        QFETCH(QString, picture);
        QWidget parent;
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, Qt::black);
        parent.setPalette(palette);
        parent.resize(200, 40);
        auto* radio = new QRadioButton(QStringLiteral("limit"), &parent);
        radio->setGeometry(0, 0, 200, 40);
        // The settings dialog adds the indicator size to the shared sheet.
        radio->setStyleSheet(readStyle(QStringLiteral("qss/radio_btn.qss")) +
                             QStringLiteral("QRadioButton::indicator{width:24px;height:24px;}"));
        radio->setChecked(checked);
        // The window is never shown here; grab() draws it all the same, so no cursor or exposure
        // handling is needed.
        const QImage shown = parent.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);

        QStyleOptionButton option;
        option.initFrom(radio);
        // The style gives the indicator's place in the radio button's coordinates. The button sits
        // at 0,0 in its parent, so the same rectangle fits the grabbed picture.
        const QRect indicator =
            radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
        // Confirms that the size rule added to the sheet took effect, and that both pictures
        // compared below have the same size.
        QCOMPARE(indicator.size(), QSize(24, 24));
        const QImage expected = overBlack(load(picture), indicator.size());
        // Only the indicator is cut out and compared, so the label text beside it has no
        // influence.
        const double difference = meanDifference(shown.copy(indicator), expected);
        QVERIFY2(difference < 1.5,
                 qPrintable(QStringLiteral("differs from %1 by %2").arg(picture).arg(difference)));
    }
};

// Creates a full QApplication, which the widgets in these tests need.
QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
