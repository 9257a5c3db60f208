#include "downloads.hpp"

#include <cstdio>

namespace shell::gtk {
namespace {

void report_refused(WebKitDownload* download) {
    const char* uri = nullptr;
    if (WebKitURIRequest* request = webkit_download_get_request(download))
        uri = webkit_uri_request_get_uri(request);
    std::fprintf(stderr, "shell: download refused: %s\n", uri ? uri : "(no address)");
}

gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer) {
    // Reached only if the cancel below came too late: no destination is ever given, and the
    // engine's own choice (the download folder, removing a same-named file on failure) never runs.
    webkit_download_cancel(download);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    report_refused(download);
    webkit_download_cancel(download);
}

}  // namespace

void refuse_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace shell::gtk
