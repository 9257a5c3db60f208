#include "main_window.hpp"

#include "lib.hpp"
#include "service_url.hpp"
#include "tray.hpp"

namespace zoq {

void show_window(const shell::Window& window) {
    (void)window.unminimize();
    (void)window.show();
    (void)window.set_focus();
}

void show_main_window(const shell::App& app) {
    if (auto window = app.get_window(main_window_label)) {
        show_window(*window);
    }
}

void handle_close_request(const shell::Window& window, const shell::WindowEvent& event) {
    if (window.label() != main_window_label ||
        event.kind() != shell::WindowEvent::Kind::close_requested) {
        return;
    }
    const shell::App app = window.app();
    if (!app.state<TrayAvailable>().value.load()) {
        return;
    }
    // A window hidden while no tray host shows the icon could not be brought back.
    if (auto tray = app.tray_by_id(tray_icon_id); !tray || !tray->shown()) {
        return;
    }
    auto main_window = app.get_window(main_window_label);
    if (!main_window) {
        return;
    }
    auto current = main_window->url();
    if (!current || is_service_url(*current)) {
        return;
    }
    event.prevent_close();
    (void)window.hide();
}

shell::NewWindowResponse refuse_new_window(const url::Url& /*target*/,
                                           const shell::NewWindowFeatures& /*features*/) {
    return shell::NewWindowResponse::deny;
}

shell::PageRecovery main_window_recovery() {
    return shell::PageRecovery{
        .error_page = "error.html",
        .load_timeout = std::chrono::seconds(30),
        .crash_limit = 3,
        .crash_window = std::chrono::minutes(1),
        // The error page's own words for a page that keeps crashing.
        .crash_notice =
            {
                .title = "Sahifa ishdan chiqdi",
                .text = "Sahifa bir necha marta kutilmaganda yopildi. Qayta urinib koʻring yoki "
                        "bosh sahifaga qayting.",
                .retry_label = "Qayta urinish",
                .home_label = "Bosh sahifaga qaytish",
            },
    };
}

const std::string& page_startup_script() {
    // service_host is a serialised host (lower-case ASCII letters, digits, '-', '.'), so it needs
    // no escaping inside a JavaScript string literal.
    static const std::string script =
        "(function () {\n"
        "  if (window.location.origin === \"https://" +
        std::string(service_host) +
        "\") {\n"
        "    window.zoqDesktop = { isDesktop: true, isZoqShell: true };\n"
        "  }\n"
        "})();\n";
    return script;
}

}  // namespace zoq
