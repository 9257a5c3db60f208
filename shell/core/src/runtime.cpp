#include "internal.hpp"

namespace shell::detail {

Runtime::Runtime(std::size_t worker_count) {
    workers_.reserve(worker_count);
    for (std::size_t i = 0; i < worker_count; ++i) {
        workers_.emplace_back([state = state_] { work(state); });
    }
}

Runtime::~Runtime() {
    stop();
}

void Runtime::spawn(std::move_only_function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped)
            return;
        state_->queue.push_back(std::move(task));
    }
    state_->ready.notify_one();
}

void Runtime::stop() {
    std::deque<std::move_only_function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        dropped.swap(state_->queue);
    }
    state_->ready.notify_all();
    for (auto& worker : workers_) {
        if (!worker.joinable())
            continue;
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();  // a worker cannot wait for itself; it ends after this task
        } else {
            worker.join();
        }
    }
    // Queued tasks (and whatever they hold) are released here, outside the lock.
}

void Runtime::work(const std::shared_ptr<State>& state) {
    for (;;) {
        std::move_only_function<void()> task;
        {
            std::unique_lock lock(state->mutex);
            state->ready.wait(lock, [&] { return state->stopped || !state->queue.empty(); });
            if (state->stopped)
                return;
            task = std::move(state->queue.front());
            state->queue.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task's failure stays with the task; the worker carries on.
        }
    }
}

}  // namespace shell::detail
