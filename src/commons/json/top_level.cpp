/*
 * Scans a JSON text with nlohmann's SAX parser and hands the visitor the values directly under the
 * top-level object's keys. Start and end events move a depth counter; key stores a name at depth 1
 * and the value event that follows reports it. An event that returns false stops the parse, which
 * is how the depth limit and syntax errors become a false result.
 */
#include "commons/json/top_level.h"

#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

namespace commons::json {
namespace {

// nlohmann's SAX parser keeps its own stack, so a deeply nested text costs no recursion here.
class TopLevelScanner {
public:
    using Json = nlohmann::json;

    // Keeps a reference to the visitor, so the visitor must outlive the scanner.
    TopLevelScanner(const TopLevelVisitor& visit, std::size_t max_depth) : visit_(visit), max_depth_(max_depth) {}

    bool top_is_object() const { return top_is_object_; }

    bool null() { return scalar(Value{}); }
    bool boolean(bool b) {
        Value v{Value::Kind::Boolean};
        v.boolean = b;
        return scalar(v);
    }
    bool number_integer(Json::number_integer_t n) {
        Value v{Value::Kind::NegativeInteger};
        v.negative_integer = n;
        return scalar(v);
    }
    bool number_unsigned(Json::number_unsigned_t n) {
        Value v{Value::Kind::Integer};
        v.integer = n;
        return scalar(v);
    }
    // Integers too large for 64 bits also arrive here, so their written digits are passed on.
    bool number_float(Json::number_float_t, const std::string& written) {
        number_ = written;
        Value v{Value::Kind::Number};
        v.text = &number_;
        return scalar(v);
    }
    bool string(std::string& s) {
        Value v{Value::Kind::String};
        // Points into the parser's buffer; a visitor that keeps the text must copy it.
        v.text = &s;
        return scalar(v);
    }
    bool binary(Json::binary_t&) { return scalar(Value{}); }
    bool start_object(std::size_t) { return open(Value::Kind::Object); }
    bool start_array(std::size_t) { return open(Value::Kind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        // Copied because the parser reuses its buffer for the value.
        if (depth_ == 1) key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool scalar(const Value& v) {
        // Elements of a top-level array are at depth 1 too, hence the second condition.
        if (depth_ == 1 && top_is_object_) visit_(key_, v);
        return true;
    }
    bool open(Value::Kind kind) {
        if (depth_ == 0)
            top_is_object_ = kind == Value::Kind::Object;
        else
            scalar(Value{kind});
        return ++depth_ <= max_depth_;
    }
    bool close() {
        --depth_;
        return true;
    }

    const TopLevelVisitor& visit_;
    std::size_t max_depth_;
    std::size_t depth_ = 0;
    bool top_is_object_ = false;
    std::string key_;
    std::string number_;
};

}  // namespace

bool scan_top_level(std::string_view text, const TopLevelVisitor& visit, std::size_t max_depth) {
    TopLevelScanner scanner(visit, max_depth);
    try {
        return nlohmann::json::sax_parse(text.begin(), text.end(), &scanner) && scanner.top_is_object();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace commons::json
