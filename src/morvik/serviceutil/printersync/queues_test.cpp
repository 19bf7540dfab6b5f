#include "morvik/serviceutil/printersync/queues.h"

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/serviceutil/printersync/test_support.h"

namespace morvik::serviceutil::printersync {
namespace {

using domain::InputPortType;
using testing::FakeCups;
using testing::port;
using zepipc::model::SyncPrintersRequest;

// The paper size doubles as a success marker in these tests: a port whose queue was set up has
// "A4" in its record, while one that was skipped or failed has none.
SyncPrintersRequest with_paper(std::string size) {
    SyncPrintersRequest request;
    request.paper_size = std::move(size);
    return request;
}

SyncPrintersRequest offline() {
    SyncPrintersRequest request;
    request.offline = true;
    return request;
}

const std::filesystem::path kData = "/var/lib/vortad";
const std::string kPpd = "/var/lib/vortad/driver.ppd";

// Lists the queues for which creation was attempted, in order, including those the fake then
// refused. The prefix "lpadmin -p " is 11 characters long, so the name starts at index 11 and ends
// before the next space: "lpadmin -p Lobby -D Lobby" gives "Lobby". This relies on queue names
// having no spaces.
std::vector<std::string> created(const FakeCups& cups) {
    std::vector<std::string> out;
    for (const auto& c : cups.commands)
        if (c.starts_with("lpadmin -p ")) out.push_back(c.substr(11, c.find(' ', 11) - 11));
    return out;
}

TEST(QueueNames, CollidingPortsGetNumberedQueuesWithinCupssLength) {
    const std::string long_name(130, 'L');
    // Spaces, slashes and hashes become underscores, and names that differ only in case collide.
    // "floor#2" becomes floor_2, which clashes with Floor_2, then floor_2_2 clashes with
    // Floor_2_2, so it ends as floor_2_3. The suffix counts towards the limit of 127: the 130
    // letters are cut to 127, and the next name, equal after the cut, keeps 125 letters plus "_2".
    const auto names =
        assign_queue_names({port("Floor 2", 1), port("Floor/2", 2), port("floor#2", 3), port("Floor_2_2", 4),
                            port("Floor 2/West #3", 5), port(long_name, 6), port(long_name + "x", 7)});
    EXPECT_EQ(names, (std::vector<std::string>{"Floor_2", "Floor_2_2", "floor_2_3", "Floor_2_2_2", "Floor_2_West__3",
                                               std::string(127, 'L'), std::string(125, 'L') + "_2"}));
}

TEST(QueueNames, TheCreateCommandAddsDuplexThenColourOnlyWhenAsked) {
    // The whole vector is compared, so the order is fixed too. It matters to lpadmin, which takes
    // -E after -p as enabling the queue but -E before it as a demand for encryption.
    const std::vector<std::string> base{"-p",
                                        "Q",
                                        "-D",
                                        "Floor 2/West #3",
                                        "-v",
                                        "zepportmon://17",
                                        "-P",
                                        kPpd,
                                        "-E",
                                        "-o",
                                        "printer-error-policy=abort-job",
                                        "-o",
                                        "printer-is-shared=false",
                                        "-o",
                                        "cupsIPPSupplies=false",
                                        "-o",
                                        "cupsSNMPSupplies=false"};
    struct Case {
        std::optional<bool> color, duplex;
        std::chrono::seconds limit;
        std::vector<std::string> extra;
    };
    // Only duplex true and colour false add options; the opposite values give the same command as
    // unset ones. A limit of zero adds no job-cancel-after-default, and a real one puts it ahead
    // of both.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {}, {}},
        {true, false, {}, {}},
        {false, true, {}, {"-o", "Duplex=DuplexNoTumble", "-o", "ColorModel=Grayscale"}},
        {std::nullopt, true, {}, {"-o", "Duplex=DuplexNoTumble"}},
        {false, std::nullopt, {}, {"-o", "ColorModel=Grayscale"}},
        {false,
         true,
         queue_job_time_limit(600, 30),
         {"-o", "job-cancel-after-default=3600", "-o", "Duplex=DuplexNoTumble", "-o", "ColorModel=Grayscale"}},
    };
    for (const auto& c : cases) {
        auto expected = base;
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(create_arguments("Q", "Floor 2/West #3", "zepportmon://17", kPpd, c.color, c.duplex, c.limit),
                  expected);
    }
}

TEST(SyncCupsQueues, CreatesEachPortsQueueRemovesStaleOnesAndSetsTheDefault) {
    commons::testing::LogCapture log;
    FakeCups cups;
    // One queue of each kind: Old has a zepportmon URI whose id 9 matches no port, so it is stale;
    // Mine has a foreign URI and must survive; the third already belongs to port 17.
    cups.queues = {
        {"Old", "zepportmon://9"}, {"Mine", "socket://printer.example:9100"}, {"Floor_2_West__3", "zepportmon://17"}};
    SyncPrintersRequest request{.session_id = 501, .color = false, .duplex = true, .paper_size = "A4", .offline = {}};
    const auto records = sync_cups_queues(
        request, kData, {port("Floor 2/West #3", 17), port("Lobby", 18, InputPortType::Pull), port("Annex", 19)}, {},
        cups);

    ASSERT_EQ(records.size(), 3u);
    // The seventh value is is_default. It is true for Lobby alone, the only Pull port, although
    // Lobby is second in the list.
    EXPECT_EQ(records[0], (SyncedQueue{"A4", "Floor 2/West #3", 17, false, true, false, false, "Floor_2_West__3"}));
    EXPECT_EQ(records[1], (SyncedQueue{"A4", "Lobby", 18, false, true, false, true, "Lobby"}));
    EXPECT_FALSE(records[2].is_default);
    EXPECT_EQ(cups.queues, (std::map<std::string, std::string>{{"Floor_2_West__3", "zepportmon://17"},
                                                               {"Lobby", "zepportmon://18"},
                                                               {"Annex", "zepportmon://19"},
                                                               {"Mine", "socket://printer.example:9100"}}));
    EXPECT_EQ(cups.default_name, "Lobby");
    EXPECT_NE(std::find(cups.commands.begin(), cups.commands.end(), "delete Old"), cups.commands.end());
    // The single delete is Old's. The existing queue of port 17 is updated in place by running
    // lpadmin -p on it again, not by deleting and recreating it.
    EXPECT_EQ(
        std::count_if(cups.commands.begin(), cups.commands.end(), [](auto& c) { return c.starts_with("delete"); }), 1);
    // The port's own name goes into -D unchanged, while -p gets the cleaned one. The requested A4
    // has no option in this command; it shows up in the record.
    EXPECT_NE(std::find(cups.commands.begin(), cups.commands.end(),
                        "lpadmin -p Floor_2_West__3 -D Floor 2/West #3 -v zepportmon://17 -P " + kPpd +
                            " -E -o printer-error-policy=abort-job -o printer-is-shared=false -o "
                            "cupsIPPSupplies=false -o cupsSNMPSupplies=false -o Duplex=DuplexNoTumble -o "
                            "ColorModel=Grayscale"),
              cups.commands.end());
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug|morvik::serviceutil::printersync|Syncing 3 printers"),
              lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "debug|platform::unix::cups|Creating printer: Lobby, driver: " + kPpd),
        lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "debug|morvik::serviceutil::printersync|Setting default printer: Lobby"),
        lines.end());
}

