// Renders the launcher's SVG sources to PNG at the sizes the picture manifest names.
//
//   ld_svg_render --manifest <file> --svg-dir <dir> --out-dir <dir>
//       renders every PNG entry <name> WxH [opaque] of the manifest from <svg-dir>/<name>.svg
//       (".png" replaced by ".svg") into <out-dir>/<name>; any failure fails the build.
//   ld_svg_render --manifest <file> --out-dir <dir> --contact-sheet <out.png>
//       lays every rendered picture out on one sheet with its name, to judge the set by eye.
//   ld_svg_render --text-path <family> <weight> <pixel size> <letter spacing> <text>
//       prints the outline of a text as SVG path data; the logos keep their letters as shapes,
//       so their look never depends on the fonts of the machine that builds them.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextStream>
#include <QtConcurrent>

#include <cstdio>

namespace {

// Works in three modes that main picks from the arguments: outline a text, lay out a contact
// sheet, or render pictures. The last two start from the Entry list that readManifest fills, and
// the sheet reads PNGs back from the output folder, so a render run has to come first. Rendering
// spreads over worker threads, where renderOne works on one entry and hands back its error as
// text. A message handler installed in main gathers QtSvg's warnings into thread-local variables,
// which ties each warning to the picture its thread is drawing.
struct Entry
{
    QString name;
    QSize size;
    bool opaque = false;
};

void fail(const QString& message)
{
    std::fprintf(stderr, "ld_svg_render: %s\n", qPrintable(message));
}

// QtSvg skips what it cannot draw with only a warning; here that fails the picture, so every source
// stays within what the launcher's renderer shows.
thread_local QString currentSvg;
// Both variables are per thread, so pictures rendered at the same time don't mix their warnings.
// An empty currentSvg means this thread is not rendering, and its messages take the normal way.
thread_local QStringList svgWarnings;
QtMessageHandler defaultHandler = nullptr;

// Keeps a message only when it is a warning or worse, comes from a category starting with "qt.svg"
// and arrives while this thread renders. All else goes on to the handler that was installed
// before.
void collectSvgWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!currentSvg.isEmpty() && type != QtDebugMsg && type != QtInfoMsg && context.category &&
        QLatin1String(context.category).startsWith(QLatin1String("qt.svg"))) {
        svgWarnings.append(message);
        return;
    }
    defaultHandler(type, context, message);
}

// Lines are "<name> <W>x<H> [opaque]" for pictures and "<name>" for style sheets; '#' starts a comment.
bool readManifest(const QString& path, QList<Entry>* pictures)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    int lineNo = 0;
    while (!file.atEnd()) {
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in the file.
        ++lineNo;
        QString line = QString::fromUtf8(file.readLine());
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0) {
            line.truncate(hash);
        }
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Style sheet lines and blank lines end here without an error. What passes ends in ".png",
        // which svgPathFor relies on.
        if (fields.isEmpty() || !fields.first().endsWith(QLatin1String(".png"))) {
            continue;
        }
        Entry entry;
        entry.name = fields.at(0);
        // value() gives an empty text for a missing field, so a name without a size fails the
        // check below instead of reading past the list. "32x32" splits into two numbers; "32",
        // "32x32x2" and "0x32" are all refused.
        const QStringList wh = fields.value(1).split(QLatin1Char('x'));
        bool okW = false;
        bool okH = false;
        entry.size = QSize(wh.value(0).toInt(&okW), wh.value(1).toInt(&okH));
        if (wh.size() != 2 || !okW || !okH || entry.size.isEmpty()) {
            fail(QStringLiteral("%1:%2: bad size for %3").arg(path).arg(lineNo).arg(entry.name));
            return false;
        }
        for (int i = 2; i < fields.size(); ++i) {
            if (fields.at(i) == QLatin1String("opaque")) {
                entry.opaque = true;
            } else {
                fail(QStringLiteral("%1:%2: unknown flag %3").arg(path).arg(lineNo).arg(fields.at(i)));
                return false;
            }
        }
        pictures->append(entry);
    }
    return true;
}

// Cuts the four characters of ".png" without looking at them. A name may hold folders:
// "icons/play.png" becomes "<svgDir>/icons/play.svg".
QString svgPathFor(const QString& svgDir, const QString& name)
{
    QString base = name;
    base.chop(4);
    return svgDir + QLatin1Char('/') + base + QLatin1String(".svg");
}

