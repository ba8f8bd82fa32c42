#pragma once

#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

#include "monitor/ReadThread.h"
#include "monitor/StoredHistory.h"

// The History windows' reads of the store, on one thread of their own, answered in the event
// loop: a window asks for a range, and the answer comes back to the GUI thread as a value. A newer
// request of a window takes the place of its older one still waiting; the answer to a window that
// is gone by then is dropped, so closing a window while its read runs is safe.
class HistoryReads : public QObject {
    Q_OBJECT

public:
    explicit HistoryReads(QObject* parent = nullptr);
    // Answers still on their way are dropped; see ReadThread for a read still in flight.
    ~HistoryReads() override;

    // Runs `fetch` on the reader thread, then `answered` with what it brought on this object's
    // thread, unless `asker` is destroyed by then.
    void Ask(QObject* asker, std::function<lunvestra::StoreAnswer()> fetch,
             std::function<void(lunvestra::StoreAnswer)> answered);

    const lunvestra::ReadThread& Thread() const { return thread_; }

    struct Post;
    struct Reply;

private:
    std::shared_ptr<Post> post_;
    QSet<QObject*> askers_;
    lunvestra::ReadThread thread_;
};
