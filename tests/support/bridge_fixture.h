#pragma once
// The window bridge over a private data folder, with the loopback relay and
// OpenRouter servers of AiServersTest, fake system services, a fake microphone
// list and recording, a recorded clipboard and recorded main-thread hand-overs.
// Tests talk to it as the page does: JSON messages through the Dispatcher, from
// the test thread or the dispatcher's workers (the fakes lock what they record).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/ai_servers.h"
#include "support/fake_system_services.h"
#include "window/api.h"
#include "window/dispatcher.h"

// Input devices as the test sets them.
class FakeDeviceList final : public AudioInput {
public:
    std::vector<InputDevice> list;
    std::vector<InputDevice> input_devices() override { return list; }
    std::optional<DeviceIndex> device_index(const std::string&) override { return std::nullopt; }
    std::unique_ptr<InputStream> open(const std::optional<DeviceIndex>&, BlockSink) override {
        throw std::runtime_error("the fake device list records nothing");
    }
};

class BridgeTest : public AiServersTest {
protected:
    FakeSystemServices system;
    std::shared_ptr<FakeDeviceList> device_list = std::make_shared<FakeDeviceList>();

    // What the fake recording hands back, and what it was asked for.
    std::function<Audio(const std::string&, double)> recording = [](const std::string&, double) { return Audio{}; };
    std::vector<std::pair<std::string, double>> recorded;

    std::vector<std::string> copied;
    bool copy_works = true;
    std::vector<std::function<void()>> main_jobs;
    std::vector<std::pair<double, std::function<void()>>> later_jobs;
    int windows_closed = 0;
    std::mutex mu;

    std::unique_ptr<Api> api;
    std::unique_ptr<Dispatcher> dispatcher;

    void SetUp() override {
        write_config(relay.url(), openrouter.url());
        make_bridge();
    }

    void make_bridge() {
        dispatcher.reset();
        ApiServices s;
        s.system = &system;
        s.audio_input = device_list;
        s.record = [this](const std::string& device, double seconds) {
            {
                std::lock_guard<std::mutex> lock(mu);
                recorded.emplace_back(device, seconds);
            }
            return recording(device, seconds);
        };
        s.copy = [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mu);
            copied.push_back(text);
            return copy_works;
        };
        s.on_main = [this](std::function<void()> job) {
            std::lock_guard<std::mutex> lock(mu);
            main_jobs.push_back(std::move(job));
        };
        s.run_later = [this](double seconds, std::function<void()> job) {
            std::lock_guard<std::mutex> lock(mu);
            later_jobs.emplace_back(seconds, std::move(job));
        };
        s.close_windows = [this] { ++windows_closed; };
        api = std::make_unique<Api>(std::move(s));
        dispatcher = std::make_unique<Dispatcher>(*api);
    }

    // The whole reply to {id: 1, method, args}; `args` is the list of arguments.
    Json call_with(const std::string& method, const Json& args) {
        Json msg = {{"id", 1}, {"method", method}, {"args", args}};
        return Json::parse(dispatcher->handle(msg.dump()));
    }
    Json call(const std::string& method, std::initializer_list<Json> args = {}) {
        Json list = Json::array();
        for (const Json& a : args) list.push_back(a);
        return call_with(method, list);
    }
    // The result of a call that must succeed.
    Json result(const std::string& method, std::initializer_list<Json> args = {}) {
        Json reply = call(method, args);
        EXPECT_EQ(reply["ok"], true) << method << " -> " << reply.dump();
        return reply.value("result", Json());
    }
    // The error of a call that must fail.
    std::string failure(const std::string& method, std::initializer_list<Json> args = {}) {
        Json reply = call(method, args);
        EXPECT_EQ(reply["ok"], false) << method << " -> " << reply.dump();
        return reply.value("error", std::string());
    }
};
