#pragma once

#include <QObject>

#include <functional>

#include "platform/SignalPipe.h"

class QSocketNotifier;

// Ends the event loop cleanly, in every state of the program, when the desktop session ends
// or the user asks from a terminal: SIGTERM, SIGHUP and SIGINT. The handler only writes a
// byte to a pipe; the loop reads it on the main thread, after any cycle under way.
class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    explicit QuitOnSignal(lunvestra::SignalPipe& pipe, QObject* parent = nullptr);
    ~QuitOnSignal() override;

    // Runs on the main thread, before the loop ends, so the program can mark its own end.
    void OnSignal(std::function<void()> ending) { ending_ = std::move(ending); }

    // A signal that came while a box of its own ran before the main loop (the first-run
    // file's error, say) ended only that box's loop: the main loop must then not start.
    bool Asked() const { return asked_; }

private:
    lunvestra::SignalPipe& pipe_;
    QSocketNotifier* notifier_ = nullptr;
    std::function<void()> ending_;
    bool asked_ = false;
};
