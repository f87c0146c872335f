#pragma once
// Recording fakes of the services the dictation agent drives (HUD, cues, output
// mute, auto-learn watcher, system services, injector, focus reader, hold-key and
// key-combination listeners, microphone, speech recogniser), a clock tests step by
// hand, and FakeThreads, which stands in for the main loop, new threads and timers
// so tests decide when each piece of work runs. Every fake may be called from any
// thread; readers return copies.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_input.h"
#include "audio/cues.h"
#include "audio/output_mute.h"
#include "audio/pause_finder.h"
#include "audio/whisper_model.h"
#include "desktop/focus.h"
#include "desktop/hotkey.h"
#include "desktop/injector.h"
#include "desktop/key_combos.h"
#include "desktop/system_services.h"
#include "hud/hud.h"
#include "text/paste_watcher.h"
#include "util/clock.h"
#include "util/json.h"
#include "support/gate.h"

// A monotonic clock the test moves by hand, from any thread.
class TestClock final : public Clock {
public:
    explicit TestClock(double start = 1000.0) : now_(start) {}
    double now() const override { return now_.load(); }
    void advance(double seconds) {
        double cur = now_.load();
        while (!now_.compare_exchange_weak(cur, cur + seconds)) {
        }
    }
    void set(double t) { now_.store(t); }

private:
    std::atomic<double> now_;
};

// An ordered list of "name" or "name:argument" entries.
class CallRecord {
public:
    void add(std::string entry) {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(std::move(entry));
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mu_);
        return calls_;
    }
    size_t count(const std::string& entry) const {
        std::lock_guard<std::mutex> lock(mu_);
        return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), entry));
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> calls_;
};

class FakeHud final : public Hud, public CallRecord {
public:
    void set_level_provider(std::function<float()> fn) override {
        std::lock_guard<std::mutex> lock(mu_);
        level_ = std::move(fn);
        add("level_provider");
    }
    void prewarm() override { add("prewarm"); }
    void set_mode(const std::string& mode) override { add("mode:" + mode); }
    void set_state(const std::string& state) override { add("state:" + state); }
    void show() override { add("show"); }
    void hide() override { add("hide"); }
    void set_message(const std::string& text) override { add("message:" + text); }
    // Every text given to set_message, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& c : calls())
            if (c.rfind("message:", 0) == 0) out.push_back(c.substr(8));
        return out;
    }
    std::string last_message() const {
        auto m = messages();
        return m.empty() ? "" : m.back();
    }
    std::function<float()> level_provider() const {
        std::lock_guard<std::mutex> lock(mu_);
        return level_;
    }

private:
    mutable std::mutex mu_;
    std::function<float()> level_;
};

class FakeCues final : public Cues, public CallRecord {
public:
    std::atomic<bool> fail_prepare{false};
    void prepare() override {
        add("prepare");
        if (fail_prepare) throw std::runtime_error("cue files cannot be written");
    }
    void play(const std::string& name) override { add(name); }
};

class FakeOutputMute final : public OutputMute, public CallRecord {
public:
    void mute() override {
        add("mute");
        muted_ = true;
    }
    void unmute() override {
        add("unmute");
        muted_ = false;
    }
    void recover() override { add("recover"); }
    bool muted() const { return muted_.load(); }

private:
    std::atomic<bool> muted_{false};
};

class FakePasteWatcher final : public PasteWatcher {
public:
    void pasted(const std::string& bundle, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.emplace_back(bundle, text);
    }
    std::vector<std::pair<std::string, std::string>> calls() const {
        std::lock_guard<std::mutex> lock(mu_);
        return calls_;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::pair<std::string, std::string>> calls_;
};

class FakeSystemServices final : public SystemServices, public CallRecord {
public:
    std::optional<std::filesystem::path> bundle = std::nullopt;
    std::string login_status = "disabled";
    Permissions permissions;
    UpdateOutcome update_outcome{false, "Updates install from the packaged app only."};
    double booted_ago = 1e9;

