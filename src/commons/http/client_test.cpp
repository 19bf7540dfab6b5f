/*
 * Runs perform() against real loopback sockets and checks what comes back and, in one test, what
 * went out. Each exchange gets a server of its own, whose thread accepts one connection, collects
 * the request and then writes the canned bytes. The URL carries the port the kernel chose, so a
 * server must be built before its request is described. It must also outlive perform(), except in
 * the last test, which wants nobody listening.
 */
#include "commons/http/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace commons::http {
namespace {

// A loopback server for one exchange: it reads the request's head (and the body its Content-Length gives),
// answers the bytes it was given and closes; given none, it reads until the client closes.
class OneAnswer {
public:
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns: the kernel holds the connection in the backlog until serve() accepts
    // it.
    explicit OneAnswer(std::string answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is still 0 here, so bind() takes a free one and getsockname() writes it back
        // into address for url() to use.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback listener: " << errno;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: shutdown() makes a pending accept4() return on Linux, so join() ends even
    // when no client ever came, and close() waits until the thread has finished with the
    // descriptor. A read loop already running is not woken by this; it ends with the request or
    // with the client's close.
    ~OneAnswer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/path"; }
    // What the client sent, once the exchange is over.
    const std::string& request() const { return request_; }

private:
    void serve() {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        char buffer[4096];
        // npos means the length is not known yet, so the loop runs on until the head is complete.
        // With an empty answer it stays npos, and only the client's close or a read error ends the
        // loop.
        std::size_t wanted = std::string::npos;
        while (request_.size() < wanted) {
            const auto n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            request_.append(buffer, static_cast<std::size_t>(n));
            const auto end = request_.find("\r\n\r\n");
            if (!answer_.empty() && end != std::string::npos && wanted == std::string::npos) {
                const auto field = request_.find("Content-Length: ");
                // Head, blank line (4 bytes) and body: for the form a=1&b=2 that is end + 4 + 7.
                // The 16 skips "Content-Length: ", and stoul stops at the line's end. Without the
                // field find() gives npos, which is not below end, so no body is awaited.
                wanted = end + 4 + (field < end ? std::stoul(request_.substr(field + 16)) : 0);
            }
        }
        (void)!::write(connection, answer_.data(), answer_.size());
        ::close(connection);
    }

    std::string answer_;
    int listener_ = -1;
    unsigned short port_ = 0;
    std::string request_;
    std::thread thread_;
};

// Content-Length is taken from the body, so these answers are complete by construction; an answer
// that is cut short has to be spelled out by hand.
std::string answer(std::string_view status, std::string_view body) {
    return std::string("HTTP/1.1 ") + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST(HttpClient, WhatEachRuleMakesOfTheAnswer) {
    using Failure = Outcome::Failure;
    struct Case {
        const char* what;
        std::string answer;
        ErrorBody error_body;
        std::optional<std::size_t> max_body;
        long status;
        std::string body;
        std::optional<Failure> failure;
    };
    // The limit is inclusive: with 4 allowed, the 4 bytes of "four" pass and the 5 of "fives" fail
    // with an empty body. The status is kept in the failing cases too. The last answer announces
    // 10 bytes and sends 4, and those 4 stay in the outcome beside the Transport failure.
    const Case cases[] = {
        {"an error's body read", answer("400 Bad Request", R"({"error":"invalid_grant"})"), ErrorBody::Read,
         std::nullopt, 400, R"({"error":"invalid_grant"})", std::nullopt},
        {"an error's body refused", answer("400 Bad Request", "why"), ErrorBody::Refused, std::nullopt, 400, "",
         Failure::Transport},
        {"a success read whatever the rule", answer("200 OK", "fine"), ErrorBody::Refused, std::nullopt, 200, "fine",
         std::nullopt},
        {"a body at the limit", answer("200 OK", "four"), ErrorBody::Read, 4, 200, "four", std::nullopt},
        {"a body beyond the limit", answer("200 OK", "fives"), ErrorBody::Read, 4, 200, "", Failure::BodyTooLarge},
        {"an error's body beyond the limit", answer("500 Oops", "fives"), ErrorBody::Read, 4, 500, "",
         Failure::BodyTooLarge},
        {"a body cut off", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", ErrorBody::Read, std::nullopt, 200,
         "half", Failure::Transport},
    };
    for (const auto& c : cases) {
        // A server takes a single connection, so each case needs a fresh one.
        OneAnswer server(c.answer);
        const auto outcome =
            perform({.url = server.url(), .timeout_seconds = 10, .error_body = c.error_body, .max_body = c.max_body});
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(outcome.body, c.body) << c.what;
        EXPECT_EQ(outcome.failure, c.failure) << c.what << ": " << outcome.detail;
    }
}

TEST(HttpClient, SendsTheMethodHeadersAndBodyAsGiven) {
    {
        OneAnswer server(answer("200 OK", ""));
        // No method is named: the form alone must make this a POST.
        const auto outcome = perform({.url = server.url(),
                                      .headers = {"Content-Type: application/x-www-form-urlencoded", "Expect:"},
                                      .form = "a=1&b=2"});
        EXPECT_FALSE(outcome.failure) << outcome.detail;
        EXPECT_TRUE(server.request().starts_with("POST /path HTTP/1.1\r\n")) << server.request();
        EXPECT_NE(server.request().find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
        // The form must follow the blank line byte for byte, with no second encoding of "&" or
        // "=".
        EXPECT_TRUE(server.request().ends_with("\r\n\r\na=1&b=2")) << server.request();
    }
    {
        OneAnswer server(answer("200 OK", ""));
        const auto outcome = perform({.method = "DELETE", .url = server.url()});
        EXPECT_FALSE(outcome.failure) << outcome.detail;
        EXPECT_TRUE(server.request().starts_with("DELETE /path HTTP/1.1\r\n")) << server.request();
    }
}

TEST(HttpClient, AStreamThatFailsEndsTheExchangeWithItsText) {
    // An empty answer keeps the server reading, so it is the client that has to end this exchange.
    OneAnswer server("");
    int calls = 0;
    // The empty Expect header stops libcurl from asking for a "100 Continue", which this server
    // does not send.
    const auto outcome = perform({.method = "PUT",
                                  .url = server.url(),
                                  .headers = {"Expect:"},
                                  .stream = [&](std::span<char> out) -> Result<std::size_t, std::string> {
                                      // One byte goes out first, so the failure comes in the
                                      // middle of a body and not before it.
                                      if (++calls == 1) {
                                          out[0] = 'x';
                                          return std::size_t{1};
                                      }
                                      return Err{std::string("disk gone")};
                                  }});
    EXPECT_EQ(outcome.failure, Outcome::Failure::Stream);
    EXPECT_EQ(outcome.detail, "disk gone");
}

TEST(HttpClient, NoAnswerGivesLibcurlsWordsAndTheSystemsError) {
    // A port just released: nobody listens on it.
    std::string url;
    { url = OneAnswer(answer("200 OK", "")).url(); }
    // The server above took its one connection from nobody; its port is closed now.
    const auto outcome = perform({.url = url});
    // No status line arrived, so the status stays 0.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.failure, Outcome::Failure::Transport);
    EXPECT_FALSE(outcome.detail.empty());
    EXPECT_EQ(outcome.os_error, ECONNREFUSED);
}

}  // namespace
}  // namespace commons::http
