// Menus and tray icons.

#include <cstdio>
#include <cstdlib>
#include <set>

#include "internal.hpp"

namespace shell {

// Only checks that the id and the text are not empty; the accelerator is stored as given and the
// App is not used.
Result<MenuItem> MenuItem::create(const App&, std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator) {
    if (id.empty())
        return fail("a menu item needs an id");
    if (text.empty())
        return fail("menu item `" + id + "` needs a text");
    MenuItem item;
    item.id_ = std::move(id);
    item.text_ = std::move(text);
    item.enabled_ = enabled;
    item.accelerator_ = std::move(accelerator);
    return item;
}

// Duplicate ids are refused before the backend sees the menu. menu is captured by reference, which
// holds because on_main returns the lambda's result before with_items goes on.
Result<Menu> Menu::with_items(const App& app, std::vector<MenuItem> items) {
    std::set<std::string, std::less<>> ids;
    for (const auto& item : items) {
        if (!ids.insert(item.id()).second)
            return fail("the menu holds the item id `" + item.id() + "` twice");
    }
    Menu menu;
    menu.items_ = std::move(items);
    auto core = app.core();
    auto checked = core->on_main<void>([core, &menu]() { return core->backend->check_menu(menu); });
    if (!checked)
        return std::unexpected(checked.error());
    return menu;
}

TrayIcon::TrayIcon(std::shared_ptr<detail::TrayCore> core) : core_(std::move(core)) {}

const std::string& TrayIcon::id() const {
    return core_->id;
}

// Aborts instead of returning, since an App cannot be built once its core is gone.
App TrayIcon::app() const {
    auto app = core_->app.lock();
    if (!app) {
        std::fputs("shell: a tray handle outlived its application\n", stderr);
        std::abort();
    }
    return App(std::move(app));
}

// Gives false when the app is gone, when no tray has this id, or when the main-thread call fails.
bool TrayIcon::shown() const {
    auto core = core_->app.lock();
    if (!core)
        return false;
    auto answer = core->on_main<bool>([core, id = core_->id]() -> Result<bool> {
        for (const auto& tray : core->trays) {
            if (tray.handle->id == id)
                return tray.native->shown();
        }
        return false;
    });
    return answer && *answer;
}

// The trays list is searched on the main thread. An empty pointer means not found, and both that
// and a failed call give nullopt.
std::optional<TrayIcon> App::tray_by_id(std::string_view id) const {
    auto core = core_;
    auto handle = core->on_main<std::shared_ptr<detail::TrayCore>>(
        [core, id = std::string(id)]() -> Result<std::shared_ptr<detail::TrayCore>> {
            for (const auto& tray : core->trays) {
                if (tray.handle->id == id)
                    return tray.handle;
            }
            return std::shared_ptr<detail::TrayCore>();
        });
    if (!handle || !*handle)
        return std::nullopt;
    return TrayIcon(std::move(*handle));
}

// The setters below only store into spec_ and return *this for chaining; nothing is checked until
// build.
TrayIconBuilder::TrayIconBuilder(std::string id) {
    spec_.id = std::move(id);
}

TrayIconBuilder& TrayIconBuilder::icon(Image image) {
    spec_.icon = std::move(image);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
    spec_.tooltip = std::move(text);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
    spec_.menu = std::move(menu);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::show_menu_on_left_click(bool show) {
    spec_.show_menu_on_left_click = show;
    return *this;
}

TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
    spec_.menu_handler = std::move(handler);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::on_tray_icon_event(TrayIconEventHandler handler) {
    spec_.icon_handler = std::move(handler);
    return *this;
}

// The id and the image are checked on the calling thread. The duplicate check and the native
// creation run on the main thread, where trays is read and changed.
Result<TrayIcon> TrayIconBuilder::build(const App& app) {
    if (spec_.id.empty())
        return fail("a tray icon needs an id");
    if (spec_.icon) {
        const auto& image = *spec_.icon;
        // The pixels must be exactly width × height × 4 bytes: 16 × 16 needs 1024. The product is
        // computed in size_t.
        const auto expected =
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
        if (image.width <= 0 || image.height <= 0 || image.rgba.size() != expected) {
            return fail("the image of tray icon `" + spec_.id +
                        "` is not width x height RGBA pixels");
        }
    }
    auto core = app.core();
    // spec_ is copied into the task, so the builder still holds its settings afterwards.
    return core->on_main<TrayIcon>([core, spec = spec_]() -> Result<TrayIcon> {
        for (const auto& tray : core->trays) {
            if (tray.handle->id == spec.id)
                return fail("a tray icon with the id `" + spec.id + "` already exists");
        }
        auto native = core->backend->create_tray(spec);
        if (!native)
            return std::unexpected(native.error());
        // The handle keeps only the id and a reference to the app that TrayIcon::app() later
        // locks. The native tray and the handlers live in the entry.
        auto handle = std::make_shared<detail::TrayCore>(detail::TrayCore{spec.id, core});
        core->trays.push_back(
            detail::TrayEntry{std::move(*native), spec.menu_handler, spec.icon_handler, handle});
        return TrayIcon(std::move(handle));
    });
}

}  // namespace shell
