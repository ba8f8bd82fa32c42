#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace lunvestra {
class FileLock;
}

class QLocalServer;
class QLocalSocket;

// One running copy per application directory: a second copy started in the same directory
// would write the same log and configuration. The first copy holds a lock and listens on a
// local socket, both named after the directory in the user's private directory, the one the
// store keeps its locks in (ChoosePrivateDirectory). A later copy asks the
// first to show its window and ends. Copies in different directories run side by side.
// Where the guard cannot be trusted (a name taken by another account, a directory others can
// write, a peer of another user) the program starts as if it were the first and says why on
// standard error: a neighbour must never keep the monitor from starting.
class SingleCopy : public QObject {
    Q_OBJECT

public:
    explicit SingleCopy(const QString& appDir, QObject* parent = nullptr);
    ~SingleCopy() override;

    // True when this copy is to start: the first one (it then answers later copies by calling
    // `show`) or one whose guard cannot be trusted.
    bool First();
    // `show` gets the later copy's activation token (empty when it had none); `inFront` tells
    // whether the window is in front now, which the answer reports.
    void OnShowRequest(std::function<void(const QString& token)> show,
                       std::function<bool()> inFront = {})
    {
        show_ = std::move(show);
        inFront_ = std::move(inFront);
    }

    // In a later copy: asks the first one to show its window, handing over this copy's
    // activation token (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID), and says on standard
    // error what happened. Returns the exit status (0 when the first copy answered, 1 when it
    // did not), or nothing when the copy that holds the lock cannot be trusted: this one then
    // starts.
    std::optional<int> HandOver();
    // What HandOver() said the first copy did.
    QString Report() const { return report_; }

    // Whether the guard is trusted, and why not when it is not.
    bool Trusted() const { return distrust_.isEmpty(); }
    QString Distrust() const { return distrust_; }
    // Whether this copy holds the claim and listens for later ones.
    bool Guarding() const { return lock_ != nullptr; }

    // The directory the lock and socket live in (empty when none could be trusted).
    QString Directory() const { return dir_; }
    QString LockPath() const { return base_ + QStringLiteral(".lock"); }
    QString SocketPath() const { return base_ + QStringLiteral(".socket"); }

private:
    void Answer();
    void AnswerWhenInFront(QLocalSocket* peer, QDeadlineTimer deadline);
    // Marks the guard untrusted and says why, once; returns true for First().
    bool Distrusted(const QString& why);
    void Release();

    QString appDir_;
    QString dir_;
    QString base_;
    QString distrust_;
    bool saidDistrust_ = false;
    std::unique_ptr<lunvestra::FileLock> lock_;
    QLocalServer* server_ = nullptr;
    std::function<void(const QString&)> show_;
    std::function<bool()> inFront_;
    QString report_;
};