    std::optional<std::filesystem::path> bundle_path() override {
        add("bundle_path");
        std::lock_guard<std::mutex> lock(mu_);
        return bundle;
    }
    std::string login_item_status() override {
        add("login_item_status");
        std::lock_guard<std::mutex> lock(mu_);
        return login_status;
    }
    std::string set_login_item(bool on) override {
        add(std::string("set_login_item:") + (on ? "on" : "off"));
        std::lock_guard<std::mutex> lock(mu_);
        login_status = on ? "enabled" : "disabled";
        return login_status;
    }
    Permissions perm_status() override {
        add("perm_status");
        std::lock_guard<std::mutex> lock(mu_);
        return permissions;
    }
    void set_permissions(const Permissions& p) {
        std::lock_guard<std::mutex> lock(mu_);
        permissions = p;
    }
    void request_permission(const std::string& name) override { add("request_permission:" + name); }
    void open_pane(const std::string& name) override { add("open_pane:" + name); }
    void open_window(const std::string& page) override { add("open_window:" + page); }
    UpdateOutcome install_update(const std::string& url, const std::string& version) override {
        add("install_update:" + url + " " + version);
        std::lock_guard<std::mutex> lock(mu_);
        return update_outcome;
    }
    void relaunch() override { add("relaunch"); }
    double boot_seconds_ago() override {
        add("boot_seconds_ago");
        std::lock_guard<std::mutex> lock(mu_);
        return booted_ago;
    }

private:
    std::mutex mu_;
};

// Records what was pasted, copied and typed, with the clock's time, and how many
// calls ran at once (deliveries must never overlap).
class FakeInjector final : public Injector {
public:
    struct Call {
        std::string what;  // "paste", "copy", "return"
        std::string text;
        double at = 0;
    };
    explicit FakeInjector(const Clock* clock = nullptr) : clock_(clock) {}

    std::atomic<bool> fail_paste{false};
    std::atomic<bool> fail_copy{false};
    // Real time each paste takes, so overlapping deliveries would show.
    std::chrono::milliseconds paste_takes{0};
    // Runs inside paste_text before it returns (tests: block or act mid-delivery).
    std::function<void(const std::string&)> during_paste;

    void paste_text(const std::string& text, bool = true) override {
        Inside in(*this);
        if (!is_blank(text)) add({"paste", text, time()});
        if (during_paste) during_paste(text);
        if (paste_takes.count() > 0) std::this_thread::sleep_for(paste_takes);
        if (fail_paste) throw std::runtime_error("the clipboard could not be written");
    }
    void copy_text(const std::string& text) override {
        Inside in(*this);
        add({"copy", text, time()});
        if (fail_copy) throw std::runtime_error("the clipboard could not be written");
    }
    void press_return() override {
        Inside in(*this);
        add({"return", "", time()});
    }

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mu_);
        return calls_;
    }
    std::vector<std::string> pasted() const { return texts("paste"); }
    std::vector<std::string> copied() const { return texts("copy"); }
    int most_at_once() const { return most_.load(); }

private:
    struct Inside {
        explicit Inside(FakeInjector& f) : f_(f) {
            int n = ++f_.inside_;
            int m = f_.most_.load();
            while (n > m && !f_.most_.compare_exchange_weak(m, n)) {
            }
        }
        ~Inside() { --f_.inside_; }
        FakeInjector& f_;
    };
    double time() const { return clock_ ? clock_->now() : 0.0; }
    void add(Call c) {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(std::move(c));
    }
    std::vector<std::string> texts(const std::string& what) const {
        std::vector<std::string> out;
        for (const auto& c : calls())
            if (c.what == what) out.push_back(c.text);
        return out;
    }

    const Clock* clock_;
    mutable std::mutex mu_;
    std::vector<Call> calls_;
    std::atomic<int> inside_{0};
    std::atomic<int> most_{0};
};

// Answers with a prepared focus-context record and selection.
class FakeFocusReader final : public FocusReader {
public:
    FakeFocusReader() : record_(empty_focus_record()) {}

