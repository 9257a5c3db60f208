#include "permissions.hpp"

#include <cstdio>
#include <utility>

#include "application.hpp"
#include "permission_prompt.hpp"
#include "shell/permission_prompt.hpp"
#include "text.hpp"
#include "url/url.hpp"

namespace shell::win {
namespace {

// More open requests than anyone answers in a row only come from a page that keeps asking.
constexpr std::size_t max_pending = 8;

PermissionKind permission_kind(COREWEBVIEW2_PERMISSION_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
            return PermissionKind::camera;
        case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
            return PermissionKind::microphone;
        case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
            return PermissionKind::notifications;
        default:
            return PermissionKind::other;
    }
}

// A state of ours is for this request only: kept in the engine's profile, it would become the
// engine's default for the origin, and the engine might stop asking.
HRESULT set_state(ICoreWebView2PermissionRequestedEventArgs* args,
                  COREWEBVIEW2_PERMISSION_STATE state) {
    if (auto args3 = ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args)
                         .query<ICoreWebView2PermissionRequestedEventArgs3>(
                             IID_ICoreWebView2PermissionRequestedEventArgs3)) {
        args3->put_SavesInProfile(FALSE);
    }
    return args->put_State(state);
}

}  // namespace

WindowPermissions::WindowPermissions(WinBackend& backend, const std::string& permission_host)
    : backend_(backend), self_(std::make_shared<WindowPermissions*>(this)) {
    rule_.permission_host = permission_host;
}

WindowPermissions::~WindowPermissions() {
    self_.reset();
    refuse_all();
}

bool WindowPermissions::may_ask(const std::string& requester, const std::string& top,
                                PermissionKind kind) const {
    // The engine names the asking document, not its frame: a document of another origin than
    // the top one is a frame's.
    const auto origin = sender_origin(requester);
    const bool top_frame = origin && origin == sender_origin(top);
    return decide_permission(rule_, requester, top_frame, kind) == PermissionDecision::ask;
}

HRESULT WindowPermissions::requested(ICoreWebView2PermissionRequestedEventArgs* args,
                                     const std::string& top) {
    CoTaskString uri;
    COREWEBVIEW2_PERMISSION_KIND engine_kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    if (FAILED(args->get_Uri(uri.put())) || FAILED(args->get_PermissionKind(&engine_kind)))
        return set_state(args, COREWEBVIEW2_PERMISSION_STATE_DENY);
    const std::string requester = to_utf8(uri.get());
    const PermissionKind kind = permission_kind(engine_kind);
    if (!may_ask(requester, top, kind))
        return set_state(args, COREWEBVIEW2_PERMISSION_STATE_DENY);
    // Camera and microphone: the engine's own prompt, which names the device.
    if (kind != PermissionKind::notifications)
        return S_OK;
    const auto address = url::parse(requester);
    const std::string origin = address->origin();
    switch (backend_.permission_store().answer(origin, kind)) {
        case RememberedAnswer::allowed:
            return set_state(args, COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        case RememberedAnswer::denied:
            return set_state(args, COREWEBVIEW2_PERMISSION_STATE_DENY);
        case RememberedAnswer::undecided:
            break;
    }
    ComPtr<ICoreWebView2Deferral> deferral;
    if (pending_.size() >= max_pending || FAILED(args->GetDeferral(deferral.put())) || !deferral)
        return set_state(args, COREWEBVIEW2_PERMISSION_STATE_DENY);
    auto held = ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args);
    enqueue({origin, std::string(address->hostname()), kind, [held, deferral](bool allowed) {
                 set_state(held.get(), allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                               : COREWEBVIEW2_PERMISSION_STATE_DENY);
                 deferral->Complete();
             }});
    return S_OK;
}

HRESULT WindowPermissions::screen_capture_starting(
    ICoreWebView2ScreenCaptureStartingEventArgs* args, const std::string& top) {
    ComPtr<ICoreWebView2FrameInfo> frame;
    CoTaskString source;
    if (FAILED(args->get_OriginalSourceFrameInfo(frame.put())) || !frame ||
        FAILED(frame->get_Source(source.put()))) {
        return args->put_Cancel(TRUE);
    }
    const std::string requester = to_utf8(source.get());
    if (!may_ask(requester, top, PermissionKind::screen_capture))
        return args->put_Cancel(TRUE);
    // Asked every time: what is on the screen changes from one sharing to the next.
    ComPtr<ICoreWebView2Deferral> deferral;
    if (pending_.size() >= max_pending || FAILED(args->GetDeferral(deferral.put())) || !deferral)
        return args->put_Cancel(TRUE);
    const auto address = url::parse(requester);
    auto held = ComPtr<ICoreWebView2ScreenCaptureStartingEventArgs>::retain(args);
    // Allowed, the engine goes on to its own picker of screens and windows.
    enqueue({address->origin(), std::string(address->hostname()), PermissionKind::screen_capture,
             [held, deferral](bool allowed) {
                 if (!allowed)
                     held->put_Cancel(TRUE);
                 deferral->Complete();
             }});
    return S_OK;
}

void WindowPermissions::enqueue(Pending pending) {
    pending_.push_back(std::move(pending));
    if (asking_)
        return;
    asking_ = true;
    // Asked from the loop, never inside the engine's event.
    backend_.post_to_main([weak = std::weak_ptr<WindowPermissions*>(self_)] {
        if (auto self = weak.lock())
            (*self)->show_next();
    });
}

void WindowPermissions::show_next() {
    // Requests behind the one just answered may be settled by that answer.
    while (!pending_.empty()) {
        Pending& first = pending_.front();
        const RememberedAnswer remembered =
            PermissionStore::remembers(first.kind)
                ? backend_.permission_store().answer(first.origin, first.kind)
                : RememberedAnswer::undecided;
        if (remembered == RememberedAnswer::undecided)
            break;
        auto settle = std::move(first.settle);
        pending_.pop_front();
        settle(remembered == RememberedAnswer::allowed);
    }
    if (pending_.empty()) {
        asking_ = false;
        return;
    }
    const std::string text = permission_prompt_text(pending_.front().host, {pending_.front().kind});
    // The dialog's loop may outlive this object (the window closed meanwhile): after it, only
    // what is still alive is touched.
    std::weak_ptr<WindowPermissions*> weak = self_;
    std::shared_ptr<HWND> dialog = dialog_;
    const unsigned generation = generation_;
    const bool allowed = ask_permission(window_, text, dialog.get());
    auto self = weak.lock();
    if (!self)
        return;
    if ((*self)->generation_ != generation) {
        (*self)->show_next();  // requests made since
        return;
    }
    (*self)->answer_first(allowed);
}

void WindowPermissions::answer_first(bool allowed) {
    if (pending_.empty()) {
        asking_ = false;
        return;
    }
    Pending answered = std::move(pending_.front());
    pending_.pop_front();
    if (PermissionStore::remembers(answered.kind)) {
        if (auto kept =
                backend_.permission_store().remember(answered.origin, answered.kind, allowed);
            !kept) {
            std::fprintf(stderr, "shell: permission answer not kept: %s\n",
                         kept.error().message().c_str());
        }
    }
    answered.settle(allowed);
    show_next();
}

void WindowPermissions::refuse_all() {
    auto open = std::exchange(pending_, {});
    ++generation_;
    close_permission_prompt(*dialog_);
    for (Pending& pending : open)
        pending.settle(false);
}

}  // namespace shell::win
