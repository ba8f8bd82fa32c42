// Captions and other configured texts are shown as written wherever the window shows them:
// never read as markup, never a file opened for them.
#include <QtTest>

#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QToolTip>
#include <QWindow>

#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>

#include "FormsFixture.h"
#include "ui/common/PlainText.h"
#include "ui/desktop/TrayLamp.h"
#include "ui/forms/KrLed.h"
#include "ui/history/HistoryWindow.h"

using namespace lunvestra;
using namespace lunvestra::test;

namespace {

// What a QLabel in Qt's automatic text format shows for `text`, as plain text.
QString Displayed(const QString& text)
{
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// The label Qt shows a tooltip in, while one is up.
QLabel* TipLabel()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == QLatin1String("qtooltip_label")) {
            return qobject_cast<QLabel*>(widget);
        }
    }
    return nullptr;
}

// Resident memory in KiB.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// Counts the opens of one file from the moment it is made.
class OpenWatch {
public:
    explicit OpenWatch(const QString& path)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(inotify_add_watch(fd_, path.toLocal8Bit().constData(), IN_OPEN))
    {
    }
    ~OpenWatch() { close(fd_); }
    bool Armed() const { return fd_ >= 0 && watch_ >= 0; }
    int Opens() const
    {
        alignas(inotify_event) char buffer[4096];
        int opens = 0;
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                opens += (event->mask & IN_OPEN) != 0;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return opens;
    }

private:
    int fd_;
    int watch_;
};

// Forms whose set 1 has `caption`, shown, with row 1's tooltip up as hovering raises it.
QString HoverRowOne(Forms& f)
{
    TForm1& form = f.form1();
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        return QStringLiteral("<window not exposed>");
    }
    KrLed* row = form.Led(1);
    QHelpEvent help(QEvent::ToolTip, QPoint(20, 7), row->mapToGlobal(QPoint(20, 7)));
    QApplication::sendEvent(row, &help);
    QApplication::processEvents();
    QLabel* label = TipLabel();
    const QString shown = label ? Displayed(label->text()) : QStringLiteral("<no tooltip>");
    QToolTip::hideText();
    return shown;
}

std::function<void(Forms&)> CaptionOne(const QString& caption)
{
    return [caption](Forms& f) {
        f.WriteFirstRun();
        f.Write("Set1", "Caption", caption.toStdString());
    };
}

// Hovers set 1 with a caption naming a real image: the caption, what the tooltip shows and how
// often the image was opened meanwhile (-1 when the image could not be watched).
struct ImageHover {
    QString caption;
    QString shown;
    int opens = -1;
};

ImageHover HoverImageCaption()
{
    ImageHover hover;
    QTemporaryDir images;
    const QString image = images.filePath(QStringLiteral("dot.png"));
    QImage dot(4, 4, QImage::Format_RGB32);
    dot.fill(Qt::red);
    if (!dot.save(image)) {
        return hover;
    }
    OpenWatch watch(image);
    if (!watch.Armed()) {
        return hover;
    }
    hover.caption = QStringLiteral("<img src=\"%1\">").arg(image);
    Forms f(CaptionOne(hover.caption));
    hover.shown = HoverRowOne(f);
    hover.opens = watch.Opens();
    return hover;
}

}  // namespace

class PlainTextTest : public QObject {
    Q_OBJECT

private slots:
    void rowTooltipsShowCaptionsAsWritten_data();
    void rowTooltipsShowCaptionsAsWritten();
    void anImageInACaptionIsNeverOpened();
    void aDeviceInACaptionCostsNoMemory();
    void trayTooltipShowsTheSummaryAsWritten();
    void historyTitleAndFiguresAreLiteral();
    void errorBoxesShowTheirMessageAsWritten();
};

void PlainTextTest::rowTooltipsShowCaptionsAsWritten_data()
{
    QTest::addColumn<QString>("caption");
    QTest::newRow("bold tags") << "<b>x</b>";
    QTest::newRow("a known tag") << "<qt>router";
    QTest::newRow("an entity Qt takes for markup") << "a &lt;b&gt; c";
    QTest::newRow("a table") << "<table><tr><td>1</td></tr></table>";
    QTest::newRow("an ampersand") << "R&D <lab>";
    QTest::newRow("plain") << "Gateway";
}

void PlainTextTest::rowTooltipsShowCaptionsAsWritten()
{
    QFETCH(QString, caption);
    Forms f(CaptionOne(caption));
    QCOMPARE(HoverRowOne(f), "1: " + caption);
}

void PlainTextTest::anImageInACaptionIsNeverOpened()
{
    const ImageHover hover = HoverImageCaption();
    QCOMPARE(hover.opens, 0);
    QCOMPARE(hover.shown, "1: " + hover.caption);
}

void PlainTextTest::aDeviceInACaptionCostsNoMemory()
{
    // Read as markup, this caption made the tooltip read /dev/zero for an image until memory ran
    // out, on the main thread: it is hovered only once a harmless image is seen to stay shut.
    QVERIFY2(HoverImageCaption().opens == 0,
             "a caption's image is opened, and /dev/zero would be read without end");

    const QString caption = QStringLiteral("<img src=\"/dev/zero\">");
    Forms f(CaptionOne(caption));
    const long before = ResidentKiB();
    QVERIFY(before > 0);
    QCOMPARE(HoverRowOne(f), "1: " + caption);
    const long grown = ResidentKiB() - before;
    qInfo("resident memory grew by %ld KiB over the tooltip", grown);
    QVERIFY2(grown < 64 * 1024, qPrintable(QString::number(grown)));
}

void PlainTextTest::trayTooltipShowsTheSummaryAsWritten()
{
    Forms f;
    TrayLamp& lamp = f.form1().Tray();
    for (const QString& tip :
         {QStringLiteral("<b>x</b> 1 up\n2: <i>y</i>"),
          QStringLiteral("Lunvestra: 1 up, 1 down\n2: <b>x</b> (127.0.0.2)")}) {
        lamp.Show(QColor(255, 0, 0), tip);
        QCOMPARE(Displayed(lamp.ToolTip()), tip);
    }
}

void PlainTextTest::historyTitleAndFiguresAreLiteral()
{
    Forms f(CaptionOne(QStringLiteral("a[*]b <b>c</b>")));
    TForm1& form = f.form1();
    HistoryWindow* history = form.OpenHistory(1);
    QVERIFY(QTest::qWaitForWindowExposed(history));
    QCOMPARE(history->windowHandle()->title(), QStringLiteral("History - 1: a[*]b <b>c</b>"));
    QCOMPARE(history->Figures()->textFormat(), Qt::PlainText);
    history->close();
}

void PlainTextTest::errorBoxesShowTheirMessageAsWritten()
{
    ErrorBox::SetHook({});
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            format = box->textFormat();
            text = box->text();
            box->accept();
        }
    });
    ErrorBox::Show(QStringLiteral("'<img src=\"/dev/zero\">' is not a valid integer value"));
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(text, QStringLiteral("'<img src=\"/dev/zero\">' is not a valid integer value."));
}

QTEST_MAIN(PlainTextTest)
#include "PlainTextTest.moc"
