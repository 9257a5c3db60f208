/*
 * Puts a search bar over the web view and drives WebKit's find controller from it. Typing runs
 * search(), which asks the engine to find the text and also to count its matches. next() and
 * previous() go through step(), which queues each direction in steps_. Each found-text or
 * failed-to-find-text answer pops one queued step and moves position_, while counted-matches sets
 * matches_ and capped_. Every answer ends in show_result(), which turns that state into the label
 * through find_result_text(). Closing the bar, or a committed load in the view, ends the search
 * and empties the queue, so late answers are dropped.
 */
#include "find_bar.hpp"

#include <utility>

namespace shell::gtk {
namespace {

// The engine stops counting here; a page with more shows "… / 1000+".
constexpr guint max_matches = 1000;
// Every search, step and count uses these same options, so the count and the matches stepped
// through agree; wrap-around lets a step go from the last match back to the first, which on_found
// mirrors when it moves position_.
constexpr guint find_options =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// Run in the page by search() before each new search, so that the engine starts from the top of
// the page and not from the previous selection.
constexpr const char* clear_selection = "getSelection().removeAllRanges()";
// Apart from the page's own scripts, which cannot reach it.
constexpr const char* isolated_world = "zoq-find-bar";

// Also used as the entry's accessible name, since the field has no label of its own.
constexpr const char* placeholder = "Sahifadan qidirish";
constexpr const char* previous_name = "Oldingi";
constexpr const char* next_name = "Keyingi";
constexpr const char* close_name = "Yopish";
// The keys named in these tooltips are handled in on_activate (Enter) and on_entry_key
// (Shift+Enter and Esc).
constexpr const char* previous_tooltip = "Oldingi (Shift+Enter)";
constexpr const char* next_tooltip = "Keyingi (Enter)";
constexpr const char* close_tooltip = "Yopish (Esc)";

// Drawn by the bar itself, so that it reads on any page: white with an edge and a shadow.
constexpr const char* style = R"css(
.zoq-find-bar {
    background-color: #ffffff;
    color: #1c2536;
    border: 1px solid rgba(28, 37, 54, 0.28);
    border-top-width: 0;
    border-radius: 0 0 8px 8px;
    box-shadow: 0 2px 6px rgba(28, 37, 54, 0.25);
    padding: 6px 8px;
}
.zoq-find-bar .zoq-find-count {
    color: #56657e;
    margin: 0 6px;
    min-width: 5em;
}
)css";

// Tags a widget with a class that the style sheet above selects on.
void add_style(GtkWidget* widget, const char* css_class) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), css_class);
}

