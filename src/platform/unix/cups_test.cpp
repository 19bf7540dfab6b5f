/*
 * Fixes the text rules for CUPS queues (reading lpstat output and cups-files.conf, cleaning queue
 * names) with literal inputs, so those cases need neither a scheduler nor the CUPS tools. Two
 * tests go through the process environment instead: one empties PATH to show that a refused name
 * starts no command, the other points CUPS_SERVERROOT at a temporary folder. The environment
 * belongs to the whole process, so such tests must not run beside others in threads of one
 * process.
 */
#include "platform/unix/cups.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "commons/accounts.h"
#include "commons/testing/support.h"

namespace platform::unix::cups {
namespace {

TEST(Cups, ServiceQueuesAreThoseWithTheServicesDeviceUris) {
    const std::string output =
        "device for Office_1: http://127.0.0.1:7311/ipp/42\n"
        "device for Office_2: zepportmon://42\n"
        "device for Other: socket://printer.example:9100\n"
        "device for Remote: http://10.0.0.9:7311/ipp/42\n"
        "device for Bare: http://127.0.0.1:7311/ipp/\n"
        "device for Secure: https://127.0.0.1:7311/ipp/42\n"
        "device for \t Spaced: http://127.0.0.1:7311/ipp/7\r\n"
        "device for Tabbed:\thttp://127.0.0.1:7311/ipp/8\n"
        "printer Office_1 is idle.\n"
        "device for B\xC3\xBCro: zepportmon://9";
    // Remote fails on the host, Secure on the scheme, Bare for having nothing after the prefix,
    // and Tabbed because a tab instead of a space follows the colon. Spaced shows that white space
    // around the name and a "\r" at the line's end do no harm, and the last line counts without a
    // newline.
    EXPECT_EQ(service_queues(output), (std::vector<std::string>{"Office_1", "Office_2", "Spaced", "B\xC3\xBCro"}));
    EXPECT_TRUE(service_queues("").empty());
    EXPECT_TRUE(service_queues("lpstat: No destinations added.\n").empty());
}

TEST(Cups, TheIppPrefixIsTheWebPortsAndItsDotsAreDots) {
    const std::string output =
        "device for Default: http://127.0.0.1:7311/ipp/1\n"
        "device for Moved: http://127.0.0.1:8631/ipp/2\n"
        "device for Lookalike: http://127x0y0z1:7311/ipp/3\n"
        "device for Lookalike2: http://127.0.0.1:8631/ippx4\n"
        "device for Monitor: zepportmon://5\n"
        "device for Monitor2: zepportmonx//6\n";
    // Lookalike would match if the prefix were used as a pattern whose dots fit any character,
    // Lookalike2 if its last slash were not compared. Monitor appears for either port, since its
    // prefix names none.
    EXPECT_EQ(service_queues(output), (std::vector<std::string>{"Default", "Monitor"}));
    EXPECT_EQ(service_queues(output, 8631), (std::vector<std::string>{"Moved", "Monitor"}));
    EXPECT_EQ(ipp_device_prefix(8631), "http://127.0.0.1:8631/ipp/");
    EXPECT_EQ(ipp_device_prefix(kDefaultWebPort), kIppDevicePrefix);
}

TEST(Cups, TheDefaultDestinationIsNamedByLpstat) {
    EXPECT_EQ(default_destination_of("system default destination: Office_1\n"), "Office_1");
    // This text contains the words "system default destination" too, so finding them anywhere in
    // the line would not be enough.
    EXPECT_EQ(default_destination_of("no system default destination\n"), std::nullopt);
    EXPECT_EQ(default_destination_of(""), std::nullopt);
}

TEST(Cups, NoDestinationsIsToldFromOtherLpstatErrors) {
    EXPECT_TRUE(is_no_destinations(ExecError::other("lpstat: No destinations added.")));
    EXPECT_FALSE(is_no_destinations(ExecError::other("lpstat: Bad file descriptor")));
    EXPECT_FALSE(is_no_destinations(ExecError::os(std::make_error_code(std::errc::no_such_file_or_directory))));
}

TEST(Cups, APrintingQueueIsNamedExactlyOnANowPrintingLine) {
    const std::string output =
        "printer Office_1 is idle.  enabled since Tue Dec 15 22:03:30 2026\n"
        "printer Office_2 now printing Office_2-1.  enabled since Tue Dec 15 22:03:36 2026\n"
        "printer \t Wide \t now printing Wide-3.\n"
        "printer Office_22 now printing Office_22-4.\n";
    struct Case {
        std::string_view queue;
        bool printing;
    };
    // "Office" begins the names of other queues and "Office_2" begins "Office_22", so only a
    // comparison of the whole name, case included, gives these answers.
    const Case cases[] = {{"Office_2", true}, {"Wide", true},      {"Office_1", false},
                          {"Office", false},  {"Office_22", true}, {"office_2", false}};
    for (const auto& c : cases)
        EXPECT_EQ(is_printing(output, c.queue), c.printing) << c.queue;
}

TEST(Cups, QueueNamesLoseWhiteSpaceSlashAndHash) {
    struct Case {
        std::string_view name;
        std::string_view queue;
    };
    // Each refused character gives its own underscore and runs are not merged: the space and "#"
    // in "East #1" become two, as in "East__1".
    const Case cases[] = {
        {"Floor 2/East #1", "Floor_2_East__1"},
        {"Office_1", "Office_1"},
        {"a\tb\nc", "a_b_c"},
        {"No\xC2\xA0"
         "break",
         "No_break"},  // U+00A0 is white space too, one character, one underscore
        {"  ", "__"},
        {"", ""},
        // The other characters CUPS refuses, controls and DEL included; "@", "-" and "%" stay.
        {"a?b'c\"d\\e", "a_b_c_d_e"},
        {"ctl\x01\x1f\x7f", "ctl___"},
        {"mail@host-1%", "mail@host-1%"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(queue_name(c.name), c.queue) << c.name;
        // A name that was already cleaned may be passed in again, and must still mean the same
        // queue.
        EXPECT_EQ(queue_name(queue_name(c.name)), queue_name(c.name)) << c.name;
    }
}

TEST(Cups, QueueNamesStayWithinCupssLengthOnACharactersStart) {
    EXPECT_EQ(queue_name(std::string(200, 'a')), std::string(kMaxQueueNameBytes, 'a'));
    EXPECT_EQ(queue_name(std::string(kMaxQueueNameBytes, 'a')), std::string(kMaxQueueNameBytes, 'a'));
    // 126 bytes and a two-byte character that would end at byte 128: the character goes whole.
    const std::string name = std::string(126, 'a') + "\xC3\xBC" + "b";
    EXPECT_EQ(queue_name(name), std::string(126, 'a'));
    // Here the two-byte character ends exactly at byte 127, so it stays and only the "b" is cut.
    const std::string fits = std::string(125, 'a') + "\xC3\xBC" + "b";
    EXPECT_EQ(queue_name(fits), std::string(125, 'a') + "\xC3\xBC");
}

TEST(Cups, AQueueArgumentMustNotLookLikeAnOption) {
    EXPECT_EQ(queue_argument("Floor 2").value_or("refused"), "Floor_2");
    // The check looks at the cleaned name: the leading space has become "_", so the "-" no longer
    // comes first.
    EXPECT_EQ(queue_argument(" -x").value_or("refused"), "_-x");
    for (std::string_view name : {"-x", "--help", "-"}) {
        auto refused = queue_argument(name);
        ASSERT_FALSE(refused) << name;
        // A refusal is not a system error, which is how the deletion test below tells it from a
        // command that failed to start.
        EXPECT_FALSE(refused.error().is_os());
        EXPECT_NE(refused.error().message().find("must not begin with \"-\""), std::string::npos);
    }
}

TEST(Cups, DeletingARefusedNameRunsNoCommand) {
    commons::testing::LogCapture log;
    // An empty search path: any command run would fail to start with the system's error instead.
    const char* path = ::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = path ? path : "";
    ::setenv("PATH", "", 1);
    auto result = delete_printer("-x Office");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().is_os());
    // The line carries the name as given, not "-x_Office", and is logged even though the name is
    // then refused.
    EXPECT_EQ(log.lines_of(kLogTarget), std::vector<std::string>{"debug|Deleting printer -x Office"});
    EXPECT_TRUE(log.lines_of(commons::spawn::kLogTarget).empty());
}

TEST(Cups, TheDriverFileLivesInTheDirectory) {
    EXPECT_EQ(driver_ppd_path("/Library/vortad"), std::filesystem::path("/Library/vortad/driver.ppd"));
}

TEST(Cups, TheBackendUserIsTheLastUserDirectiveOfCupsFilesConfElseLp) {
    // The last value wins and may be a number, kept as text. A commented directive, one without a
    // value, a longer word such as "Users", and "User" inside another directive's value all leave
    // the default.
    const std::pair<const char*, const char*> cases[] = {
        {"", "lp"},
        {"#User cupsys\nSystemGroup lpadmin\n", "lp"},
        {"User cupsys\n", "cupsys"},
        {"  user\tcupsys  # the spooler's own\r\nGroup lp\n", "cupsys"},
        {"User cupsys\nUSER 7\n", "7"},
        {"User\nUsers cupsys\nUserName x\n", "lp"},
        {"Group cupsys\nServerRoot /etc/User\n", "lp"},
    };
    for (const auto& [text, user] : cases)
        EXPECT_EQ(backend_user_of(text), user) << text;
}

TEST(Cups, TheBackendUidIsFoundInTheServerRootsFileThroughTheUserDatabase) {
    commons::testing::TempDir root;
    const char* saved = ::getenv("CUPS_SERVERROOT");
    const std::string before = saved ? saved : "";
    ::setenv("CUPS_SERVERROOT", root.path().c_str(), 1);
    struct Case {
        const char* file;  // none: no file
        std::optional<std::uint32_t> uid;
    };
    // Root has to exist for the test to mean anything, but a machine may lack "lp"; the expected
    // result without a file is therefore taken from the same database.
    const auto root_account = commons::account_by_name("root");
    ASSERT_TRUE(root_account);
    const auto lp = commons::account_by_name("lp");
    // 4242 needs no account, as a numeric id is returned without a lookup; an unknown name gives
    // none rather than the default account.
    const Case cases[] = {
        {nullptr, lp ? std::optional(lp->uid) : std::nullopt},
        {"User root\n", root_account->uid},
        {"User 4242\n", 4242U},
        {"User no-such-account-here\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // Removed first so that a case without a file does not see the one before it; removing a
        // missing file is no error.
        std::filesystem::remove(root / "cups-files.conf");
        if (c.file) std::ofstream(root / "cups-files.conf") << c.file;
        EXPECT_EQ(backend_uid(), c.uid) << (c.file ? c.file : "no file");
    }
    // A variable that was unset has to be unset again, because an empty value is not the same as
    // none.
    if (saved) {
        ::setenv("CUPS_SERVERROOT", before.c_str(), 1);
    } else {
        ::unsetenv("CUPS_SERVERROOT");
    }
}

}  // namespace
}  // namespace platform::unix::cups
