#include "handover_limit.hpp"

namespace shell::detail {

bool HandoverLimit::admit(Clock::time_point now) {
    while (!admitted_.empty() && now - admitted_.front() >= window)
        admitted_.pop_front();
    if (!admitted_.empty() && now - admitted_.back() < min_interval)
        return false;
    if (admitted_.size() >= per_window)
        return false;
    admitted_.push_back(now);
    return true;
}

}  // namespace shell::detail
