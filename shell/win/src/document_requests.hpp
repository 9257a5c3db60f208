#pragma once

// Which navigation a document request belongs to. The engine may send a top-level navigation's
// GET while NavigationStarting is still being answered, or after the host cancelled it (IDL:
// "For performance reasons, `GET` HTTP requests may happen, while the host is responding."), and
// the request itself does not say whether the top frame or a frame asked. For an address that the
// top-level rule and the frame rule judge alike the answer is plain; for one they judge
// differently (a foreign site: refused at the top, allowed in a frame) only the navigation's own
// decision can tell, so the request is matched by address with the decisions of NavigationStarting
// and FrameNavigationStarting, and held, through the engine's deferral, until one comes.
//
// Nothing here waits: held requests are answered from the events that decide them or from a
// timer. Everything kept is bounded in count, bytes and time, whatever a page does.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "shell/shell.hpp"
#include "url/url.hpp"

namespace shell::win {

class DocumentRequests {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { send, refuse, held };
    // How a held request ends: `send` or `refuse`.
    using Answer = std::function<void(Verdict)>;

    // How long a request waits for its navigation's decision, and how long a decision is kept
    // for a request that comes after it.
    static constexpr std::chrono::milliseconds decision_window{5'000};
    // Held requests, and kept decisions, at most at a time; their addresses' bytes, at most.
    static constexpr std::size_t max_entries = 32;
    static constexpr std::size_t max_address_bytes = 256 * 1024;

    // `top`: the top-level navigation rule; `frame`: the rule of frames and of every other
    // request. nullptr allows everything.
    DocumentRequests(NavigationPolicy top, NavigationPolicy frame, EngineAbilities engine);
    DocumentRequests(const DocumentRequests&) = delete;
    DocumentRequests& operator=(const DocumentRequests&) = delete;
    // What is still held is refused: the engine it came from is being let go.
    ~DocumentRequests();

    // A document request (top-level or frame) for `address`: to be sent, refused, or held (the
    // caller then takes the engine's deferral and hands it over with hold()).
    Verdict arrived(const url::Url& address, Clock::time_point now);
    // Holds the request arrived() said to hold, until its navigation decides or the window
    // passes; `answer` then says how it ends.
    void hold(const url::Url& address, Clock::time_point now, Answer answer);
    // A top-level or frame navigation to `address` was allowed or refused.
    void decided(const url::Url& address, bool allowed, Clock::time_point now);
    // Refuses what has waited past the window.
    void expire(Clock::time_point now);
    // When a timer should call expire(), if something is held and no timer is armed yet: at most
    // one is wanted at a time, however many requests a page makes.
    std::optional<Clock::time_point> arm();

    std::size_t held() const { return held_.size(); }
    std::size_t decisions() const { return decisions_.size(); }

  private:
    struct Held {
        std::string address;
        Clock::time_point deadline;
        Answer answer;
    };
    struct Decision {
        std::string address;
        bool allowed;
        Clock::time_point until;
    };

    bool allows(NavigationPolicy rule, const url::Url& address) const;
    void forget_old_decisions(Clock::time_point now);
    void keep_decision(std::string address, bool allowed, Clock::time_point now);
    // Answers outside of any change to this object's state, which an answer may reach again.
    static void answer_all(std::deque<Held> answered, Verdict verdict);

    NavigationPolicy top_;
    NavigationPolicy frame_;
    EngineAbilities engine_;
    std::deque<Held> held_;           // in arrival order, hence deadline order
    std::deque<Decision> decisions_;  // oldest first
    std::size_t held_bytes_ = 0;
    std::size_t decision_bytes_ = 0;
    bool timer_armed_ = false;
};

}  // namespace shell::win
