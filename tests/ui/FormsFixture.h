/*
 * Gives the UI tests a real Program over a temporary directory, with a fake echo facility and
 * resolver, and ways to look into it. Forms builds the program and opens its dialogs,
 * PreferencesControls reaches into the Preferences dialog, and MenuOf takes a snapshot to compare
 * with the expected states at the end. Settings meant for start-up have to be written in the
 * prepare callback, since the program is built right after it.
 */
#pragma once

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>

#include "config/ConfigStore.h"
#include "config/FirstRun.h"
#include "config/StoreScope.h"
#include "fakes/FakeEchoFacility.h"
#include "fakes/FakeResolver.h"
#include "ui/Program.h"
#include "ui/forms/ErrorBox.h"
#include "ui/forms/Unit1.h"
#include "ui/forms/Unit2.h"
#include "ui/forms/Unit3.h"

namespace lunvestra::test {

// The Preferences dialog's controls, found by the names they carry.
struct PreferencesControls {
    explicit PreferencesControls(QDialog& d) : dialog(&d) {}

    template <class W>
    W* Named(const char* name) const
    {
        // Searches by type and object name, so a control that is renamed or changes class counts
        // as absent. qFatal then aborts the test run, so the pointers below are never null.
        W* control = dialog->findChild<W*>(QLatin1String(name));
        if (!control) {
            qFatal("the Preferences dialog has no %s", name);
        }
        return control;
    }

    // Has to stay ahead of the controls: their initialisers run in declaration order and call
    // Named, which reads this pointer.
    QDialog* dialog;
    QLabel* Label7 = Named<QLabel>("Label7");
    QRadioButton* RadioButton1 = Named<QRadioButton>("RadioButton1");
    QRadioButton* RadioButton2 = Named<QRadioButton>("RadioButton2");
    QLabel* Label1 = Named<QLabel>("Label1");
    QLineEdit* Edit1 = Named<QLineEdit>("Edit1");
    QLabel* Label5 = Named<QLabel>("Label5");
    QLabel* Label6 = Named<QLabel>("Label6");
    QScrollBar* ScrollBar1 = Named<QScrollBar>("ScrollBar1");
    QLabel* Label2 = Named<QLabel>("Label2");
    QLineEdit* Edit2 = Named<QLineEdit>("Edit2");
    QLabel* Label3 = Named<QLabel>("Label3");
    QLineEdit* Edit3 = Named<QLineEdit>("Edit3");
    QLabel* Label4 = Named<QLabel>("Label4");
    QLineEdit* Edit4 = Named<QLineEdit>("Edit4");
    QCheckBox* CheckBox1 = Named<QCheckBox>("CheckBox1");
    QCheckBox* CheckBox2 = Named<QCheckBox>("CheckBox2");
    QPushButton* Button1 = Named<QPushButton>("Button1");
    QPushButton* Button2 = Named<QPushButton>("Button2");
};

// The program's three forms over a temporary application directory and a fake echo facility;
// error boxes are collected instead of shown.
class Forms {
public:
    // `prepare` runs on the application directory before the forms exist.
    explicit Forms(const std::function<void(Forms&)>& prepare = {})
    {
        // File names are appended directly, so the path needs its closing slash.
        appDir = dir.path().toStdString() + "/";
        // Otherwise closing the last visible window in a test could quit the application and end
        // an event loop that is still needed.
        QApplication::setQuitOnLastWindowClosed(false);
        ErrorBox::SetHook([this](const QString& text) { errors << text; });
        if (prepare) {
            // The program is still null here, so prepare can write files and set up the fakes but
            // must not call form1, form2 or form3.
            prepare(*this);
        }
        program = std::make_unique<Program>(appDir, echo, resolver);
    }
    ~Forms()
    {
        // The program goes while the hook is still set, so an error reported during its teardown
        // lands in errors and not in a box.
        program.reset();
        ErrorBox::SetHook({});
    }

