#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Ends the event loop cleanly, in every state of the program, when the desktop session ends
// or the user asks from a terminal: SIGTERM, SIGHUP and SIGINT. The handler only writes a
// byte to a pipe; the loop reads it on the main thread, after any cycle under way.
class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

    // Runs on the main thread, before the loop ends, so the program can mark its own end.
    void OnSignal(std::function<void()> ending) { ending_ = std::move(ending); }

private:
    QSocketNotifier* notifier_ = nullptr;
    std::function<void()> ending_;
};
