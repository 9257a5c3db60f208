#pragma once

// The Win32 + WebView2 backend of the shell.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine.hpp"
#include "main_thread.hpp"
#include "shell/backend.hpp"
#include "shell/permission_store.hpp"
#include "single_instance.hpp"

namespace shell::win {

std::shared_ptr<Backend> make_backend();

class WinBackend final : public Backend {
  public:
    WinBackend();
    ~WinBackend() override;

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

    // For the windows, resource handlers and tray of this backend (UI thread only).
    AppHost& host() { return *host_; }
    ICoreWebView2Environment* environment() const {
        return engine_ ? engine_->environment() : nullptr;
    }
    // The engine's browser process ended: starts a new one, unless a window already did since
    // `lost` went.
    Result<void> restart_engine(ICoreWebView2Environment* lost);
    // The user's answers to permission requests, in the engine's profile folder.
    PermissionStore& permission_store() { return permission_store_; }

  private:
    AppHost* host_ = nullptr;
    bool com_initialized_ = false;
    MainThread main_thread_;
    std::unique_ptr<SingleInstance> single_instance_;
    std::unique_ptr<Engine> engine_;
    EngineOptions engine_options_;
    PermissionStore permission_store_;
    std::atomic<bool> exit_requested_{false};
    std::atomic<int> exit_code_{0};
};

}  // namespace shell::win
