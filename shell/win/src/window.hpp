#pragma once

// One native window holding one web view (a WebView2 controller filling its client area), and
// the engine hooks that apply the window's policies: navigation rule, new windows, close
// requests.

#include <windows.h>

#include <memory>
#include <string>

#include "com.hpp"
#include "handles.hpp"
#include "load_progress.hpp"
#include "shell/backend.hpp"

namespace shell::win {

class WinBackend;

class WinShellWindow final : public BackendWindow {
  public:
    // Creates the window and waits (bounded, pumping messages) until its web view exists.
    static Result<std::unique_ptr<BackendWindow>> create(WinBackend& backend,
                                                         const WindowSpec& spec);
    ~WinShellWindow() override;

    Result<void> navigate(const std::string& href) override;
    Result<void> unminimize() override;
    Result<void> show() override;
    Result<void> set_focus() override;
    Result<void> hide() override;
    Result<void> close() override;
    void emit_to_page(const std::string& event, const nlohmann::json& payload) override;

  private:
    WinShellWindow(WinBackend& backend, const WindowSpec& spec);
    Result<void> create_native_window();
    Result<void> create_web_view(const WindowSpec& spec);
    Result<void> configure_web_view(const WindowSpec& spec);
    Result<void> require_alive() const;
    void fit_web_view();
    void bring_to_front();

    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);
    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_source_changed();
    HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    NavigationDecision judge(const std::string& address) const;

    WinBackend& backend_;
    WindowConfig config_;
    NavigationPolicy policy_ = nullptr;
    NavigationPolicy frame_policy_ = nullptr;
    HWND window_ = nullptr;  // destroyed by this object unless the window went first
    bool destroyed_ = false;
    std::string start_address_;
    std::string loading_target_;  // the top-level load under way, as its navigation began
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> web_view_;
    LoadProgress load_progress_;
    EventRegistrationToken navigation_token_{};
    EventRegistrationToken frame_navigation_token_{};
    EventRegistrationToken download_token_{};
    EventRegistrationToken context_menu_token_{};
    EventRegistrationToken new_window_token_{};
    EventRegistrationToken resource_token_{};
    EventRegistrationToken source_token_{};
    EventRegistrationToken completed_token_{};
    EventRegistrationToken process_failed_token_{};
    // Handlers hold a weak reference: the engine may call them after this object is gone.
    std::shared_ptr<WinShellWindow*> self_;
};

// Scripts the engine runs at the creation of every document, frames included: wrapped so that
// they run in the top frame only.
std::wstring top_frame_only(const std::string& script);

}  // namespace shell::win