    TForm1& form1() { return program->Form1(); }
    TForm2& form2() { return program->Form2(); }
    PreferencesControls preferences() { return PreferencesControls(form2()); }
    TForm3& form3() { return program->Form3(); }

    // The first-run file, then the given entries over it.
    void WriteFirstRun()
    {
        ConfigStore store;
        EnsureConfigFile(store, appDir);
    }
    void Write(const std::string& section, const std::string& key, const std::string& value)
    {
        ConfigStore store;
        StoreScope scope(store, appDir + "lunvestra.ini");
        store.WriteString(section, key, value);
    }
    std::string Read(const std::string& section, const std::string& key)
    {
        ConfigStore store;
        StoreScope scope(store, appDir + "lunvestra.ini");
        return store.ReadString(section, key, "<missing>");
    }

    // Triggers `action`, whose handler shows a modal dialog, and runs `inside` while the dialog
    // is up. Whatever `inside` leaves open is closed afterwards so no test can hang.
    void WhileModal(QAction* action, const std::function<void(QDialog&)>& inside)
    {
        bool ran = false;
        // Zero delay queues this for the next turn of the event loop, so it runs after the trigger
        // below has put the dialog up.
        QTimer::singleShot(0, [&] {
            ran = true;
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                // Only recorded, with inside skipped, so the caller has to check the flag.
                modalMissing = true;
                return;
            }
            inside(*dialog);
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
        action->trigger();
        // The dialogs come up without a loop of their own: the trigger has returned already.
        if (!QTest::qWaitFor([&] { return ran; })) {
            modalMissing = true;
        }
    }

    QTemporaryDir dir;
    std::string appDir;
    FakeEchoFacility echo;
    FakeResolver resolver;
    QStringList errors;
    bool modalMissing = false;
    // Declared last, so that it is also destroyed ahead of the fakes and the directory it was
    // built on.
    std::unique_ptr<Program> program;
};

// Every enabled flag of the menu and the timer.
struct MenuState {
    // MenuOf and the states below fill these by position, and toString prints them in this order;
    // two swapped flags would still compile.
    bool application, start, stop, refresh, exit, settings, preferences, about, timer;
    friend bool operator==(const MenuState&, const MenuState&) = default;
};

inline MenuState MenuOf(TForm1& f)
{
    return {f.Application1->menuAction()->isEnabled(),
            f.Start1->isEnabled(),
            f.Stop1->isEnabled(),
            f.Refresh1->isEnabled(),
            f.Exit1->isEnabled(),
            f.Settings1->menuAction()->isEnabled(),
            f.Preferences1->isEnabled(),
            f.About1->isEnabled(),
            f.Timer1.Enabled()};
}

inline const MenuState Idle{true, true, false, false, true, true, true, true, false};
inline const MenuState MonitoringBeforeFirstCycle{true,  false, true, false, false,
                                                  false, true,  true, true};
// Differs from the state before it only in refresh, which is now on.
inline const MenuState MonitoringAfterFirstCycle{true,  false, true, true, false,
                                                 false, true,  true, true};
// Against Idle only application and settings change: the two menus are off, while the items keep
// their own flags, so start still reads true.
inline const MenuState DialogOpenFromIdle{false, true, false, false, true,
                                          false, true, true,  false};

// QCOMPARE finds this by argument-dependent lookup, so it has to share MenuState's namespace.
// QtTest frees the result with delete[], which matches the allocation in qstrdup.
inline char* toString(const lunvestra::test::MenuState& s)
{
    return qstrdup(QStringLiteral("application %1 start %2 stop %3 refresh %4 exit %5 settings %6 "
                                  "preferences %7 about %8 timer %9")
                       .arg(s.application)
                       .arg(s.start)
                       .arg(s.stop)
                       .arg(s.refresh)
                       .arg(s.exit)
                       .arg(s.settings)
                       .arg(s.preferences)
                       .arg(s.about)
                       .arg(s.timer)
                       .toLatin1()
                       .constData());
}

}  // namespace lunvestra::test
