// The two queue steps shared by the core's trigger queue and every feature's delivery queue: a
// bounded append whose overflow empties the queue, and a blocking take of the oldest item.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace lm {

// Appends `item` (moved in when it is an rvalue), unless the queue already holds `limit` items
// (0: no limit): then every queued item is destroyed and `item` is dropped as well. Returns how
// many items were lost: 0 when `item` was stored, else the queued ones and `item`. Call with the
// queue's mutex held; nothing is allocated here but the queue's own growth.
template <typename T, typename Item>
size_t appendOrOverflow(std::deque<T>& queue, int32_t limit, Item&& item) {
    if (limit != 0 && static_cast<int64_t>(limit) <= static_cast<int64_t>(queue.size())) {
        const size_t lost = queue.size() + 1;
        queue.clear();
        return lost;
    }
    queue.push_back(std::forward<Item>(item));
    return 0;
}

// Waits on `cv` until the queue holds an item, then removes the oldest and returns it. `lock`
// holds the queue's mutex and still holds it on return.
template <typename T>
T takeFront(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::deque<T>& queue) {
    cv.wait(lock, [&queue] { return !queue.empty(); });
    T front = std::move(queue.front());
    queue.pop_front();
    return front;
}

}  // namespace lm
