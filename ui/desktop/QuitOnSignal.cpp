#include "ui/desktop/QuitOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

QuitOnSignal::QuitOnSignal(QObject* parent) : QuitOnSignal(lunvestra::SystemSignalPipe(), parent) {}

QuitOnSignal::QuitOnSignal(lunvestra::SignalPipe& pipe, QObject* parent)
    : QObject(parent), pipe_(pipe)
{
    const int readEnd = pipe_.Catch();
    if (readEnd < 0) {
        return;
    }
    notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        pipe_.Drain();
        asked_ = true;
        if (ending_) {
            ending_();
        }
        // exit(), not quit(): quit asks every window to close first, and the main window
        // keeps itself open while monitoring.
        QCoreApplication::exit(0);
    });
}

QuitOnSignal::~QuitOnSignal()
{
    pipe_.Release();
}
