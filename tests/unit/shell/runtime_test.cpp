/*
 * Drives an invoke handler for the `go` command through the harness's fake backend. The handler
 * reads the `to` argument, hands the responder to a task started with `spawn` and returns at once.
 * The task then reads the window's address, navigates, and resolves or rejects. Each task records
 * its thread id under `mutex`, and the tests compare those ids with the test's own thread and with
 * each other. Tests wait for answers either with `call` or with `invoke` plus `run_until`. Setup
 * must build the harness, start the fake and open `main` before any test sends a call.
 */
#include <condition_variable>
#include <future>
#include <thread>

#include "harness.hpp"

namespace {

using shell_test::Harness;
using shell_test::local;

// The shape of an application command: the handler hands the call to the runtime; the body reads
// the caller's address and navigates, both through the main thread.
struct Runtime : ::testing::Test {
    Harness harness;
    std::mutex mutex;
    // Thread id of each body in arrival order, guarded by `mutex`.
    std::vector<std::thread::id> body_threads;
    // Both bodies meet here. Not std::latch: MinGW-w64's libstdc++ can lose its wake-up.
    std::condition_variable body_arrived;
    // When set, each body waits under the lock until two ids are recorded, so both bodies are
    // running at the same time before either acts.
    bool wait_for_each_other = false;

    void SetUp() override {
        auto builder = harness.builder();
        // Commands other than `go` are declined with false. Returning true means this handler has
        // answered, including when it rejected a missing `to` argument.
        builder.invoke_handler([this](shell::Invoke& call) {
            if (call.command != "go")
                return false;
            auto target = call.string_arg("to");
            if (!target) {
                call.responder.reject(target.error().message());
                return true;
            }
            // The responder is moved into the task, so only the task answers. The window handle
            // and the parsed target are captured by value because the task may run after the
            // handler has returned.
            call.window.app().spawn([this, window = call.window,
                                     responder = std::move(call.responder),
                                     target = *target]() mutable {
                {
                    std::unique_lock lock(mutex);
                    body_threads.push_back(std::this_thread::get_id());
                    // notify_all wakes a body already waiting for this one. The wait then ends
                    // once two ids are present, whichever body arrived second.
                    body_arrived.notify_all();
                    if (wait_for_each_other)
                        body_arrived.wait(lock, [this] { return body_threads.size() >= 2; });
                }
                // Each window step returns a result whose error message becomes the rejection, so
                // the first step that fails ends the call.
                auto current = window.url();
                if (!current)
                    return responder.reject(current.error().message());
                auto next = url::parse(target);
                if (!next)
                    return responder.reject(next.error().message());
                if (auto moved = window.navigate(*next); !moved)
                    return responder.reject(moved.error().message());
                responder.resolve(
                    {{"from", std::string(current->href())}, {"to", std::string(next->href())}});
            });
            return true;
        });
        harness.build(std::move(builder));
        ASSERT_TRUE(harness.fake->start().has_value());
        harness.open_window("main");
    }
};

// `call` waits for the answer. The reply gives the launcher page as the address left, and the body
// ran on a thread other than the test's.
TEST_F(Runtime, CommandBodyRunsOffTheMainThreadAndActsThroughIt) {
    const auto answer =
        harness.fake->call("main", local, "go", R"({"to":"https://meet.zoq.uz/meeting/1"})");
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->ok) << answer->json;
    EXPECT_EQ(nlohmann::json::parse(answer->json),
              (nlohmann::json{{"from", "app://localhost/index.html"},
                              {"to", "https://meet.zoq.uz/meeting/1"}}));
    ASSERT_EQ(body_threads.size(), 1u);
    EXPECT_NE(body_threads[0], std::this_thread::get_id());
    // The fake aborts when a window operation arrives off the main thread, so reaching here
    // also shows the navigation was carried out on it.
    const auto log = harness.fake->log();
    EXPECT_NE(std::find(log.begin(), log.end(), "navigate main https://meet.zoq.uz/meeting/1"),
              log.end());
    EXPECT_EQ(harness.fake->current_url("main"), "https://meet.zoq.uz/meeting/1");
}

// Both calls are sent before either is awaited. Since each body waits for the other, they ran at
// the same time on two threads, yet each got its own target and made exactly one navigation.
TEST_F(Runtime, TwoConcurrentCallsDoNotInterfere) {
    wait_for_each_other = true;  // both bodies are running at the same time before either acts
    auto first = harness.fake->invoke("main", local, "go", R"({"to":"https://meet.zoq.uz/a"})");
    auto second = harness.fake->invoke("main", local, "go", R"({"to":"https://meet.zoq.uz/b"})");
    ASSERT_TRUE(harness.fake->run_until([&] { return first->ready && second->ready; }));
    ASSERT_TRUE(first->ok) << first->json;
    ASSERT_TRUE(second->ok) << second->json;
    EXPECT_EQ(nlohmann::json::parse(first->json)["to"], "https://meet.zoq.uz/a");
    EXPECT_EQ(nlohmann::json::parse(second->json)["to"], "https://meet.zoq.uz/b");
    ASSERT_EQ(body_threads.size(), 2u);
    EXPECT_NE(body_threads[0], body_threads[1]);
    const auto log = harness.fake->log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "navigate main https://meet.zoq.uz/a"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "navigate main https://meet.zoq.uz/b"), 1);
}

// An address that cannot be parsed, and then window operations that fail, both come back as
// rejections carrying the error's text.
TEST_F(Runtime, FailuresOfTheWindowReachTheBodyAsErrorValues) {
    harness.fake->set_current_url("main", "not a url");
    auto unreadable = harness.fake->call("main", local, "go", R"({"to":"https://meet.zoq.uz/a"})");
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_FALSE(unreadable->ok);
    // The rejection is exactly the parser's own message for the same input.
    EXPECT_EQ(unreadable->json, url::parse("not a url").error().message());

    harness.fake->set_current_url("main", "app://localhost/index.html");
    harness.fake->fail_window_operations("main", "the view is gone");
    auto failing = harness.fake->call("main", local, "go", R"({"to":"https://meet.zoq.uz/a"})");
    ASSERT_TRUE(failing.has_value());
    EXPECT_EQ(failing->json, "the view is gone");
}

TEST_F(Runtime, AWindowClosedWhileTheBodyRunsAnswersWithAnError) {
    // The handle is taken before the close and outlives the window it names.
    std::optional<shell::Window> window = harness.app->get_window("main");
    ASSERT_TRUE(window);
    harness.fake->request_close("main");  // no handler prevents it
    ASSERT_FALSE(harness.app->get_window("main"));

    std::promise<shell::Result<url::Url>> result;
    harness.app->spawn([&] { result.set_value(window->url()); });
    auto answer = result.get_future();
    // The promise is set on another thread. Polling it with a zero wait lets `run_until` keep the
    // fake's loop turning until the task has finished.
    ASSERT_TRUE(harness.fake->run_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto address = answer.get();
    ASSERT_FALSE(address.has_value());
    EXPECT_EQ(address.error().message(), "window `main` no longer exists");
}

}  // namespace
