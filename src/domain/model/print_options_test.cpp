/*
 * Checks the print option conversion from the wire to the domain and back. The first test sets
 * each option and compares the written result as encoded bytes. The second probes enumeration
 * numbers at and beyond the ends of their lists, where a number must either survive the round trip
 * or vanish.
 */
#include "domain/model/print_options.h"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "domain/model/wire_test_support.h"

namespace domain {
namespace {

// Tray 6, bin 3, stapling 5 and punching 7 are the last members of their enumerations, while
// orientation 0 is a first one. With retain and borderless at false, a conversion that took 0 or
// false for absent would fail the comparison.
pb::RPrintOutputOptions every_option() {
    pb::RPrintOutputOptions w;
    w.copies = 3;
    w.page_from = 2;
    w.page_to = 9;
    w.duplex_type = 1;
    w.is_grayscale = true;
    w.is_retain = false;
    w.input_tray = 6;
    w.output_bin = 3;
    w.stapling = 5;
    w.punching = 7;
    w.collate = true;
    w.borderless = false;
    w.output_page_size = "A4";
    w.page_orientation = 0;
    w.scale = 50;
    w.job_tracking_id = "job-7f3a";
    return w;
}

TEST(PrintOptions, EveryOptionIsReadAndAllButThreeAreWritten) {
    const auto options = PrintOutputOptions::from_wire(test::through_bytes(every_option()));
    EXPECT_EQ(options, (PrintOutputOptions{
                           .copies = 3,
                           .page_from = 2,
                           .page_to = 9,
                           .duplex_type = DuplexType::Long,
                           .grayscale = true,
                           .retain = false,
                           .input_tray = InputTray::InputTray6,
                           .output_bin = OutputBin::OutputBin4,
                           .stapling = Stapling::StapleTopright,
                           .punching = Punching::PunchRight4,
                           .collate = true,
                           .borderless = false,
                           .output_page_size = "A4",
                           .page_orientation = PageOrientation::Portrait,
                           .scale = 50,
                           .job_tracking_id = "job-7f3a",
                       }));

    // The paper size, orientation and scale are never sent back; everything else is, present at false too.
    auto expected = every_option();
    expected.output_page_size.reset();
    expected.page_orientation.reset();
    expected.scale.reset();
    // Comparing the encoded form covers the whole record, so a field written by mistake shows up
    // as well as a missing one.
    EXPECT_EQ(test::hex(wire::encode_to_vector(options.to_wire())), test::hex(wire::encode_to_vector(expected)));

    // A record with no option set must encode to zero bytes, so the conversion adds no defaults of
    // its own.
    EXPECT_TRUE(wire::encode_to_vector(PrintOutputOptions::from_wire(pb::RPrintOutputOptions{}).to_wire()).empty());
    EXPECT_TRUE(wire::encode_to_vector(PrintOutputOptions{.output_page_size = "Letter",
                                                          .page_orientation = PageOrientation::Landscape,
                                                          .scale = 100}
                                           .to_wire())
                    .empty());
}

// An enumeration field of the wire options, set and read back.
struct EnumField {
    const char* name;
    // A pointer to member, so that one loop can set and read whichever field a case names.
    std::optional<std::int32_t> pb::RPrintOutputOptions::*field;
};

TEST(PrintOptions, EnumerationsOutsideTheirListsAreAbsent) {
    const EnumField duplex{"duplex_type", &pb::RPrintOutputOptions::duplex_type};
    const EnumField tray{"input_tray", &pb::RPrintOutputOptions::input_tray};
    const EnumField bin{"output_bin", &pb::RPrintOutputOptions::output_bin};
    const EnumField stapling{"stapling", &pb::RPrintOutputOptions::stapling};
    const EnumField punching{"punching", &pb::RPrintOutputOptions::punching};
    struct Case {
        // A reference: the EnumField objects above must outlive the table.
        const EnumField& field;
        std::int32_t wire;
        bool kept;
    };
    // The last number of each list is kept and the next one dropped, as with bin 3 and 4. Punching
    // 263 is 256 + 7: cut to the enum's eight bits before the range check, it would pass as
    // PunchRight4. The lowest 32-bit value is written as a difference because 2147483648 does not
    // fit an int.
    const Case cases[] = {
        {duplex, 0, true},   {duplex, 2, true},    {duplex, 3, false},     {duplex, -1, false},
        {tray, 0, true},     {tray, 6, true},      {tray, 7, false},       {tray, -2147483647 - 1, false},
        {bin, 3, true},      {bin, 4, false},      {stapling, 5, true},    {stapling, 6, false},
        {punching, 7, true}, {punching, 8, false}, {punching, 263, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field.name << " " << c.wire);
        pb::RPrintOutputOptions wire;
        wire.*c.field.field = c.wire;
        const auto back = PrintOutputOptions::from_wire(test::through_bytes(wire)).to_wire();
        // An unlisted number is lost on reading and not passed on: bin 4 becomes absent in
        // from_wire, so to_wire has nothing to write.
        EXPECT_EQ(back.*c.field.field, c.kept ? std::optional<std::int32_t>(c.wire) : std::nullopt);
    }

    struct Orientation {
        std::int32_t wire;
        std::optional<PageOrientation> read;
    };
    // Orientation is checked on the domain side because to_wire leaves it out; the round trip
    // above would give nullopt for 0 and 1 too.
    for (const auto& o : {Orientation{0, PageOrientation::Portrait}, Orientation{1, PageOrientation::Landscape},
                          Orientation{2, std::nullopt}, Orientation{-1, std::nullopt}}) {
        pb::RPrintOutputOptions wire;
        wire.page_orientation = o.wire;
        EXPECT_EQ(PrintOutputOptions::from_wire(wire).page_orientation, o.read) << o.wire;
    }
    // Ties number 2 to its member. The round trip alone would still pass if Long and Short were
    // swapped.
    pb::RPrintOutputOptions shorts;
    shorts.duplex_type = 2;
    EXPECT_EQ(PrintOutputOptions::from_wire(shorts).duplex_type, DuplexType::Short);
}

}  // namespace
}  // namespace domain