// Installs the style sheet once per process for the whole screen, not once per bar; the provider
// stays registered with the screen after the local reference is dropped on return.
void add_style_once(GdkScreen* screen) {
    static bool added = false;
    // std::exchange returns the old value, so only the first call gets past this test.
    if (std::exchange(added, true))
        return;
    auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    // A length of -1 makes the provider read the style string up to its end.
    gtk_css_provider_load_from_data(provider.get(), style, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// What a screen reader says for a control whose face is an icon or a placeholder.
void set_accessible_name(GtkWidget* widget, const char* name) {
    atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

// Makes a flat, icon-only button whose tooltip and accessible name stand in for a text label; it
// takes no focus when clicked, so the keyboard stays in the search entry.
GtkWidget* icon_button(const char* icon, const char* name, const char* tooltip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(button, tooltip);
    set_accessible_name(button, name);
    gtk_widget_set_focus_on_click(button, FALSE);
    return button;
}

}  // namespace

// Worked cases: not found gives the not-found text whatever the counts; found with 0 matches
// (count still pending) gives an empty string; position 3 of 12 gives "3 / 12"; position 0 with 12
// matches gives "12"; capped with 1000 gives "1000+" with no position.
std::string find_result_text(bool found, guint position, guint matches, bool capped) {
    if (!found)
        return "Topilmadi";
    const std::string count = std::to_string(matches) + (capped ? "+" : "");
    // Before counted-matches arrives, matches is 0, so nothing is shown rather than a misleading
    // "0".
    if (matches == 0)
        return "";
    // Past the engine's limit the position would be a guess.
    if (position == 0 || capped)
        return count;
    return std::to_string(position) + " / " + count;
}

// Holds its own references to the view and its find controller, and sinks the new box so that bar_
// owns it alongside the overlay. Every handler is connected with this object as data, which lets
// the destructor remove them all.
FindBar::FindBar(WebKitWebView* view, GtkOverlay* overlay)
    : view_(GObjectPtr<WebKitWebView>::retain(view)),
      controller_(
          GObjectPtr<WebKitFindController>::retain(webkit_web_view_get_find_controller(view))),
      bar_(GObjectPtr<GtkWidget>::adopt_floating(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2))) {
    GtkWidget* bar = bar_.get();
    add_style(bar, "zoq-find-bar");
    add_style_once(gtk_widget_get_screen(bar));

    entry_ = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), placeholder);
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 22);
    count_ = gtk_label_new("");
    add_style(count_, "zoq-find-count");
    gtk_label_set_xalign(GTK_LABEL(count_), 0.5f);
    set_accessible_name(entry_, placeholder);
    GtkWidget* previous = icon_button("go-up-symbolic", previous_name, previous_tooltip);
    GtkWidget* next = icon_button("go-down-symbolic", next_name, next_tooltip);
    GtkWidget* close = icon_button("window-close-symbolic", close_name, close_tooltip);
    gtk_box_pack_start(GTK_BOX(bar), entry_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar), count_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar), previous, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar), next, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar), close, FALSE, FALSE, 0);
    // Shows the children, then hides the bar and sets no-show-all, so a later show_all on an
    // ancestor does not reveal it; only open() makes it visible.
    gtk_widget_show_all(bar);
    gtk_widget_hide(bar);
    gtk_widget_set_no_show_all(bar, TRUE);
    // Top corner on the end side of the overlay, 24 pixels in from the end edge.
    gtk_widget_set_halign(bar, GTK_ALIGN_END);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    gtk_widget_set_margin_end(bar, 24);
    gtk_overlay_add_overlay(overlay, bar);

    // Every edit of the text starts a new search, and Enter (activate) goes to the next match.
    g_signal_connect(entry_, "search-changed", G_CALLBACK(on_search_changed), this);
    g_signal_connect(entry_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(entry_, "key-press-event", G_CALLBACK(on_entry_key), this);
    // The unary plus turns each captureless lambda into a plain function pointer that G_CALLBACK
    // can cast; the swapped connection passes this object as the first argument.
    g_signal_connect_swapped(previous, "clicked",
                             G_CALLBACK(+[](FindBar* self) { self->previous(); }), this);
    g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](FindBar* self) { self->next(); }),
                             this);
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](FindBar* self) { self->close(); }),
                             this);
    WebKitFindController* controller = controller_.get();
    // These answers arrive after the call that asked for them has returned; they are paired with
    // their requests through steps_.
    g_signal_connect(controller, "found-text", G_CALLBACK(on_found), this);
    g_signal_connect(controller, "failed-to-find-text", G_CALLBACK(on_not_found), this);
    g_signal_connect(controller, "counted-matches", G_CALLBACK(on_counted), this);
    // Watched on the view, not the controller, because a committed navigation closes the bar.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

// Disconnects every handler that carries this pointer, on the controller, the view and each child
// of the bar, so that no signal can call into the destroyed object; bar_ then drops its own
// reference in its member destructor.
FindBar::~FindBar() {
    g_signal_handlers_disconnect_by_data(controller_.get(), this);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    // The bar's own children go with it; their handlers must not reach this object meanwhile.
    gtk_container_foreach(
        GTK_CONTAINER(bar_.get()),
        +[](GtkWidget* child, gpointer self) { g_signal_handlers_disconnect_by_data(child, self); },
        this);
}

bool FindBar::is_open() const {
    return gtk_widget_get_visible(bar_.get());
}

bool FindBar::has_focus() const {
    return is_open() && gtk_widget_has_focus(entry_);
}

// Selecting the whole text lets the next keystroke replace it. A bar that was already open keeps
// its search and position, while a reopened one searches its text again because close() ended the
// search.
void FindBar::open() {
    const bool was_open = is_open();
    gtk_widget_show(bar_.get());
    gtk_widget_grab_focus(entry_);
    gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
    if (!was_open)
        search();  // closing cleared the highlights
}

// Ends the engine's search and empties text_ and steps_, so any answer still on its way is ignored
// by on_found, on_not_found and on_counted.
void FindBar::close() {
    if (!is_open())
        return;
    // The keyboard goes back to the page before the field it was in goes away.
    if (has_focus())
        gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
    webkit_find_controller_search_finish(controller_.get());
    text_.clear();
    steps_.clear();
    gtk_widget_hide(bar_.get());
}

void FindBar::next() {
    step(+1);
}

void FindBar::previous() {
    step(-1);
}

// When the bar is closed, opening it runs the search, which shows the first match, so the step
// itself is not taken. With empty text there is nothing to step through.
void FindBar::step(int direction) {
    if (!is_open()) {
        open();
        return;
    }
    if (text_.empty())
        return;
    // Queued before the request, so that the answer finds its direction at the front whichever
    // handler receives it; answers are taken in the order the requests went out.
    steps_.push_back(direction);
    if (direction > 0) {
        webkit_find_controller_search_next(controller_.get());
    } else {
        webkit_find_controller_search_previous(controller_.get());
    }
}

