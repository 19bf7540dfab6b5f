/*
 * Turns vendors and output types into names and keys and back, decides which printer definitions
 * serve a request, and builds a job's page range. Member names come from Boost.Describe's enum
 * descriptions, keys from tables indexed by the enum's value. Nothing here throws for odd input:
 * an unknown value reads as "?" and unknown text as an empty optional.
 */
#include "voskel/options/render_options.h"

#include <algorithm>
#include <array>
#include <limits>

#include <boost/describe/enum_from_string.hpp>
#include <boost/describe/enum_to_string.hpp>

namespace voskel {
namespace {

// Indexed by the member's value.
constexpr std::array<std::string_view, kOutputTypeCount> kOutputTypeKeys = {
    "raw", "postscript", "pdf", "pcl6", "pwg", "urf", "pcl6raster",
};

template <class E, std::size_t N>
std::string_view indexed(const std::array<std::string_view, N>& table, E value) noexcept {
    // The bound is checked because an enum can carry a value outside its members: output type 9
    // against the 7 keys gives "?" instead of a read past the table.
    const auto index = static_cast<std::size_t>(value);
    return index < N ? table[index] : std::string_view("?");
}

template <class E>
std::string_view name_of(E value) noexcept {
    const char* name = boost::describe::enum_to_string(value, nullptr);
    return name ? std::string_view(name) : std::string_view("?");
}

template <class E>
std::optional<E> parse_name(std::string_view name) noexcept {
    // enum_from_string wants a terminated string; a name longer than any member matches none anyway.
    std::array<char, 16> buffer{};
    // At most 15 characters fit, since the zero-filled buffer must keep a terminator. An embedded
    // NUL is refused because the C string would end there, and "Toshiba\0" would match "Toshiba".
    if (name.size() >= buffer.size() || name.find('\0') != std::string_view::npos) return std::nullopt;
    name.copy(buffer.data(), name.size());
    E value{};
    if (!boost::describe::enum_from_string(buffer.data(), value)) return std::nullopt;
    return value;
}

}  // namespace

std::string_view vendor_name(Vendor vendor) noexcept {
    return name_of(vendor);
}

std::string_view output_type_name(OutputType type) noexcept {
    return name_of(type);
}

std::optional<Vendor> parse_vendor(std::string_view name) noexcept {
    return parse_name<Vendor>(name);
}

std::optional<OutputType> parse_output_type(std::string_view name) noexcept {
    return parse_name<OutputType>(name);
}

std::string_view vendor_key(Vendor vendor) noexcept {
    return indexed(domain::kPrinterVendorKeys, vendor);
}

std::string_view output_type_key(OutputType type) noexcept {
    return indexed(kOutputTypeKeys, type);
}

bool is_compatible(OutputType definition, OutputType requested) noexcept {
    if (definition == requested) return true;
    return (definition == OutputType::Pdf && requested == OutputType::Pcl6Raster) ||
           (definition == OutputType::Pcl6Raster && requested == OutputType::Pdf);
}

std::optional<PageRange> PageRange::for_job(std::optional<std::int64_t> first, std::optional<std::int64_t> last) {
    if (!first && !last) return std::nullopt;
    PageRange range{1, kLastPage};
    // Clamped before narrowing, so a huge 64-bit page number cannot wrap round to a small one. A
    // first page of 0 or -4 keeps the default 1.
    if (first && *first >= 2)
        range.first =
            static_cast<std::uint32_t>(std::min<std::int64_t>(*first, std::numeric_limits<std::uint32_t>::max()));
    // A negative last page becomes 0 rather than wrapping to a large unsigned number.
    if (last && *last < kLastPage) range.last = static_cast<std::uint32_t>(std::max<std::int64_t>(*last, 0));
    return range;
}

}  // namespace voskel
