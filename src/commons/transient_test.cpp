#include "commons/transient.h"

#include <cerrno>
#include <future>

#include <gtest/gtest.h>

namespace commons {
namespace {

TEST(Transient, AFullDiskOrQuotaIsNoSpaceAndNothingElseIs) {
    struct Case {
        std::error_code error;
        std::optional<Transient> expected;
    } cases[] = {
        {std::error_code(ENOSPC, std::system_category()), Transient::NoSpace},
        {std::error_code(EDQUOT, std::system_category()), Transient::NoSpace},
        {std::make_error_code(std::errc::no_space_on_device), Transient::NoSpace},
        // A file too large for its limit stays too large; so does a refusal.
        {std::error_code(EFBIG, std::system_category()), std::nullopt},
        {std::error_code(EACCES, std::system_category()), std::nullopt},
        {std::error_code(), std::nullopt},
        // The same number in another category is another error.
        {std::error_code(ENOSPC, std::future_category()), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transient_of(c.error), c.expected) << c.error.category().name() << " " << c.error.value();
}

}  // namespace
}  // namespace commons