// Returns an empty text on success, else what went wrong.
QString renderOne(const Entry& entry, const QString& svgDir, const QString& outDir)
{
    const QString svgPath = svgPathFor(svgDir, entry.name);
    // Set before the renderer exists, so that warnings from parsing are caught as well as those
    // from drawing. The list is cleared because a pool thread may still hold the warnings of its
    // previous picture.
    currentSvg = svgPath;
    svgWarnings.clear();
    QImage image(entry.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is checked and converted below; an image
        // must not be changed while a painter is active on it.
        QSvgRenderer renderer(svgPath);
        if (!renderer.isValid()) {
            currentSvg.clear();
            return QStringLiteral("%1: not a valid SVG").arg(svgPath);
        }
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        // The drawing is fitted to the whole target rectangle, so a source with other proportions
        // than the manifest's size comes out stretched.
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(entry.size)));
    }
    currentSvg.clear();
    // Checked before anything is written, so a picture with warnings leaves no new PNG behind.
    if (!svgWarnings.isEmpty()) {
        return QStringLiteral("%1: %2").arg(svgPath, svgWarnings.join(QStringLiteral("; ")));
    }
    if (entry.opaque) {
        // A top-level window without a compositor shows black where its picture is transparent.
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(row[x]) != 255) {
                    return QStringLiteral("%1: must be opaque, pixel (%2, %3) is not")
                        .arg(svgPath)
                        .arg(x)
                        .arg(y);
                }
            }
        }
        // Every pixel has alpha 255 by now, so dropping the alpha channel loses nothing.
        image = image.convertToFormat(QImage::Format_RGB32);
    } else {
        image = image.convertToFormat(QImage::Format_ARGB32);
    }
    const QString outPath = outDir + QLatin1Char('/') + entry.name;
    // The entry's name may contain folders, which have to exist before the writer opens the file.
    if (!QDir().mkpath(QFileInfo(outPath).absolutePath())) {
        return QStringLiteral("cannot create the folder of %1").arg(outPath);
    }
    QImageWriter writer(outPath, "png");
    if (!writer.write(image)) {
        return QStringLiteral("cannot write %1: %2").arg(outPath, writer.errorString());
    }
    return QString();
}

