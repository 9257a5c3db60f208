/*
 * Decides what the engine's permission requests and permission queries get, per profile and per
 * window. ProfilePermissions opens the store of remembered answers, creates the desktop
 * notifications, and when the engine initializes notification permissions it passes on the
 * remembered answers of origins that some window's rule lets ask. Each WindowPermissions registers
 * its permission host with the profile, and attach puts an info bar above the window's content and
 * connects to the view's and the window's signals. A request is checked against the rule, then
 * against the store, and otherwise queued; the bar shows the first queued request, and its answer
 * is remembered per kind and can settle the requests behind it. A commit, the end of the web
 * process, hiding or destroying the window, and destruction all refuse every open request.
 */
#include "permissions.hpp"

#include <cstdio>

#include "permission_prompt.hpp"
#include "url/url.hpp"

namespace shell::gtk {
namespace {

// More open requests than anyone answers in a row only come from a page that keeps asking.
constexpr std::size_t max_pending = 8;

// A media request whose flags name no device gets an empty list from media_request_kinds and falls
// through to other, as every request type not tested here does.
std::vector<PermissionKind> kinds_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        auto kinds = media_request_kinds(webkit_user_media_permission_is_for_audio_device(media),
                                         webkit_user_media_permission_is_for_video_device(media),
                                         webkit_user_media_permission_is_for_display_device(media));
        if (!kinds.empty())
            return kinds;
    } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        return {PermissionKind::notifications};
    }
    // Geolocation, device lists, clipboard reads, storage access and whatever comes later.
    return {PermissionKind::other};
}

// Names of the page's permission query (navigator.permissions.query).
PermissionKind kind_named(const char* name) {
    // A null name is read as empty and so counts as other.
    const std::string_view text = name ? name : "";
    if (text == "camera")
        return PermissionKind::camera;
    if (text == "microphone")
        return PermissionKind::microphone;
    if (text == "notifications")
        return PermissionKind::notifications;
    if (text == "display-capture")
        return PermissionKind::screen_capture;
    return PermissionKind::other;
}

// The request is refused whole if the rule denies any one of its kinds. For example, {camera,
// microphone} with microphone denied gives false, so the camera is not granted on its own either.
// An empty list also gives false.
bool may_ask(const WindowSpec& rule, std::string_view requester,
             const std::vector<PermissionKind>& kinds) {
    for (const PermissionKind kind : kinds) {
        if (decide_permission(rule, requester, true, kind) == PermissionDecision::deny)
            return false;
    }
    return !kinds.empty();
}

void settle(WebKitPermissionRequest* request, bool allowed) {
    if (allowed) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
}

// Unrefs each origin made by webkit_security_origin_new_for_uri and then frees the list, so
// OriginList owns both the list and its references.
void free_origins(GList* list) {
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}
using OriginList = GPtr<GList, free_origins>;

}  // namespace

// ---------------------------------------------------------------------------------------------
// ProfilePermissions

void ProfilePermissions::start(WebKitWebContext* context, const std::filesystem::path& file,
                               const Context& application) {
    // An empty path leaves the store default-constructed instead of opening a file.
    store_ = file.empty() ? PermissionStore() : PermissionStore::open(file);
    // Window permissions reach this object through notifications() to watch and forget their
    // views.
    notifications_ =
        std::make_unique<DesktopNotifications>(application.product_name, application.icon_name);
    // The engine emits this when it sets up notification permissions; the handler answers it from
    // the store.
    g_signal_connect(context, "initialize-notification-permissions",
                     G_CALLBACK(on_initialize_notifications), this);
}

void ProfilePermissions::add_window_rule(const WindowSpec& spec) {
    // Only the permission host is copied, the same single field WindowPermissions keeps in its own
    // rule_, so both judge an origin alike.
    WindowSpec rule;
    rule.permission_host = spec.permission_host;
    rules_.push_back(std::move(rule));
}

// True if any window's rule would ask about notifications for this origin. While no window has
// registered a rule, every origin gives false.
bool ProfilePermissions::may_ask(const std::string& origin) const {
    for (const WindowSpec& rule : rules_) {
        if (decide_permission(rule, origin, true, PermissionKind::notifications) ==
            PermissionDecision::ask)
            return true;
    }
    return false;
}

