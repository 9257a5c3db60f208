#pragma once

// One native window holding one web view (a WebView2 controller filling its client area), and
// the engine hooks that apply the window's policies: navigation rule, new windows, close
// requests.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "com.hpp"
#include "document_requests.hpp"
#include "full_screen.hpp"
#include "handles.hpp"
#include "load_progress.hpp"
#include "permissions.hpp"
#include "shell/backend.hpp"
#include "window_notice.hpp"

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
    void show_notice(WindowNotice notice) override;  // window_notice.cpp

  private:
    WinShellWindow(WinBackend& backend, const WindowSpec& spec);
    Result<void> create_native_window();
    Result<void> create_web_view();
    Result<void> configure_web_view();
    void drop_web_view();
    Result<void> recreate_web_view();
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
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args);
    HRESULT on_screen_capture_starting(ICoreWebView2ScreenCaptureStartingEventArgs* args);
    void on_full_screen_changed();
    void on_download_starting(const std::string& address);
    void answer_call(const std::optional<std::string>& caller_origin, std::uint64_t call_id,
                     bool ok, const std::string& json_or_error);
    void report_load_failure(std::uint64_t navigation_id, const std::string& target,
                             LoadFailure reason);
    void report_load_end();
    Result<void> add_page_scripts(const WindowSpec& spec);
    NavigationDecision judge(const std::string& address) const;
    void tell_document_requests(const std::string& address, bool allowed);

    WinBackend& backend_;
    WindowSpec spec_;
    WindowConfig config_;
    NavigationPolicy policy_ = nullptr;
    NavigationPolicy frame_policy_ = nullptr;
    HWND window_ = nullptr;  // destroyed by this object unless the window went first
    bool destroyed_ = false;
    std::string start_address_;
    WindowPermissions permissions_;
    FullScreen full_screen_;
    std::string loading_target_;  // the top-level load under way, as its navigation began
    // The engine numbers navigations; results of any but the one under way are stale.
    std::uint64_t loading_id_ = 0;
    bool loading_became_download_ = false;
    bool loading_ended_ = false;  // the load under way has had its end reported
    std::string shown_address_;   // the last document the guard allowed that committed
    // Where the window went back to after a refused page committed, until another page commits.
    std::optional<std::string> returned_to_;
    // The engine's browser process ended: the web view is gone until the next navigation.
    bool web_view_lost_ = false;
    // While the page stays unresponsive the engine reports it again every few seconds.
    unsigned long long unresponsive_since_ms_ = 0;
    unsigned long long unresponsive_last_ms_ = 0;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> web_view_;
    // Places the web view's document requests by its navigations' decisions; one per web view,
    // with the frame rule's resource filter.
    std::shared_ptr<DocumentRequests> document_requests_;
    LoadProgress load_progress_;
    WindowNoticeView notice_;
    EventRegistrationToken navigation_token_{};
    EventRegistrationToken frame_navigation_token_{};
    EventRegistrationToken download_token_{};
    EventRegistrationToken context_menu_token_{};
    EventRegistrationToken new_window_token_{};
    EventRegistrationToken resource_token_{};
    EventRegistrationToken source_token_{};
    EventRegistrationToken completed_token_{};
    EventRegistrationToken process_failed_token_{};
    EventRegistrationToken web_message_token_{};
    EventRegistrationToken permission_token_{};
    EventRegistrationToken screen_capture_token_{};
    EventRegistrationToken full_screen_token_{};
    // Handlers hold a weak reference: the engine may call them after this object is gone.
    std::shared_ptr<WinShellWindow*> self_;
};

// Scripts the engine runs at the creation of every document, frames included: wrapped so that
// they run in the top frame only.
std::wstring top_frame_only(const std::string& script);

}  // namespace shell::win
