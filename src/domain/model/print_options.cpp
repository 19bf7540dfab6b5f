/*
 * Converts print options between the wire record and the domain struct, field by field. Plain
 * optionals are assigned as they are, so an explicit false stays distinct from an absent value.
 * Enumerations go through the two templates below, one for each direction.
 */
#include "domain/model/print_options.h"

#include "domain/model/wire_values.h"

namespace domain {
namespace {

// E appears only inside the result type, so each call has to name it. Absent and unlisted numbers
// both give nullopt: input tray 6 reads as InputTray6, 7 as nothing.
template <class E>
std::optional<E> option_from_wire(const std::optional<std::int32_t>& wire) {
    if (!wire) return std::nullopt;
    return enum_opt<E>(*wire);
}

template <class E>
std::optional<std::int32_t> option_to_wire(const std::optional<E>& option) {
    if (!option) return std::nullopt;
    return enum_to_wire(*option);
}

}  // namespace

PrintOutputOptions PrintOutputOptions::from_wire(const pb::RPrintOutputOptions& wire) {
    // The initialisers must keep the declaration order of the struct. A member missing from this
    // list still compiles and reads as absent.
    return PrintOutputOptions{
        .copies = wire.copies,
        .page_from = wire.page_from,
        .page_to = wire.page_to,
        .duplex_type = option_from_wire<DuplexType>(wire.duplex_type),
        .grayscale = wire.is_grayscale,
        .retain = wire.is_retain,
        .input_tray = option_from_wire<InputTray>(wire.input_tray),
        .output_bin = option_from_wire<OutputBin>(wire.output_bin),
        .stapling = option_from_wire<Stapling>(wire.stapling),
        .punching = option_from_wire<Punching>(wire.punching),
        .collate = wire.collate,
        .borderless = wire.borderless,
        .output_page_size = wire.output_page_size,
        .page_orientation = option_from_wire<PageOrientation>(wire.page_orientation),
        .scale = wire.scale,
        .job_tracking_id = wire.job_tracking_id,
    };
}

pb::RPrintOutputOptions PrintOutputOptions::to_wire() const {
    // Starts with no field set, so an option not assigned below is not encoded.
    pb::RPrintOutputOptions wire;
    wire.copies = copies;
    wire.page_from = page_from;
    wire.page_to = page_to;
    wire.duplex_type = option_to_wire(duplex_type);
    wire.is_grayscale = grayscale;
    wire.is_retain = retain;
    wire.input_tray = option_to_wire(input_tray);
    wire.output_bin = option_to_wire(output_bin);
    wire.stapling = option_to_wire(stapling);
    wire.punching = option_to_wire(punching);
    wire.collate = collate;
    wire.borderless = borderless;
    // output_page_size, page_orientation and scale stay absent.
    wire.job_tracking_id = job_tracking_id;
    return wire;
}

}  // namespace domain
