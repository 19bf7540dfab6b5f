// Encoders turn one record into the bytes an appender writes: the pattern encoder (the layouts of the
// built-in set-up and of the logging configuration file) and the JSON encoder (one object a line).
//
// Records travel as spdlog's log_msg with the record's target in logger_name, so the encoders plug
// into spdlog sinks as formatters. The pattern language is described in docs/logging.md.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/formatter.h>

#include "commons/log.h"
#include "commons/result.h"

namespace commons::logging {

spdlog::level::level_enum to_spdlog(log::Level level) noexcept;
log::Level from_spdlog(spdlog::level::level_enum level) noexcept;

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view level_label(log::Level level) noexcept;

// Local time by a strftime format, plus %.3f %.6f %.9f (fraction of the second with its dot),
// %3f %6f %9f (the digits alone) and %:z (offset as +02:00). What changes once a second is cached, so
// an instance belongs to one writer at a time (appenders format under their own lock).
class DateFormat {
public:
    explicit DateFormat(std::string_view format);
    void format(std::chrono::system_clock::time_point time, spdlog::memory_buf_t& out);

private:
    enum class Kind { Strftime, Offset, Fraction };
    struct Piece {
        Kind kind = Kind::Strftime;
        std::string text;    // the strftime format of a Strftime piece
        std::string cached;  // output of a Strftime or Offset piece for the cached second
        int digits = 0;
        bool dot = false;
    };
    Piece& add(Kind kind);
    void refresh(std::time_t second);

    std::vector<Piece> pieces_;
    std::time_t cached_second_ = -1;
    bool cache_valid_ = false;
};

class PatternEncoder final : public spdlog::formatter {
public:
    // Fails with a text that says what is wrong and where ("unknown element "x" at offset 3").
    static Result<std::unique_ptr<PatternEncoder>, std::string> parse(std::string_view pattern);

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

    // One element of the parsed pattern; a group holds the elements between its parentheses.
    struct Node {
        enum class Kind { Literal, Date, Level, Message, Target, Newline, ThreadId, Group };
        Kind kind = Kind::Literal;
        std::string text;                // Literal
        std::optional<DateFormat> date;  // Date
        std::vector<Node> children;      // Group
        bool padded = false;             // a ":min.max" spec was given
        bool right_align = false;        // ">": blanks go on the left
        std::size_t min = 0;
        std::size_t max = std::string::npos;
    };

private:
    PatternEncoder() = default;
    static void format_nodes(std::vector<Node>& nodes, const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest);
    std::vector<Node> nodes_;
};

// {"time":"2024-05-02T14:03:27.512+02:00","level":"INFO","target":"...","thread_id":123,"message":"..."}
// and a line feed. Bytes that are not UTF-8 become U+FFFD so every line stays valid JSON.
class JsonEncoder final : public spdlog::formatter {
public:
    JsonEncoder();
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

private:
    DateFormat date_;
};

}  // namespace commons::logging
