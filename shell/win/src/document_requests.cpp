#include "document_requests.hpp"

#include <algorithm>
#include <utility>

namespace shell::win {
namespace {

// Requests never carry the fragment; navigations do.
std::string request_address(const url::Url& address) {
    std::string_view href = address.href();
    if (const auto fragment = address.fragment())
        href.remove_suffix(fragment->size() + 1);
    return std::string(href);
}

}  // namespace

DocumentRequests::DocumentRequests(NavigationPolicy top, NavigationPolicy frame,
                                   EngineAbilities engine)
    : top_(top), frame_(frame), engine_(engine) {}

DocumentRequests::~DocumentRequests() {
    answer_all(std::exchange(held_, {}), Verdict::refuse);
}

bool DocumentRequests::allows(NavigationPolicy rule, const url::Url& address) const {
    return !rule || rule(address, engine_) == NavigationDecision::allow;
}

DocumentRequests::Verdict DocumentRequests::arrived(const url::Url& address,
                                                    Clock::time_point now) {
    const bool top = allows(top_, address);
    const bool frame = allows(frame_, address);
    if (top == frame)
        return top ? Verdict::send : Verdict::refuse;
    forget_old_decisions(now);
    const std::string key = request_address(address);
    // A refusal wins over an allowance kept for the same address: the request may be either
    // navigation's, and only refusing it is sure to send nothing that was refused.
    const auto kept = [&](bool allowed) {
        return std::find_if(decisions_.begin(), decisions_.end(), [&](const Decision& decision) {
            return decision.allowed == allowed && decision.address == key;
        });
    };
    if (kept(false) != decisions_.end())
        return Verdict::refuse;
    if (const auto allowance = kept(true); allowance != decisions_.end()) {
        // One allowed navigation sends one document.
        decision_bytes_ -= allowance->address.size();
        decisions_.erase(allowance);
        return Verdict::send;
    }
    // Past the bounds, what would be held is refused at once, for the reason given in expire().
    if (held_.size() >= max_entries || held_bytes_ + key.size() > max_address_bytes)
        return Verdict::refuse;
    return Verdict::held;
}

void DocumentRequests::hold(const url::Url& address, Clock::time_point now, Answer answer) {
    std::string key = request_address(address);
    held_bytes_ += key.size();
    held_.push_back({std::move(key), now + decision_window, std::move(answer)});
}

void DocumentRequests::decided(const url::Url& address, bool allowed, Clock::time_point now) {
    if (allows(top_, address) == allows(frame_, address))
        return;  // its requests are answered by the rules alone
    forget_old_decisions(now);
    std::string key = request_address(address);
    std::deque<Held> answered;
    if (allowed) {
        const auto waiting = std::find_if(held_.begin(), held_.end(),
                                          [&](const Held& held) { return held.address == key; });
        if (waiting == held_.end()) {
            keep_decision(std::move(key), true, now);
            return;
        }
        answered.push_back(std::move(*waiting));
        held_.erase(waiting);
    } else {
        for (auto it = held_.begin(); it != held_.end();) {
            if (it->address != key) {
                ++it;
                continue;
            }
            answered.push_back(std::move(*it));
            it = held_.erase(it);
        }
        keep_decision(std::move(key), false, now);
    }
    for (const Held& held : answered)
        held_bytes_ -= held.address.size();
    answer_all(std::move(answered), allowed ? Verdict::send : Verdict::refuse);
}

void DocumentRequests::expire(Clock::time_point now) {
    timer_armed_ = false;
    forget_old_decisions(now);
    std::deque<Held> due;
    while (!held_.empty() && held_.front().deadline <= now) {
        held_bytes_ -= held_.front().address.size();
        due.push_back(std::move(held_.front()));
        held_.pop_front();
    }
    // No navigation claimed these in time. One of the two rules refuses each of their addresses,
    // so refusing is the answer that never sends what a navigation's rule refused: a top-level
    // navigation's GET with the profile's cookies, which is what holding them is for. What it
    // costs is a frame (or top-level page) whose own navigation event came later than the window:
    // it gets the engine's error instead of its document, and the page may load it again.
    answer_all(std::move(due), Verdict::refuse);
}

std::optional<DocumentRequests::Clock::time_point> DocumentRequests::arm() {
    if (timer_armed_ || held_.empty())
        return std::nullopt;
    timer_armed_ = true;
    return held_.front().deadline;
}

void DocumentRequests::forget_old_decisions(Clock::time_point now) {
    std::erase_if(decisions_, [&](const Decision& decision) {
        if (decision.until > now)
            return false;
        decision_bytes_ -= decision.address.size();
        return true;
    });
}

void DocumentRequests::keep_decision(std::string address, bool allowed, Clock::time_point now) {
    // A decision dropped here leaves its late request to wait and then be refused (see expire):
    // a page that floods navigations loses its own frames, never the guard.
    if (address.size() > max_address_bytes)
        return;
    while (!decisions_.empty() && (decisions_.size() >= max_entries ||
                                   decision_bytes_ + address.size() > max_address_bytes)) {
        decision_bytes_ -= decisions_.front().address.size();
        decisions_.pop_front();
    }
    decision_bytes_ += address.size();
    decisions_.push_back({std::move(address), allowed, now + decision_window});
}

void DocumentRequests::answer_all(std::deque<Held> answered, Verdict verdict) {
    for (Held& held : answered) {
        if (auto answer = std::exchange(held.answer, nullptr))
            answer(verdict);
    }
}

}  // namespace shell::win