TEST(SyncCupsQueues, TheDefaultIsTheFirstPullPortElseTheFirstPort) {
    struct Case {
        std::vector<InputPortType> types;
        std::string expected;
    };
    // Push, Pull, Push gives P2, since a Pull port beats an earlier Push port. With two Pull
    // ports, or with none, the order of the list decides and P1 wins.
    const Case cases[] = {
        {{InputPortType::Push, InputPortType::Push, InputPortType::Push}, "P1"},
        {{InputPortType::Push, InputPortType::Pull, InputPortType::Push}, "P2"},
        {{InputPortType::Pull, InputPortType::Pull}, "P1"},
    };
    for (const auto& c : cases) {
        FakeCups cups;
        std::vector<domain::InputPort> ports;
        for (std::size_t i = 0; i < c.types.size(); ++i)
            ports.push_back(port("P" + std::to_string(i + 1), static_cast<std::int32_t>(i + 1), c.types[i]));
        const auto records = sync_cups_queues({}, kData, ports, {}, cups);
        EXPECT_EQ(cups.default_name, c.expected);
        // Every record is checked, so a second queue flagged as default would fail the test as
        // well.
        for (const auto& r : records)
            EXPECT_EQ(r.is_default, r.queue == c.expected) << r.queue;
    }
}

