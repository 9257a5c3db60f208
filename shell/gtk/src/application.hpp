#pragma once

// The GTK 3 + WebKitGTK backend of the shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gobject.hpp"
#include "network.hpp"
#include "permissions.hpp"
#include "shell/backend.hpp"
#include "single_instance.hpp"

namespace shell::gtk {

std::shared_ptr<Backend> make_backend();

// The launcher's hand-off of the first start's activation token, before the backend is made.
void receive_start_token(const char* token);

class GtkBackend final : public Backend {
  public:
    GtkBackend();
    ~GtkBackend() override;

    Result<void> start_single_instance(AppHost& host) override;
    std::vector<std::string> process_arguments() override;
    Result<void> prepare(AppHost& host) override;
    int run(AppHost& host) override;
    void exit(int code) override;
    bool on_main_thread() const override;
    void post_to_main(std::function<void()> task) override;
    void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    Endpoints endpoints() const override;
    Result<std::unique_ptr<BackendWindow>> create_window(const WindowSpec& spec) override;
    Result<std::unique_ptr<BackendTray>> create_tray(const TrayIconBuilder::Spec& spec) override;
    Result<void> check_menu(const Menu& menu) override;
    std::optional<Image> default_window_icon() override;
    EngineAbilities engine_abilities() const override;
    Result<void> open_in_browser(std::string_view address) override;

    // For the windows and scheme handlers of this backend (main thread only).
    AppHost& host() { return *host_; }
    WebKitWebContext* web_context() { return web_context_.get(); }
    // The label of the window that holds the view; "" for a view of no window.
    std::string label_of(WebKitWebView* view) const;
    void view_created(WebKitWebView* view, std::string label, bool guarded);
    void view_destroyed(WebKitWebView* view);
    // The activation token of the latest second start, used by the next presentation.
    std::optional<std::string> take_activation_token();
    ProfilePermissions& permissions() { return permissions_; }
    // A token the desktop gave for a user's action (a tray host's, for the click that follows).
    void offer_activation_token(std::string token);

  private:
    void receive_handover(Handover handover);
    void deliver_handover(const Handover& handover);
    Result<void> create_web_context(const Context& context);
    void quit_when_no_window_is_left();

    AppHost* host_ = nullptr;
    std::thread::id main_thread_;
    std::unique_ptr<SingleInstance> single_instance_;
    bool display_ready_ = false;
    GObjectPtr<WebKitWebContext> web_context_;
    std::optional<std::string> extension_directory_;
    ProfilePermissions permissions_;

    struct ViewEntry {
        std::string label;
        bool guarded = false;
    };
    std::unordered_map<WebKitWebView*, ViewEntry> views_;
    std::optional<std::string> activation_token_;

    std::atomic<GMainLoop*> loop_{nullptr};
    bool loop_started_ = false;
    std::atomic<bool> exit_requested_{false};
    std::atomic<int> exit_code_{0};
    std::vector<Handover> early_handovers_;  // arrived before the loop's first iteration
    std::unique_ptr<NetworkWatch> network_;
};

}  // namespace shell::gtk
