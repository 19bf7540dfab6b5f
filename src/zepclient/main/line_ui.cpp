/*
 * Carries the app's UI messages as lines of JSON: requests are written to output_, and events are
 * read from input_fd_ by a thread of their own. serve reports init to the sink first, then starts
 * that reader and blocks until quit sets quit_. One mutex guards both the writes and the flag.
 */
#include "zepclient/main/line_ui.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace zepclient::main {

void LineUi::send_request(std::string_view name, nlohmann::json params) {
    send_ordered_request(name, nlohmann::ordered_json(std::move(params)));
}

void LineUi::send_ordered_request(std::string_view name, nlohmann::ordered_json params) {
    nlohmann::ordered_json request;
    request["name"] = name;
    request["params"] = std::move(params);
    // An indent of -1 keeps the JSON on one line, and the replace handler substitutes invalid
    // UTF-8 where dump would otherwise throw.
    const std::string line = request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), output_);
    std::fflush(output_);
}

void LineUi::quit() {
    std::lock_guard lock(mutex_);
    quit_ = true;
    quit_requested_.notify_all();
}

void LineUi::serve(std::shared_ptr<event::UiEventSink> sink) {
    // Needs an object owned by a shared_ptr; the reader's copy keeps it alive after serve returns.
    auto self = shared_from_this();
    sink->forward_ui_event(self, ui::UiEvent{"init", {{"dark_mode", false}}});
    // Reading blocks; the reader is left behind when the loop ends.
    std::thread([self, sink, fd = input_fd_] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
            // A read can end inside a line or hold several: "a\nb" forwards a and keeps b until
            // its newline comes.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty()) sink->forward_ui_event(self, ui::UiEvent::parse(line));
            }
        }
    }).detach();
    std::unique_lock lock(mutex_);
    quit_requested_.wait(lock, [this] { return quit_; });
}

}  // namespace zepclient::main
