/*
 * Checks how ErrorBox words a message and how its guard treats exceptions. A table pairs raw
 * messages with the text expected from Text, and a second test collects through a hook what Guard
 * reports, so no box needs answering.
 */
#include <QtTest>

#include <stdexcept>

#include "platform/IoError.h"
#include "ui/forms/ErrorBox.h"

class ErrorBoxTest : public QObject {
    Q_OBJECT

private slots:
    void textAddsAFullStopAboveTheDot_data();
    void textAddsAFullStopAboveTheDot();
    void guardShowsAnEscapingErrorAndGoesOn();
};

void ErrorBoxTest::textAddsAFullStopAboveTheDot_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");

    // A stop is added when the last character's code is above that of the dot, 46: the final d of
    // this row is 100, so it gets one.
    QTest::newRow("letter") << "File not found"
                            << "File not found.";
    QTest::newRow("digit") << "I/O error 5"
                           << "I/O error 5.";
    QTest::newRow("quote") << "'' is not a valid integer value"
                           << "'' is not a valid integer value.";
    // The slash is 47, the first code above the dot, and the hyphen row below is 45, so the two
    // rows pin the boundary from both sides.
    QTest::newRow("slash, just above the dot") << "Unable to write to /"
                                               << "Unable to write to /.";
    QTest::newRow("dot") << "Done."
                         << "Done.";
    QTest::newRow("exclamation mark") << "INI file does not exist !!"
                                      << "INI file does not exist !!";
    QTest::newRow("blank") << "trailing "
                           << "trailing ";
    QTest::newRow("hyphen, just below the dot") << "dash-"
                                                << "dash-";
    QTest::newRow("comma") << "list,"
                           << "list,";
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("Gerät") << QString::fromUtf8("Gerät.");
    QTest::newRow("empty") << ""
                           << "";
}

void ErrorBoxTest::textAddsAFullStopAboveTheDot()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(ErrorBox::Text(message), text);
}

void ErrorBoxTest::guardShowsAnEscapingErrorAndGoesOn()
{
    QStringList shown;
    ErrorBox::SetHook([&](const QString& text) { shown << text; });

    bool after = false;
    QVERIFY(!ErrorBox::Guard([&] {
        throw lunvestra::IoError(ENOENT);
        // Not reached: the throw leaves the lambda first, and Guard does not resume it.
        after = true;
    }));
    QVERIFY(!after);
    QVERIFY(
        !ErrorBox::Guard([] { throw std::runtime_error("Unable to write to /x/lunvestra.ini"); }));
    bool ran = false;
    QVERIFY(ErrorBox::Guard([&] { ran = true; }));
    QVERIFY(ran);

    // Two entries for three guarded calls: the one that returned normally reports nothing.
    QCOMPARE(shown, QStringList({"File not found.", "Unable to write to /x/lunvestra.ini."}));
    ErrorBox::SetHook({});
}

QTEST_MAIN(ErrorBoxTest)
#include "ErrorBoxTest.moc"