// Resets all result state and starts over: position_ becomes 1 on the first found answer, and
// matches_ fills in when the count comes. found_ starts true so the entry is not marked as an
// error while the answer is pending.
void FindBar::search() {
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
    text_ = text ? text : "";
    found_ = true;
    matches_ = 0;
    capped_ = false;
    position_ = 0;
    steps_.clear();
    // Emptied field: the highlights are cleared and show_result() blanks the label, and steps_
    // stays empty so late answers are ignored.
    if (text_.empty()) {
        webkit_find_controller_search_finish(controller_.get());
        show_result();
        return;
    }
    // 0 marks the answer to this new search, which on_found takes as the first match.
    steps_.push_back(0);
    // The engine searches on from the page's selection (the match shown before the text was
    // changed); from the top instead, the first match found is the first of the count. The script
    // runs before the search: both go to the page's process in this order.
    webkit_web_view_evaluate_javascript(view_.get(), clear_selection, -1, isolated_world, nullptr,
                                        nullptr, nullptr, nullptr);
    // Both calls share the text, options and limit, so the counted total covers the same matches
    // that searching steps through.
    webkit_find_controller_search(controller_.get(), text_.c_str(), find_options, max_matches);
    webkit_find_controller_count_matches(controller_.get(), text_.c_str(), find_options,
                                         max_matches);
}

void FindBar::show_result() {
    GtkStyleContext* entry_style = gtk_widget_get_style_context(entry_);
    // Only a non-empty search that the engine could not find is marked as an error; empty text
    // clears both the mark and the label.
    const bool none = !text_.empty() && !found_;
    if (none) {
        gtk_style_context_add_class(entry_style, GTK_STYLE_CLASS_ERROR);
    } else {
        gtk_style_context_remove_class(entry_style, GTK_STYLE_CLASS_ERROR);
    }
    const std::string shown =
        text_.empty() ? std::string() : find_result_text(found_, position_, matches_, capped_);
    gtk_label_set_text(GTK_LABEL(count_), shown.c_str());
}

void FindBar::on_search_changed(GtkSearchEntry*, gpointer data) {
    static_cast<FindBar*>(data)->search();
}

void FindBar::on_activate(GtkEntry*, gpointer data) {
    static_cast<FindBar*>(data)->next();
}

// Escape and Shift+Enter are taken here before the entry sees them. The default modifier mask
// leaves out lock keys such as Caps Lock and Num Lock, so these do not block a match, while any
// other modifier (Ctrl, Alt) leaves the key to the entry. Plain Enter falls through to activate.
gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<FindBar*>(data);
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (event->keyval == GDK_KEY_Escape && modifiers == 0) {
        self->close();
        return TRUE;
    }
    if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
         event->keyval == GDK_KEY_ISO_Enter) &&
        modifiers == GDK_SHIFT_MASK) {
        self->previous();
        return TRUE;
    }
    return FALSE;
}

// Worked steps with 5 matches: a new search gives 1; +1 from 5 wraps to 1; -1 from 1 wraps to 5;
// -1 from 3 gives 2. While matches_ is still 0, a forward step just adds one and a backward step
// from 1 stays at 1. A position of 0 (unknown) becomes 1 on any step.
void FindBar::on_found(WebKitFindController*, guint, gpointer data) {
    auto* self = static_cast<FindBar*>(data);
    if (self->steps_.empty())
        return;  // an answer to a search the bar has since left
    const int step = self->steps_.front();
    self->steps_.pop_front();
    self->found_ = true;
    const guint matches = self->matches_;
    if (step == 0 || self->position_ == 0) {
        self->position_ = 1;
    } else if (step > 0) {
        self->position_ = matches && self->position_ >= matches ? 1 : self->position_ + 1;
    } else if (self->position_ > 1) {
        --self->position_;
    } else {
        self->position_ = matches ? matches : 1;
    }
    self->show_result();
}

// Pops the request this answers, as on_found does; position_ goes back to unknown, so the next
// found answer restarts at 1.
void FindBar::on_not_found(WebKitFindController*, gpointer data) {
    auto* self = static_cast<FindBar*>(data);
    if (self->steps_.empty())
        return;
    self->steps_.pop_front();
    self->found_ = false;
    self->position_ = 0;
    self->show_result();
}

// Answers the count request of search() and is ignored once the search was emptied or closed.
// Worked case: a count of G_MAXUINT sets capped_ and makes matches_ 1000, and find_result_text
// then shows only "1000+".
void FindBar::on_counted(WebKitFindController*, guint count, gpointer data) {
    auto* self = static_cast<FindBar*>(data);
    if (self->text_.empty())
        return;
    // More than the limit comes back as G_MAXUINT.
    self->capped_ = count > max_matches;
    self->matches_ = self->capped_ ? max_matches : count;
    // Keeps the position within the total when the count arrives after several forward steps have
    // already run past it.
    if (self->matches_ && self->position_ > self->matches_)
        self->position_ = self->matches_;
    self->show_result();
}

// Only the committed event closes the bar; the other load events leave it as it is.
void FindBar::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // What was found belongs to the page that is going; browsers close their bar too.
    if (event == WEBKIT_LOAD_COMMITTED)
        static_cast<FindBar*>(data)->close();
}

}  // namespace shell::gtk