    // Keys of `fields` replace those of the empty record.
    void set_record(const Json& fields) {
        std::lock_guard<std::mutex> lock(mu_);
        record_ = empty_focus_record();
        for (auto it = fields.begin(); it != fields.end(); ++it) record_[it.key()] = it.value();
    }
    void set_selection(std::string text) {
        std::lock_guard<std::mutex> lock(mu_);
        selection_ = std::move(text);
    }
    std::atomic<bool> fail_capture{false};

    Json capture(bool want_text = true) override {
        std::lock_guard<std::mutex> lock(mu_);
        wants_.push_back(want_text);
        if (fail_capture) throw std::runtime_error("accessibility bus gone");
        return record_;
    }
    std::pair<std::string, std::string> field_value() override {
        std::lock_guard<std::mutex> lock(mu_);
        return {record_.value("bundle", ""), record_.value("before", "") + record_.value("after", "")};
    }
    std::string copy_selection() override {
        std::lock_guard<std::mutex> lock(mu_);
        ++selection_copies_;
        return selection_;
    }
    FrontApp frontmost() override {
        std::lock_guard<std::mutex> lock(mu_);
        return {record_.value("app", ""), record_.value("bundle", ""), 0};
    }
    // The want_text argument of every capture, in order.
    std::vector<bool> captures() const {
        std::lock_guard<std::mutex> lock(mu_);
        return wants_;
    }
    int selection_copies() const {
        std::lock_guard<std::mutex> lock(mu_);
        return selection_copies_;
    }

private:
    mutable std::mutex mu_;
    Json record_;
    std::string selection_;
    std::vector<bool> wants_;
    int selection_copies_ = 0;
};

// Both listeners write "hold:start:<key>", "hold:stop", "combos:start" and
// "combos:stop" into `events`, which outlives them.
class FakeHoldKeyListener final : public HoldKeyListener {
public:
    FakeHoldKeyListener(std::string key, std::function<void()> on_start, std::function<void()> on_stop,
                        CallRecord& events)
        : key(std::move(key)), on_start(std::move(on_start)), on_stop(std::move(on_stop)), events_(events) {}
    bool start() override {
        started = true;
        events_.add("hold:start:" + key);
        return start_result;
    }
    void stop() override {
        stopped = true;
        events_.add("hold:stop");
    }
    bool is_down() const override { return down.load(); }

    const std::string key;
    const std::function<void()> on_start;
    const std::function<void()> on_stop;
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> down{false};
    bool start_result = true;

private:
    CallRecord& events_;
};

class FakeKeyComboListener final : public KeyComboListener {
public:
    FakeKeyComboListener(KeyCombosArgs a, CallRecord& events) : args(std::move(a)), events_(events) {}
    bool start() override {
        started = true;
        events_.add("combos:start");
        return true;
    }
    void stop() override {
        stopped = true;
        events_.add("combos:stop");
    }

    const KeyCombosArgs args;
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};

private:
    CallRecord& events_;
};

// Factories for both listeners that keep what they built; the newest of each is
// the one in use.
class FakeListeners {
public:
    CallRecord events;

    HoldKeyFactory hold_factory() {
        return [this](const std::string& key, std::function<void()> on_start, std::function<void()> on_stop) {
            auto l = std::make_unique<FakeHoldKeyListener>(key, std::move(on_start), std::move(on_stop), events);
            std::lock_guard<std::mutex> lock(mu_);
            holds_.push_back(l.get());
            return l;
        };
    }
    KeyCombosFactory combos_factory() {
        return [this](KeyCombosArgs args) {
            auto l = std::make_unique<FakeKeyComboListener>(std::move(args), events);
            std::lock_guard<std::mutex> lock(mu_);
            combos_.push_back(l.get());
            return l;
        };
    }
    // Valid while the controller keeps the listener (until a restart or its end).
    FakeHoldKeyListener* hold() const {
        std::lock_guard<std::mutex> lock(mu_);
        return holds_.empty() ? nullptr : holds_.back();
    }
    FakeKeyComboListener* combos() const {
        std::lock_guard<std::mutex> lock(mu_);
        return combos_.empty() ? nullptr : combos_.back();
    }
    size_t holds_built() const {
        std::lock_guard<std::mutex> lock(mu_);
        return holds_.size();
    }

private:
    mutable std::mutex mu_;
    std::vector<FakeHoldKeyListener*> holds_;
    std::vector<FakeKeyComboListener*> combos_;
};

