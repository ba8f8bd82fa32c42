#include "ui/history/HistoryReads.h"

#include <QPointer>

#include <mutex>
#include <utility>

// Where the reader thread hands its answers: this object while it lives. A read left running past
// it (a disk that hangs at exit) finds nobody and hands nothing.
struct HistoryReads::Reply {
    QPointer<QObject> asker;
    std::function<void(lunvestra::StoreAnswer)> answered;
};

struct HistoryReads::Post {
    std::mutex mutex;
    HistoryReads* to = nullptr;
};

HistoryReads::HistoryReads(QObject* parent) : QObject(parent), post_(std::make_shared<Post>())
{
    post_->to = this;
}

HistoryReads::~HistoryReads()
{
    std::lock_guard<std::mutex> lock(post_->mutex);
    post_->to = nullptr;
}

void HistoryReads::Ask(QObject* asker, std::function<lunvestra::StoreAnswer()> fetch,
                       std::function<void(lunvestra::StoreAnswer)> answered)
{
    const auto id = reinterpret_cast<lunvestra::ReadThread::Asker>(asker);
    if (!askers_.contains(asker)) {
        askers_.insert(asker);
        // A window closed before its read began costs no read.
        connect(asker, &QObject::destroyed, this, [this, asker, id] {
            askers_.remove(asker);
            thread_.Forget(id);
        });
    }
    // Made here and only carried by the reader thread: the pointer is looked at on this thread.
    auto reply = std::make_shared<Reply>(Reply{asker, std::move(answered)});
    thread_.Ask(id, [post = post_, fetch = std::move(fetch), reply = std::move(reply)]() mutable {
        lunvestra::StoreAnswer answer = fetch();
        std::lock_guard<std::mutex> lock(post->mutex);
        if (post->to == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            post->to,
            [reply = std::move(reply), answer = std::move(answer)]() mutable {
                if (reply->asker) {
                    reply->answered(std::move(answer));
                }
            },
            Qt::QueuedConnection);
    });
}