TEST(SyncCupsQueues, ABusyOrFailingPortKeepsItsQueueAndLeavesTheOthersDefault) {
    FakeCups cups;
    cups.queues = {{"Busy", "zepportmon://1"}};
    // Both failure switches act on one port each: a printing queue is not touched at all, whereas
    // a refused one gets its lpadmin command and fails on it.
    cups.printing = {"Busy"};
    cups.refused = {"Broken"};
    const auto records = sync_cups_queues(with_paper("A4"), kData,
                                          {port("Busy", 1), port("Lobby", 2, InputPortType::Pull), port("Broken", 3)},
                                          {.port_type = domain::PrinterPortType::Ipp}, cups);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].paper_size, std::nullopt);
    EXPECT_EQ(records[1].paper_size, "A4");
    EXPECT_EQ(records[2].paper_size, std::nullopt);
    // Busy is missing because no command was sent for it; Broken is listed because its command was
    // sent and then refused.
    EXPECT_EQ(created(cups), (std::vector<std::string>{"Lobby", "Broken"}));
    // The settings ask for IPP here, yet the busy queue keeps its zepportmon URI, which shows that
    // it was not rewritten.
    EXPECT_EQ(cups.queues.at("Busy"), "zepportmon://1") << "a printing queue is left as it is";
    // The default was set, and the records say so, whatever became of the other ports.
    EXPECT_EQ(cups.default_name, "Lobby");
    EXPECT_FALSE(records[0].is_default);
    EXPECT_TRUE(records[1].is_default);
    EXPECT_FALSE(records[2].is_default);
    EXPECT_TRUE(records[1].ipp);
}

TEST(SyncCupsQueues, TheDefaultFlagsFollowWhatCupsHas) {
    {  // the default port is busy: CUPS keeps its earlier default, which is that queue
        FakeCups cups;
        cups.queues = {{"Lobby", "zepportmon://2"}};
        cups.printing = {"Lobby"};
        // The lower-case spelling is deliberate: the default read back from CUPS must match the
        // queue "Lobby" regardless of case.
        cups.default_name = "lobby";
        const auto records =
            sync_cups_queues({}, kData, {port("Annex", 1), port("Lobby", 2, InputPortType::Pull)}, {}, cups);
        EXPECT_FALSE(records[0].is_default);
        EXPECT_TRUE(records[1].is_default);
    }
    {  // setting the default fails: nobody is
        FakeCups cups;
        cups.set_default_fails = true;
        const auto records = sync_cups_queues({}, kData, {port("Annex", 1)}, {}, cups);
        EXPECT_FALSE(records[0].is_default);
    }
    {  // the default cannot be read back: the flag is whether it was set
        FakeCups cups;
        cups.default_query_fails = true;
        const auto records = sync_cups_queues({}, kData, {port("Annex", 1), port("Lobby", 2)}, {}, cups);
        // With no Pull port, Annex is chosen for being first. Setting it succeeded, and that
        // result stands in for the answer CUPS could not give.
        EXPECT_TRUE(records[0].is_default);
        EXPECT_FALSE(records[1].is_default);
    }
}

TEST(SyncCupsQueues, StaleQueuesStayWhenOfflineWhilePrintingAndWhenTheListingFails) {
    {
        FakeCups cups;
        cups.queues = {{"Old", "zepportmon://9"}, {"Printing", "http://127.0.0.1:7311/ipp/8"}};
        cups.printing = {"Printing"};
        // An empty port list gives no records, but stale queues are still removed. Both queues are
        // stale here; only the one that is printing stays.
        EXPECT_TRUE(sync_cups_queues({}, kData, {}, {}, cups).empty());
        EXPECT_EQ(cups.queues, (std::map<std::string, std::string>{{"Printing", "http://127.0.0.1:7311/ipp/8"}}));
    }
    {
        FakeCups cups;
        cups.queues = {{"Old", "zepportmon://9"}};
        // An offline request still creates queues for its ports and only leaves out the removal of
        // stale ones.
        EXPECT_EQ(sync_cups_queues(offline(), kData, {port("New", 1)}, {}, cups).size(), 1u);
        EXPECT_TRUE(cups.queues.contains("Old"));
        EXPECT_TRUE(cups.queues.contains("New"));
    }
    {
        FakeCups cups;
        cups.listing_fails = true;
        cups.queues = {{"Old", "zepportmon://9"}};
        // Without a listing nothing can be recognised as stale, so Old stays, but New is created
        // all the same.
        EXPECT_EQ(sync_cups_queues({}, kData, {port("New", 1)}, {}, cups)[0].paper_size, std::nullopt);
        EXPECT_TRUE(cups.queues.contains("Old"));
        EXPECT_TRUE(cups.queues.contains("New"));
    }
}

