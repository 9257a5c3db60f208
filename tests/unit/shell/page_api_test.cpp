/*
 * Writes the page API script from the fake window's spec to a temporary file and runs it under
 * Node with the PAGE_API_CHECK driver, which must exit with status 0 and print exactly "ok\n". The
 * http, web-message and host-function tests differ only in endpoints and transport, and the last
 * test shows the script is empty when the context turns the global API off.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "harness.hpp"

namespace {

using shell_test::Harness;

// The page-side API script runs in Node with a stand-in for the bridge (page_api_check.js), over
// each transport a backend may choose; what a page sees is the same.
void check_page_api(const shell::Backend::Endpoints& endpoints, const std::string& transport) {
    // A missing Node skips the test rather than failing it.
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    Harness harness;
    harness.fake->set_endpoints(endpoints);
    harness.build(harness.builder());
    harness.open_window("main");
    auto spec = harness.fake->window_spec("main");
    ASSERT_TRUE(spec);

    // The name carries the transport, so each test writes its own file.
    const auto script =
        std::filesystem::temp_directory_path() / ("zoq-page-api-" + transport + ".js");
    std::ofstream(script) << spec->page_api_script;
    // Node's stderr is merged into the pipe so it shows in the failure message.
    const std::string command =
        "node '" PAGE_API_CHECK "' '" + script.string() + "' " + transport + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[1024];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, n);
    // The pipe is released first so that the unique_ptr does not call pclose a second time.
    const int status = pclose(pipe.release());
    std::filesystem::remove(script);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "ok\n");
}

TEST(PageApi, InvokesListensAndDeliversEventsOverHttp) {
    check_page_api({"app://localhost", "bridge://localhost"}, "http");
}

TEST(PageApi, InvokesListensAndDeliversEventsOverWebMessages) {
    check_page_api({"http://app.localhost", "", shell::BridgeTransport::web_message},
                   "web-message");
}

TEST(PageApi, InvokesListensAndDeliversEventsOverTheHostFunction) {
    check_page_api({"app://localhost", "", shell::BridgeTransport::host_function}, "host-function");
}

TEST(PageApi, IsLeftOutWhenTheContextDoesNotExposeIt) {
    Harness harness;
    shell::Context context = fixture::make_context();
    context.with_global_api = false;
    harness.build(harness.builder(), context);
    harness.open_window("main");
    EXPECT_EQ(harness.fake->window_spec("main")->page_api_script, "");
}

}  // namespace
