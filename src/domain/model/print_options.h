// Print output options: the finishing and layout choices of a request to output a document. They travel
// in the print-output intent and its result and become the render options of document output. Every
// option is optional: an absent one is not set by the request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/documents.wire.h"
#include "domain/model/document.h"

namespace domain {

enum class InputTray : std::uint8_t {
    InputManual = 0,
    InputTray1 = 1,
    InputTray2 = 2,
    InputTray3 = 3,
    InputTray4 = 4,
    InputTray5 = 5,
    InputTray6 = 6,
};
BOOST_DESCRIBE_ENUM(InputTray, InputManual, InputTray1, InputTray2, InputTray3, InputTray4, InputTray5, InputTray6)

enum class OutputBin : std::uint8_t { OutputBin1 = 0, OutputBin2 = 1, OutputBin3 = 2, OutputBin4 = 3 };
BOOST_DESCRIBE_ENUM(OutputBin, OutputBin1, OutputBin2, OutputBin3, OutputBin4)

enum class Stapling : std::uint8_t {
    StapleLeft2 = 0,
    StapleRight2 = 1,
    StapleTop2 = 2,
    StapleCenter2 = 3,
    StapleTopleft = 4,
    StapleTopright = 5,
};
BOOST_DESCRIBE_ENUM(Stapling, StapleLeft2, StapleRight2, StapleTop2, StapleCenter2, StapleTopleft, StapleTopright)

enum class Punching : std::uint8_t {
    PunchLeft2 = 0,
    PunchRight2 = 1,
    PunchTop2 = 2,
    PunchLeft3 = 3,
    PunchRight3 = 4,
    PunchTop3 = 5,
    PunchLeft4 = 6,
    PunchRight4 = 7,
};
BOOST_DESCRIBE_ENUM(Punching, PunchLeft2, PunchRight2, PunchTop2, PunchLeft3, PunchRight3, PunchTop3, PunchLeft4,
                    PunchRight4)

enum class PageOrientation : std::uint8_t { Portrait = 0, Landscape = 1 };
BOOST_DESCRIBE_ENUM(PageOrientation, Portrait, Landscape)

// Reading takes an enumeration only when its wire value is in the list (a negative one never is) and
// leaves the option absent otherwise. Writing leaves out output_page_size, page_orientation and scale:
// the options the service sends never carry them, whatever the record holds.
struct PrintOutputOptions {
    std::optional<std::int32_t> copies{};
    std::optional<std::int32_t> page_from{};  // first page to print
    std::optional<std::int32_t> page_to{};    // last page to print
    std::optional<DuplexType> duplex_type{};
    std::optional<bool> grayscale{};
    std::optional<bool> retain{};  // keep the document after output
    std::optional<InputTray> input_tray{};
    std::optional<OutputBin> output_bin{};
    std::optional<Stapling> stapling{};
    std::optional<Punching> punching{};
    std::optional<bool> collate{};
    std::optional<bool> borderless{};
    std::optional<std::string> output_page_size{};  // paper size name
    std::optional<PageOrientation> page_orientation{};
    std::optional<std::int32_t> scale{};
    std::optional<std::string> job_tracking_id{};  // by which the requester follows the job

    static PrintOutputOptions from_wire(const pb::RPrintOutputOptions& wire);
    pb::RPrintOutputOptions to_wire() const;

    friend bool operator==(const PrintOutputOptions&, const PrintOutputOptions&) = default;
};
BOOST_DESCRIBE_STRUCT(PrintOutputOptions, (),
                      (copies, page_from, page_to, duplex_type, grayscale, retain, input_tray, output_bin, stapling,
                       punching, collate, borderless, output_page_size, page_orientation, scale, job_tracking_id))

}  // namespace domain
