#include "picture_pool.h"

#include "index_file.h"
#include "index_seams.h"
#include "mount.h"

namespace {

// Enough to keep every worker fed while the walk reads the next photos.
constexpr size_t kQueueLimitPerWorker = 8;

}  // namespace

PicturePool::PicturePool(VXMount* mt, unsigned workers) : mt_(mt), workers_(workers ? workers : 1) {}

PicturePool::~PicturePool() {
    finish();
    {
        std::lock_guard<std::mutex> l(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
}

void PicturePool::add(PictureJob job) {
    std::unique_lock<std::mutex> l(mutex_);
    // Workers start with the first photo: most walks have none.
    if (threads_.size() < workers_) threads_.emplace_back([this] { work(); });
    changed_.wait(l, [&] { return queue_.size() < kQueueLimitPerWorker * workers_; });
    queue_.push_back(std::move(job));
    changed_.notify_all();
}

void PicturePool::finish() {
    std::unique_lock<std::mutex> l(mutex_);
    changed_.wait(l, [&] { return queue_.empty() && busy_ == 0; });
}

void PicturePool::work() {
    std::unique_lock<std::mutex> l(mutex_);
    for (;;) {
        changed_.wait(l, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        PictureJob job = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        changed_.notify_all();
        l.unlock();
        // A volume going away makes no more pictures: its rows stay without.
        bool made = false;
        if (!mt_->shutdown) {
            IndexSeams seams = indexSeams();
            made = job.video ? seams.videoThumbnails(job.source, job.info, job.thumb, job.large)
                             : seams.photoThumbnails(job.source, job.imageSize, job.thumb, job.large);
        }
        finishPictures(mt_, job, made);
        l.lock();
        --busy_;
        changed_.notify_all();
    }
}
