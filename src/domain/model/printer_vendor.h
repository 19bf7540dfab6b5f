// The printer vendor: the domain's record of an output port names it, and rendering picks the printer
// definition and the vendor's feature table by it (voskel::Vendor is this enum). One enum, numbered as the
// built-in printer definitions store it (a variant index 0 to 13), and one table of its lower-case keys, which
// are both the print server's wire texts and the feature map's table names. Header only, so that rendering
// reaches it without linking the domain's records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/describe/enum.hpp>

namespace domain {

enum class PrinterVendor : std::uint8_t {
    Other = 0,
    Quorvane = 1,
    Canon = 2,
    HP = 3,
    KonicaMinolta = 4,
    Kyocera = 5,
    Lexmark = 6,
    Vadid = 7,
    Sharp = 8,
    Xerox = 9,
    Brother = 10,
    Toshiba = 11,
    Fujifilm = 12,
    Epson = 13,
};
BOOST_DESCRIBE_ENUM(PrinterVendor, Other, Quorvane, Canon, HP, KonicaMinolta, Kyocera, Lexmark, Vadid, Sharp, Xerox,
                    Brother, Toshiba, Fujifilm, Epson)
inline constexpr std::size_t kPrinterVendorCount = 14;

// Indexed by the member's value.
inline constexpr std::array<std::string_view, kPrinterVendorCount> kPrinterVendorKeys = {
    "other", "trq",   "canon", "hp",      "km",      "kyocera",  "lexmark",
    "vadid", "sharp", "xerox", "brother", "toshiba", "fujifilm", "epson",
};

}  // namespace domain
