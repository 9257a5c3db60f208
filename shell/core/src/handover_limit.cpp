/*
 * Implements the hand-over rate limit and the report of dropped hand-overs. admit() keeps a deque
 * of recently admitted times. dropped() and due() form a one-timer state machine that the caller
 * drives once every `quiet`.
 */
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

bool DropReport::dropped() {
    ++count_;
    if (pending_)
        return false;
    pending_ = true;
    count_when_due_ = count_;
    return true;
}

std::optional<std::string> DropReport::due() {
    if (!pending_)
        return std::nullopt;
    ++quiets_;
    // A burst that is still growing holds the line back until a due() finds no new drop. The
    // exception is the twelfth consecutive due(), which prints regardless.
    if (count_ != count_when_due_ && quiets_ < longest_in_quiets) {
        count_when_due_ = count_;
        return std::string();  // still coming: wait for a quiet moment
    }
    std::string line =
        "shell: " + std::to_string(count_) + " system browser hand-over(s) dropped (too frequent)";
    count_ = 0;
    count_when_due_ = 0;
    quiets_ = 0;
    pending_ = false;
    return line;
}

}  // namespace shell::detail