TEST(SyncCupsQueues, OnlyQueuesWithTheConfiguredWebPortsUriAreOurs) {
    FakeCups cups;
    cups.web_port = 8631;
    // Ownership depends on the exact address, including the web port. Ours matches 8631 and is
    // removed because no port has id 5; Old_port differs in the port number. Lookalike has an x in
    // place of each dot and would be deleted if the dots were matched as wildcards.
    cups.queues = {{"Ours", "http://127.0.0.1:8631/ipp/5"},
                   {"Old_port", "http://127.0.0.1:7311/ipp/6"},
                   {"Lookalike", "http://127x0x0x1:8631/ipp/7"}};
    const auto records = sync_cups_queues({}, kData, {port("New", 17)},
                                          {.port_type = domain::PrinterPortType::Ipp, .web_port = 8631}, cups);
    EXPECT_EQ(cups.queues.at("New"), "http://127.0.0.1:8631/ipp/17");
    EXPECT_FALSE(cups.queues.contains("Ours"));
    EXPECT_TRUE(cups.queues.contains("Old_port"));
    EXPECT_TRUE(cups.queues.contains("Lookalike"));
}

TEST(SyncCupsQueues, ANameThatReadsAsAnOptionFailsThatPortAlone) {
    FakeCups cups;
    // lpadmin would read "-x" as its own delete option. The port is rejected before an lpadmin -p
    // is recorded for it, and Lobby is handled as usual.
    const auto records = sync_cups_queues(with_paper("A4"), kData, {port("-x", 1), port("Lobby", 2)}, {}, cups);
    EXPECT_EQ(records[0].paper_size, std::nullopt);
    EXPECT_EQ(records[1].paper_size, "A4");
    EXPECT_EQ(created(cups), (std::vector<std::string>{"Lobby"}));
    EXPECT_FALSE(records[0].is_default) << "the default port failed: CUPS has none";
}

TEST(ToolBudget, TheRunsShareItFromTheFirstOnAndNoneStartsOnceItIsSpent) {
    using namespace std::chrono_literals;
    commons::testing::LogCapture log;
    auto clock = std::make_shared<runtime::ManualClock>();
    ToolBudget budget(120s, clock);
    // The budget starts with the first next_run, not with the constructor, so this hour costs
    // nothing and the full 120 s are still there.
    clock->advance(1h);  // before the first run: the request's look-up, say
    EXPECT_EQ(budget.next_run().value(), 120s);
    clock->advance(100s);
    EXPECT_EQ(budget.next_run().value(), 20s);
    clock->advance(20s);
    // After 100 s and 20 s nothing is left of the 120 s. Asking twice shows that each further run
    // is refused, while the log below has the warning just once.
    for (int run = 0; run < 2; ++run) {
        const auto spent = budget.next_run();
        ASSERT_FALSE(spent);
        EXPECT_EQ(spent.error().message(), "The CUPS tools of this request have used up their 120 s");
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "warn|morvik::serviceutil::printersync|The CUPS tools of this request have used up "
                               "their 120 s"}));
}

TEST(SystemCupsTools, WithNoTimeLeftNoToolStarts) {
    commons::testing::LogCapture log;
    // With a zero budget every call must fail before it launches a process. The empty log of the
    // spawn target at the end confirms this, since failed calls alone could also come from tools
    // that ran.
    SystemCupsTools cups(platform::unix::cups::kDefaultWebPort, runtime::Duration::zero());
    EXPECT_FALSE(cups.list_queues());
    EXPECT_FALSE(cups.printer_states());
    EXPECT_FALSE(cups.delete_queue("Lobby"));
    EXPECT_FALSE(cups.lpadmin({"-d", "Lobby"}));
    EXPECT_FALSE(cups.default_queue());
    EXPECT_TRUE(log.lines_of(commons::spawn::kLogTarget).empty());
}

}  // namespace
}  // namespace morvik::serviceutil::printersync
