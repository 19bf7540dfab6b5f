// A scripted HTTP/1.1 server on a free loopback port for unit tests of the OpenID Connect client and its
// callers: discovery documents and token answers (also the malformed ones no real provider sends), and what
// the client sent. One request per connection, answered by path; unscripted paths get 404.
//
//     oauth2::testing::StubServer idp;
//     idp.answer("/.well-known/openid-configuration", {200, oauth2::testing::discovery_document(idp, "https://i")});
//     ... idp.url("/.well-known/openid-configuration") ...; idp.requests()
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace oauth2::testing {

// Runs a tiny HTTP server on its own thread, so a test can drive a real client against fixed
// answers. The constructor binds the port and starts serve(), which takes connections one after
// another and passes each to handle(); that reads one request, records it in seen_ and replies
// from answers_. The test thread calls answer() and requests() meanwhile, so both containers are
// touched only under mutex_.
class StubServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        bool cut_off = false;  // the declared length is longer than the body sent
    };
    struct Seen {
        std::string method;
        std::string target;
        std::string content_type;
        std::string body;
    };

    StubServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // sin_port stays zero, which asks the kernel for a free port; getsockname() below then
        // reads which one it gave.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(a);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            ADD_FAILURE() << "no port for the stub";
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StubServer() {
        ::shutdown(fd_, SHUT_RDWR);
        // shutdown() makes the blocked accept4() fail on Linux, which ends serve(). Closing fd_
        // only after the join keeps its number from being reused while the thread still accepts on
        // it.
        thread_.join();
        ::close(fd_);
    }

    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
    // The key is a path without a query, as handle() strips that before the lookup.
    void answer(const std::string& path, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(answer);
    }
    std::vector<Seen> requests() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void serve() {
        for (;;) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            handle(client);
            ::close(client);
        }
    }

    // The name must be given in lower case, as only the received key is folded. The search starts
    // at the first line break, so the request line is never taken for a header; an absent header
    // gives an empty string.
    static std::string header(const std::string& head, std::string_view name) {
        for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
            const std::size_t end = head.find("\r\n", at + 2);
            const std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string key = line.substr(0, colon);
            for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (key == name) return line.substr(line.find_first_not_of(' ', colon + 1));
        }
        return {};
    }

    void handle(int client) {
        std::string data;
        char buffer[4096];
        while (data.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::read(client, buffer, sizeof(buffer));
            if (got <= 0) return;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        const std::size_t head_end = data.find("\r\n\r\n");
        const std::string head = data.substr(0, head_end);
        const std::string length_text = header(head, "content-length");
        const std::size_t length = length_text.empty() ? 0 : std::stoul(length_text);
        // The reads above may already have brought part of the body, so that comes first and only
        // the rest is read. The 4 skips the two line breaks that end the head.
        std::string body = data.substr(head_end + 4);
        while (body.size() < length) {
            const ssize_t got = ::read(client, buffer, sizeof(buffer));
            if (got <= 0) return;
            body.append(buffer, static_cast<std::size_t>(got));
        }
        // For "GET /me?x=1 HTTP/1.1" the spaces are at 3 and 11, so the method is the first 3
        // characters and the target the 11 - 3 - 1 = 7 after the first space.
        const std::size_t space = head.find(' ');
        Seen seen{head.substr(0, space), head.substr(space + 1, head.find(' ', space + 1) - space - 1),
                  header(head, "content-type"), body};
        Answer answer{404, "", false};
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply goes out, so a client that has its answer finds its
            // request in requests(), even for a 404 path.
            seen_.push_back(seen);
            const auto it = answers_.find(seen.target.substr(0, seen.target.find('?')));
            if (it != answers_.end()) answer = it->second;
        }
        // A cut-off body of 20 bytes is declared as 120, and the close in serve() then ends the
        // connection 100 bytes early.
        const std::string out = fmt::format(
            "HTTP/1.1 {} Scripted\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
            answer.status, answer.body.size() + (answer.cut_off ? 100 : 0), answer.body);
        (void)::write(client, out.data(), out.size());
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<Seen> seen_;
};

// A discovery document whose endpoints are the stub's /authorize, /token, /me and /jwks.
inline std::string discovery_document(const StubServer& idp, std::string_view issuer) {
    // Doubled braces are literal ones to fmt; the issuer goes in as it stands, without JSON
    // escaping.
    return fmt::format(R"({{"issuer":"{}","authorization_endpoint":"{}","token_endpoint":"{}",)"
                       R"("userinfo_endpoint":"{}","jwks_uri":"{}","response_types_supported":["code"]}})",
                       issuer, idp.url("/authorize"), idp.url("/token"), idp.url("/me"), idp.url("/jwks"));
}

}  // namespace oauth2::testing
