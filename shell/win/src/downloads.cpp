/*
 * Cancels each download a web view starts: refuse_downloads registers a DownloadStarting handler
 * on the ICoreWebView2_4 interface, and the handler cancels the download, marks the event handled,
 * logs its address to stderr and passes it to the caller's callback; the registration token goes
 * to `token`.
 */
#include "downloads.hpp"

#include <cstdio>

#include "text.hpp"

namespace shell::win {

Result<void> refuse_downloads(ICoreWebView2* web_view, EventRegistrationToken* token,
                              std::function<void(const std::string& address)> refused) {
    auto view = ComPtr<ICoreWebView2>::retain(web_view).query<ICoreWebView2_4>(IID_ICoreWebView2_4);
    if (!view)
        return fail("the web engine cannot refuse downloads (ICoreWebView2_4 is missing)");
    auto handler = make_handler<ICoreWebView2DownloadStartingEventHandler>(
        IID_ICoreWebView2DownloadStartingEventHandler,
        [refused = std::move(refused)](ICoreWebView2*,
                                       ICoreWebView2DownloadStartingEventArgs* args) {
            // Cancelled here, the engine never picks a file or writes one.
            args->put_Cancel(TRUE);
            // Marked handled as well as cancelled, so the engine shows no download UI of its own
            // for it.
            args->put_Handled(TRUE);
            // The placeholder stays when the operation or its address cannot be read or the
            // address is empty, so the log and callback always get some text.
            std::string address = "(no address)";
            ComPtr<ICoreWebView2DownloadOperation> download;
            CoTaskString uri;
            if (SUCCEEDED(args->get_DownloadOperation(download.put())) && download &&
                SUCCEEDED(download->get_Uri(uri.put())) && !uri.empty()) {
                address = to_utf8(uri.get());
            }
            std::fprintf(stderr, "shell: download refused: %s\n", address.c_str());
            // An empty std::function is allowed; only a set callback is called.
            if (refused)
                refused(address);
            return S_OK;
        });
    const HRESULT added = view->add_DownloadStarting(handler.get(), token);
    if (FAILED(added))
        return fail(hresult_text("refusing downloads", added));
    return {};
}

}  // namespace shell::win
