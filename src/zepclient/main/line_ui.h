// The app's UI until the desktop UI arrives: the UI bridge's JSON messages as lines on the standard
// streams.
//
// It reports `init` at once, as the desktop UI does when it is ready, then hands each line of standard
// input to the app core as an event ({"name": …, "params": …}; a line that is not such an object is an
// event without name). Each request of the app core is one JSON line on standard output. Its loop ends
// when the app core asks it to quit; the end of standard input ends nothing.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "zepclient/event/event.h"
#include "zepclient/ui/ui.h"

namespace zepclient::main {

class LineUi final : public ui::Ui, public std::enable_shared_from_this<LineUi> {
public:
    explicit LineUi(int input_fd, std::FILE* output) : input_fd_(input_fd), output_(output) {}

    void send_request(std::string_view name, nlohmann::json params) override;
    void send_ordered_request(std::string_view name, nlohmann::ordered_json params) override;
    void quit() override;
    std::string_view name() const override { return "Line UI"; }

    // The UI loop, on the calling thread: returns once quit() was called.
    void serve(std::shared_ptr<event::UiEventSink> sink);

private:
    int input_fd_;
    std::FILE* output_;
    std::mutex mutex_;
    std::condition_variable quit_requested_;
    bool quit_ = false;
};

}  // namespace zepclient::main