void ProfilePermissions::on_initialize_notifications(WebKitWebContext* context, gpointer data) {
    auto* self = static_cast<ProfilePermissions*>(data);
    // Only origins that may ask at all: an answer in the file for any other origin is ignored.
    const auto origins = [&](RememberedAnswer wanted) {
        GList* list = nullptr;
        // Prepending puts the origins in the reverse of the store's order.
        for (const std::string& origin :
             self->store_.origins(PermissionKind::notifications, wanted)) {
            if (self->may_ask(origin))
                list = g_list_prepend(list, webkit_security_origin_new_for_uri(origin.c_str()));
        }
        return OriginList(list);
    };
    // Both lists live until the end of this handler and are freed when they go out of scope, after
    // the engine call.
    const OriginList allowed = origins(RememberedAnswer::allowed);
    const OriginList denied = origins(RememberedAnswer::denied);
    webkit_web_context_initialize_notification_permissions(context, allowed.get(), denied.get());
}

// ---------------------------------------------------------------------------------------------
// WindowPermissions

WindowPermissions::WindowPermissions(ProfilePermissions& profile, const WindowSpec& spec)
    : profile_(profile) {
    // The profile learns the same host, so its notification initialization takes this window's
    // origins into account.
    rule_.permission_host = spec.permission_host;
    profile_.add_window_rule(spec);
}

WindowPermissions::~WindowPermissions() {
    // Open requests are settled first, then every handler is disconnected, so no signal reaches
    // this object once it is gone.
    refuse_all();
    detach();
}

// Returns a box holding the prompt bar above `content`; the caller puts the box where the content
// would go. The view, window, bar and label are retained for detach and show_next.
GtkWidget* WindowPermissions::attach(WebKitWebView* view, GtkWindow* window, GtkWidget* content) {
    view_ = GObjectPtr<WebKitWebView>::retain(view);
    window_ = GObjectPtr<GtkWidget>::retain(GTK_WIDGET(window));

    GtkWidget* bar = gtk_info_bar_new();
    bar_ = GObjectPtr<GtkWidget>::retain(bar);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_QUESTION);
    // The label's text is set by show_next for each request shown.
    GtkWidget* label = gtk_label_new(nullptr);
    label_ = GObjectPtr<GtkWidget>::retain(label);
    // Prompt sentences wrap rather than widen the window.
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
    gtk_widget_show(label);
    // Buttons with mnemonics: Alt+E refuses, Alt+R allows, also while the page has the focus.
    gtk_info_bar_add_button(GTK_INFO_BAR(bar), prompt_deny_label, GTK_RESPONSE_REJECT);
    gtk_info_bar_add_button(GTK_INFO_BAR(bar), prompt_allow_label, GTK_RESPONSE_ACCEPT);
    // Any response other than accept, closing the bar included, counts as a refusal in
    // on_response.
    g_signal_connect(bar, "response", G_CALLBACK(on_response), this);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The bar takes its natural height and the content gets the rest. gtk_widget_show on the box
    // does not show the bar, so it stays hidden until show_next shows it.
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), content, TRUE, TRUE, 0);
    gtk_widget_show(box);

    // Every handler gets this object as its data, which is what detach disconnects by.
    g_signal_connect(view, "permission-request", G_CALLBACK(on_request), this);
    g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(window, "hide", G_CALLBACK(on_window_gone), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_gone), this);
    // Notifications are watched only when the profile has a notifications object.
    if (DesktopNotifications* notifications = profile_.notifications())
        notifications->watch(view);
    return box;
}

void WindowPermissions::detach() {
    if (view_) {
        // Disconnects every handler that has this object as its data, on the view, the window and
        // the bar.
        g_signal_handlers_disconnect_by_data(view_.get(), this);
        if (DesktopNotifications* notifications = profile_.notifications())
            notifications->forget(view_.get());
    }
    if (window_)
        g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (bar_)
        g_signal_handlers_disconnect_by_data(bar_.get(), this);
}

gboolean WindowPermissions::on_request(WebKitWebView*, WebKitPermissionRequest* request,
                                       gpointer self) {
    // Queued requests are retained in Pending, so they stay valid until settled.
    static_cast<WindowPermissions*>(self)->request(request);
    return TRUE;  // answered here, now or later; never by the engine's default
}

void WindowPermissions::request(WebKitPermissionRequest* request) {
    // Checks run in order: rule and queue size, then the store, then the queue. With eight
    // requests already waiting, a ninth is denied at once, without looking it up in the store.
    auto kinds = kinds_of(request);
    // The engine names no frame: the page asks for its frames too, and only a frame the page
    // delegated the feature to (allow="camera") gets as far as asking.
    if (!may_ask(rule_, committed_, kinds) || pending_.size() >= max_pending) {
        settle(request, false);
        return;
    }
    // The origin keys the store; the hostname goes into the prompt sentence.
    const auto address = url::parse(committed_);
    Pending pending{GObjectPtr<WebKitPermissionRequest>::retain(request), std::move(kinds),
                    address->origin(), std::string(address->hostname())};
    switch (profile_.store().answer(pending.origin, pending.kinds)) {
        case RememberedAnswer::allowed:
            settle(request, true);
            return;
        case RememberedAnswer::denied:
            settle(request, false);
            return;
        case RememberedAnswer::undecided:
            break;
    }
    // Only the first request is shown; later ones wait for the answers to those ahead of them.
    pending_.push_back(std::move(pending));
    if (pending_.size() == 1)
        show_next();
}

