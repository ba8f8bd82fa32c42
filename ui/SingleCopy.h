#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

// One running copy per application directory: a second copy started in the same directory
// would write the same log and configuration. The first copy holds a lock and listens on a
// local socket, both in the user's runtime directory and named after the directory; a later
// copy asks it to show its window and ends. Copies in different directories run side by side.
class SingleCopy : public QObject {
    Q_OBJECT

public:
    explicit SingleCopy(const QString& appDir, QObject* parent = nullptr);
    ~SingleCopy() override;

    // True when this is the first copy: it then answers later copies by calling `show`.
    bool First();
    void OnShowRequest(std::function<void()> show) { show_ = std::move(show); }

    // In a later copy: asks the first one to show its window, says so on standard error and
    // returns the exit status (0 when the first copy answered, 1 when it did not).
    int HandOver();

    QString LockPath() const { return base_ + QStringLiteral(".lock"); }
    QString SocketPath() const { return base_ + QStringLiteral(".socket"); }

private:
    void Answer();

    QString appDir_;
    QString base_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
    std::function<void()> show_;
};