int render(const QList<Entry>& pictures, const QString& svgDir, const QString& outDir)
{
    struct Job
    {
        Entry entry;
        QString error;
    };
    QVector<Job> jobs;
    for (const Entry& entry : pictures) {
        jobs.append({entry, QString()});
    }
    // Each job writes only its own error, so no lock is needed. The call blocks until all jobs are
    // done, which keeps the captured references valid.
    QtConcurrent::blockingMap(jobs, [&](Job& job) { job.error = renderOne(job.entry, svgDir, outDir); });
    int failures = 0;
    // Reported from this one thread after the work, so messages come in manifest order. One bad
    // picture doesn't stop the others, but it makes the result 1.
    for (const Job& job : jobs) {
        if (!job.error.isEmpty()) {
            fail(job.error);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

// Puts a checkered ground under a picture so its transparent parts show. Cells are 8 pixels wide
// and the clip trims the last ones: in a 20 pixel wide rectangle the third cell would reach 24.
// Save and restore keep that clip from cutting later drawing.
void drawChecker(QPainter& painter, const QRect& rect)
{
    const int cell = 8;
    painter.save();
    painter.setClipRect(rect);
    for (int y = rect.top(); y <= rect.bottom(); y += cell) {
        for (int x = rect.left(); x <= rect.right(); x += cell) {
            const bool odd = (((x - rect.left()) / cell) + ((y - rect.top()) / cell)) % 2 != 0;
            painter.fillRect(QRect(x, y, cell, cell), odd ? QColor(120, 120, 128) : QColor(140, 140, 148));
        }
    }
    painter.restore();
}

// Works in two passes: the first loads and places every picture, the second paints. The sheet's
// height is known only once the last row is placed.
int contactSheet(const QList<Entry>& pictures, const QString& outDir, const QString& sheetPath)
{
    const int sheetWidth = 1900;
    const int margin = 14;
    const int labelHeight = 16;
    const QSize maxTile(620, 370);
    const int zoom = 3;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    const QFontMetrics metrics(font);
    struct Placed
    {
        QImage image;
        QString name;
        QRect shown;  // the picture at its own size, or fitted into maxTile
        QRect zoomed; // small pictures again, three times as large, so their detail can be judged
        int width = 0;
    };
    QList<Placed> placed;
    int x = margin;
    int y = margin;
    int rowHeight = 0;
    for (const Entry& entry : pictures) {
        Placed p;
        p.image = QImage(outDir + QLatin1Char('/') + entry.name);
        if (p.image.isNull()) {
            fail(QStringLiteral("cannot read %1/%2").arg(outDir, entry.name));
            return 1;
        }
        p.name = entry.name;
        QSize shown = p.image.size();
        if (shown.width() > maxTile.width() || shown.height() > maxTile.height()) {
            // Only shrinks: 1240x620 becomes 620x310, while smaller pictures keep their size.
            shown = shown.scaled(maxTile, Qt::KeepAspectRatio);
        }
        const bool small = p.image.width() <= 64 && p.image.height() <= 64;
        // Room for the picture, a 6 pixel gap and the enlarged copy: 32 pixels wide gives 32 * 4 +
        // 6 = 134.
        int width = small ? shown.width() * (zoom + 1) + 6 : shown.width();
        // A narrow picture is widened to fit its name, up to 220 pixels; longer names are
        // shortened when drawn.
        width = qMax(width, qMin(metrics.horizontalAdvance(p.name), 220));
        const int height = small ? shown.height() * zoom : shown.height();
        // The right limit is 1900 - 14 = 1886, so two tiles of 620 fit and a third, ending at
        // 1902, starts a new row.
        if (x + width > sheetWidth - margin) {
            x = margin;
            y += rowHeight + labelHeight + margin;
            rowHeight = 0;
        }
        p.shown = QRect(QPoint(x, y), shown);
        if (small) {
            // topRight() is the last pixel inside the picture, so adding 7 leaves the 6 pixel gap
            // counted in the width.
            p.zoomed = QRect(p.shown.topRight() + QPoint(7, 0), shown * zoom);
        }
        p.width = width;
        placed.append(p);
        x += width + margin;
        rowHeight = qMax(rowHeight, height);
    }
    QImage sheet(sheetWidth, y + rowHeight + labelHeight + margin, QImage::Format_RGB32);
    sheet.fill(QColor(36, 36, 40));
    QPainter painter(&sheet);
    painter.setFont(font);
    for (const Placed& p : placed) {
        drawChecker(painter, p.shown);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(p.shown, p.image);
        int bottom = p.shown.bottom();
        if (!p.zoomed.isNull()) {
            drawChecker(painter, p.zoomed);
            // Smoothing is off here so the enlarged copy shows the real pixels as blocks.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(p.zoomed, p.image);
            bottom = p.zoomed.bottom();
        }
        painter.setPen(QColor(220, 220, 220));
        painter.drawText(QRect(p.shown.left(), bottom + 2, p.width, labelHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(p.name, Qt::ElideLeft, p.width));
    }
    painter.end();
    if (!sheet.save(sheetPath, "png")) {
        fail(QStringLiteral("cannot write %1").arg(sheetPath));
        return 1;
    }
    return 0;
}

// Rounds to one decimal and drops a final ".0" to keep path data short: 12.34 gives "12.3" and
// 5.04 gives "5".
QString number(qreal v)
{
    return QString::number(qRound(v * 10.0) / 10.0, 'f', 1)
        .remove(QRegularExpression(QStringLiteral("\\.0$")));
}

int textPath(const QString& family, int weight, int pixelSize, qreal spacing, const QString& text)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    font.setHintingPreference(QFont::PreferNoHinting);
    QPainterPath path;
    // The origin is the start of the baseline, so the parts of letters above it have negative y
    // values.
    path.addText(0, 0, font, text);
    QString d;
    QTextStream out(&d);
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            // A new move starts the next contour, so the one before is closed first; the last is
            // closed after the loop.
            if (i > 0) {
                out << "Z";
            }
            out << "M" << number(e.x) << ' ' << number(e.y);
        } else if (e.isLineTo()) {
            out << "L" << number(e.x) << ' ' << number(e.y);
        } else if (e.isCurveTo()) {
            // A cubic curve takes three elements: this one is the first control point, the next
            // two are the second control point and the end. Both are skipped afterwards.
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            out << "C" << number(e.x) << ' ' << number(e.y) << ' ' << number(c2.x) << ' ' << number(c2.y)
                << ' ' << number(end.x) << ' ' << number(end.y);
            i += 2;
        }
    }
    out << "Z";
    out.flush();
    const QRectF box = path.boundingRect();
    std::printf("<!-- bounds x %s y %s w %s h %s -->\n%s\n", qPrintable(number(box.x())),
                qPrintable(number(box.y())), qPrintable(number(box.width())),
                qPrintable(number(box.height())), qPrintable(d));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Fonts and image plugins need a GUI application; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    defaultHandler = qInstallMessageHandler(collectSvgWarnings);
    const QStringList args = app.arguments();

    const int textAt = args.indexOf(QStringLiteral("--text-path"));
    if (textAt >= 0) {
        // The option needs five values after it: found at index 1, the last is at index 6, so
        // seven arguments are required.
        if (args.size() < textAt + 6) {
            fail(QStringLiteral("--text-path <family> <weight> <pixel size> <letter spacing> <text>"));
            return 2;
        }
        return textPath(args.at(textAt + 1), args.at(textAt + 2).toInt(), args.at(textAt + 3).toInt(),
                        args.at(textAt + 4).toDouble(), args.at(textAt + 5));
    }

    // A missing option and one standing last without a value both give an empty text, which the
    // usage check below refuses where the option is required.
    auto option = [&](const QString& name) {
        const int at = args.indexOf(name);
        return at >= 0 ? args.value(at + 1) : QString();
    };
    const QString manifest = option(QStringLiteral("--manifest"));
    const QString svgDir = option(QStringLiteral("--svg-dir"));
    const QString outDir = option(QStringLiteral("--out-dir"));
    const QString sheet = option(QStringLiteral("--contact-sheet"));
    if (manifest.isEmpty() || outDir.isEmpty() || (svgDir.isEmpty() && sheet.isEmpty())) {
        fail(QStringLiteral(
            "usage: --manifest <file> --out-dir <dir> (--svg-dir <dir> | --contact-sheet <png>)"));
        return 2;
    }
    QList<Entry> pictures;
    if (!readManifest(manifest, &pictures)) {
        return 1;
    }
    // The sheet wins when both it and an SVG folder are given; nothing is rendered then.
    if (!sheet.isEmpty()) {
        return contactSheet(pictures, outDir, sheet);
    }
    return render(pictures, svgDir, outDir);
}