gboolean WindowPermissions::on_query(WebKitWebView*, WebKitPermissionStateQuery* query,
                                     gpointer self) {
    // A query is answered at once and never queued or prompted.
    webkit_permission_state_query_finish(query,
                                         static_cast<WindowPermissions*>(self)->query(query));
    return TRUE;
}

WebKitPermissionState WindowPermissions::query(WebKitPermissionStateQuery* query) const {
    // A name this code does not know becomes other and is judged like any other request of that
    // kind.
    const std::vector<PermissionKind> kinds{
        kind_named(webkit_permission_state_query_get_name(query))};
    WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
    GCharsPtr origin_text(origin ? webkit_security_origin_to_string(origin) : nullptr);
    // A query with no origin is denied.
    if (!origin_text || !may_ask(rule_, origin_text.get(), kinds))
        return WEBKIT_PERMISSION_STATE_DENIED;
    const auto address = url::parse(origin_text.get());
    switch (profile_.store().answer(address->origin(), kinds)) {
        case RememberedAnswer::allowed:
            return WEBKIT_PERMISSION_STATE_GRANTED;
        case RememberedAnswer::denied:
            return WEBKIT_PERMISSION_STATE_DENIED;
        case RememberedAnswer::undecided:
            break;
    }
    // Neither remembered nor refused by the rule: the page learns it would be asked.
    return WEBKIT_PERMISSION_STATE_PROMPT;
}

void WindowPermissions::on_response(GtkInfoBar*, gint response, gpointer self) {
    // Anything but accept is a refusal.
    static_cast<WindowPermissions*>(self)->answer_first(response == GTK_RESPONSE_ACCEPT);
}

void WindowPermissions::answer_first(bool allowed) {
    // A response that arrives after refuse_all has emptied the queue does nothing.
    if (pending_.empty())
        return;
    Pending answered = std::move(pending_.front());
    pending_.pop_front();
    // Each kind is remembered on its own, so allowing camera and microphone together stores two
    // answers for the origin. A store that fails is logged, and the page still gets the answer.
    for (const PermissionKind kind : answered.kinds) {
        if (auto kept = profile_.store().remember(answered.origin, kind, allowed); !kept) {
            std::fprintf(stderr, "shell: permission answer not kept: %s\n",
                         kept.error().message().c_str());
        }
    }
    settle(answered.request.get(), allowed);
    show_next();
}

void WindowPermissions::show_next() {
    // Requests behind the one just answered may be settled by that answer.
    while (!pending_.empty()) {
        const Pending& first = pending_.front();
        // If the first request of a queue holding two camera requests from one origin is allowed,
        // this finds the second allowed and settles it without a prompt.
        const auto remembered = profile_.store().answer(first.origin, first.kinds);
        if (remembered == RememberedAnswer::undecided) {
            const std::string text = permission_prompt_text(first.host, first.kinds);
            gtk_label_set_text(GTK_LABEL(label_.get()), text.c_str());
            gtk_widget_show(bar_.get());
            return;
        }
        settle(first.request.get(), remembered == RememberedAnswer::allowed);
        pending_.pop_front();
    }
    // With the queue empty, the bar goes away.
    if (bar_)
        gtk_widget_hide(bar_.get());
}

void WindowPermissions::refuse_all() {
    // The queue is emptied before any settle call, so pending_ is already empty while the requests
    // are being refused.
    auto open = std::exchange(pending_, {});
    for (const Pending& pending : open)
        settle(pending.request.get(), false);
    if (bar_)
        gtk_widget_hide(bar_.get());
}

void WindowPermissions::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Only a commit replaces the page; the earlier load events leave open requests alone.
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    auto* self = static_cast<WindowPermissions*>(data);
    // The page that asked is gone; its requests go with it.
    self->refuse_all();
    const char* uri = webkit_web_view_get_uri(view);
    self->committed_ = uri ? uri : "";
}

void WindowPermissions::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                                  gpointer self) {
    // The engine's own reason for the end makes no difference: everything open is refused.
    static_cast<WindowPermissions*>(self)->refuse_all();
}

void WindowPermissions::on_window_gone(GtkWidget*, gpointer self) {
    // Both hide and destroy come here; with nothing open this only hides the bar.
    static_cast<WindowPermissions*>(self)->refuse_all();
}

}  // namespace shell::gtk