// A microphone whose streams deliver what the test feeds them.
class FakeAudioInput final : public AudioInput, public std::enable_shared_from_this<FakeAudioInput> {
public:
    std::atomic<bool> fail_open{false};

    std::vector<InputDevice> input_devices() override { return {{"Fake Mic", true}}; }
    std::optional<DeviceIndex> device_index(const std::string&) override { return std::nullopt; }
    std::unique_ptr<InputStream> open(const std::optional<DeviceIndex>&, BlockSink sink) override {
        if (fail_open) throw std::runtime_error("no input device");
        std::lock_guard<std::mutex> lock(mu_);
        sink_ = std::move(sink);
        ++opened_;
        return std::make_unique<Stream>(shared_from_this());
    }
    // Hands `samples` to the stream opened last.
    void feed(const std::vector<float>& samples) {
        BlockSink sink;
        {
            std::lock_guard<std::mutex> lock(mu_);
            sink = sink_;
        }
        if (sink) sink(samples.data(), samples.size());
    }
    int opened() const {
        std::lock_guard<std::mutex> lock(mu_);
        return opened_;
    }
    int closed() const { return closed_.load(); }

private:
    struct Stream final : InputStream {
        explicit Stream(std::shared_ptr<FakeAudioInput> in) : input(std::move(in)) {}
        void close() override { ++input->closed_; }
        std::shared_ptr<FakeAudioInput> input;
    };
    mutable std::mutex mu_;
    BlockSink sink_;
    int opened_ = 0;
    std::atomic<int> closed_{0};
};

// A speech recogniser that answers through a function the test sets (by default
// with one segment of `text`), and remembers the prompts it was given.
class FakeSpeechRecognizer final : public SpeechRecognizer {
public:
    using Answer = std::function<WhisperRun(const std::vector<float>&, const WhisperRunOptions&)>;

    void say(const std::string& text, const std::string& language = "en") {
        set_answer([text, language](const std::vector<float>&, const WhisperRunOptions&) {
            WhisperRun run;
            if (!text.empty()) run.segments.push_back({text, 0.0f});
            run.language = language;
            return run;
        });
    }
    void set_answer(Answer answer) {
        std::lock_guard<std::mutex> lock(mu_);
        answer_ = std::move(answer);
    }
    WhisperRun run(const std::vector<float>& audio, const WhisperRunOptions& options) const override {
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(mu_);
            prompts_.push_back(options.initial_prompt);
            answer = answer_;
        }
        if (!answer) return WhisperRun{};
        return answer(audio, options);
    }
    std::vector<std::string> prompts() const {
        std::lock_guard<std::mutex> lock(mu_);
        return prompts_;
    }
    void release_idle(double idle_s) const override {
        std::lock_guard<std::mutex> lock(mu_);
        released_.push_back(idle_s);
    }
    // The idle ages release_idle() was called with.
    std::vector<double> released() const {
        std::lock_guard<std::mutex> lock(mu_);
        return released_;
    }

private:
    mutable std::mutex mu_;
    Answer answer_;
    mutable std::vector<std::string> prompts_;
    mutable std::vector<double> released_;
};

// A pause finder that reports the cuts it was given (sample positions from the
// recording's start) once that many samples have been fed, each once, in order.
class ScriptedPauseFinder final : public PauseFinder {
public:
    explicit ScriptedPauseFinder(std::vector<std::size_t> cuts) : cuts_(std::move(cuts)) {}
    std::vector<std::size_t> feed(const float*, std::size_t count) override {
        fed_ += count;
        std::vector<std::size_t> due;
        while (next_ < cuts_.size() && cuts_[next_] <= fed_) due.push_back(cuts_[next_++]);
        return due;
    }

private:
    std::vector<std::size_t> cuts_;
    std::size_t next_ = 0;
    std::size_t fed_ = 0;
};

