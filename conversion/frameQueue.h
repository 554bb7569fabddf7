// A small bounded queue between the decoding thread and the encoder: the
// decoder waits when it is full, so memory does not grow with the clip.
// The producer ends it with finish() or fail(); the consumer can give up
// with close(), which wakes a waiting producer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>

template <typename T>
class FrameQueue {
public:
    explicit FrameQueue(size_t capacity) : capacity_(capacity) {}

    // False when the consumer has closed the queue.
    bool push(T item)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        spaceFree_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) {
            return false;
        }
        items_.push_back(std::move(item));
        itemReady_.notify_one();
        return true;
    }

    // The next item; false once the producer has finished and all items are
    // taken. Rethrows the producer's failure in its place in the order.
    bool pop(T& item)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        itemReady_.wait(lock, [&] { return !items_.empty() || finished_; });
        if (items_.empty()) {
            if (failure_) {
                std::rethrow_exception(failure_);
            }
            return false;
        }
        item = std::move(items_.front());
        items_.pop_front();
        spaceFree_.notify_one();
        return true;
    }

    void finish()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        itemReady_.notify_all();
    }

    void fail(std::exception_ptr failure)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::move(failure);
        finished_ = true;
        itemReady_.notify_all();
    }

    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        items_.clear();
        spaceFree_.notify_all();
    }

private:
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable spaceFree_;
    std::condition_variable itemReady_;
    std::deque<T> items_;
    std::exception_ptr failure_;
    bool finished_ = false;
    bool closed_ = false;
};