// Stands in for the main loop, new threads, one-shot timers and sleeping. Main-loop
// jobs and new "threads" wait in queues until the test runs them; timers fire when
// the test advances the clock past them; sleeping advances the clock at once.
class FakeThreads {
public:
    using Task = std::function<void()>;
    explicit FakeThreads(TestClock& clock) : clock_(clock) {}
    ~FakeThreads() { join(); }
    FakeThreads(const FakeThreads&) = delete;
    FakeThreads& operator=(const FakeThreads&) = delete;

    // The seams, to put into the agent's services.
    void on_main(Task t) {
        std::lock_guard<std::mutex> lock(mu_);
        main_.push_back(std::move(t));
    }
    void spawn(Task t) {
        std::lock_guard<std::mutex> lock(mu_);
        spawned_.push_back(std::move(t));
    }
    void after(double seconds, Task t) {
        std::lock_guard<std::mutex> lock(mu_);
        timers_.push_back({clock_.now() + seconds, std::move(t)});
    }
    void sleep(double seconds) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            slept_.push_back(seconds);
        }
        clock_.advance(seconds);
        if (on_sleep) on_sleep(seconds);
        std::this_thread::yield();
    }
    // Runs after each sleep on the sleeping thread (set it before any thread sleeps).
    std::function<void(double)> on_sleep;

    // Runs the queued main-loop jobs on this thread; returns how many ran.
    size_t run_main() { return drain(main_); }
    // Runs the queued new-thread jobs on this thread, also those they queue.
    size_t run_spawned() { return drain(spawned_); }
    // Starts each queued new-thread job on a real thread of its own.
    size_t start_spawned() {
        std::deque<Task> jobs;
        {
            std::lock_guard<std::mutex> lock(mu_);
            jobs.swap(spawned_);
        }
        for (auto& job : jobs) {
            std::lock_guard<std::mutex> lock(mu_);
            threads_.emplace_back([job = std::move(job)] {
                try {
                    job();
                } catch (...) {
                }
            });
        }
        return jobs.size();
    }
    // Moves the clock and fires the timers that came due, in time order.
    void advance(double seconds) {
        clock_.advance(seconds);
        for (;;) {
            Task due;
            {
                std::lock_guard<std::mutex> lock(mu_);
                auto it = std::min_element(timers_.begin(), timers_.end(),
                                           [](const Timer& a, const Timer& b) { return a.at < b.at; });
                if (it == timers_.end() || it->at > clock_.now()) return;
                due = std::move(it->task);
                timers_.erase(it);
            }
            due();
        }
    }
    // Waits for every real thread started so far (and those they started).
    void join() {
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard<std::mutex> lock(mu_);
                threads.swap(threads_);
            }
            if (threads.empty()) return;
            for (auto& t : threads) t.join();
        }
    }
    size_t queued_spawned() const {
        std::lock_guard<std::mutex> lock(mu_);
        return spawned_.size();
    }
    size_t pending_timers() const {
        std::lock_guard<std::mutex> lock(mu_);
        return timers_.size();
    }
    std::vector<double> slept() const {
        std::lock_guard<std::mutex> lock(mu_);
        return slept_;
    }

private:
    struct Timer {
        double at;
        Task task;
    };
    size_t drain(std::deque<Task>& queue) {
        size_t n = 0;
        for (;;) {
            Task t;
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (queue.empty()) return n;
                t = std::move(queue.front());
                queue.pop_front();
            }
            t();
            ++n;
        }
    }

    TestClock& clock_;
    mutable std::mutex mu_;
    std::deque<Task> main_, spawned_;
    std::vector<Timer> timers_;
    std::vector<std::thread> threads_;
    std::vector<double> slept_;
};
