/*
 * Checks the start of the core: where the client identifier comes from, what a first or repeated
 * initialisation stores and creates, which failures are only warned of, and how directory modes
 * are set. Most initialisation cases use a ProcessContext of their own, since the cells of the
 * shared one cannot be reset between tests. LogCapture replaces the global log backend while it
 * lives, so the expected records can be compared as text. The last tests race threads on one
 * OnceCell and read the shared context.
 */
#include "clientapp/core/init.h"

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clientapp/core/test_support.h"
#include "commons/log.h"

namespace zepmorvik::init {
namespace {
namespace fs = std::filesystem;
using commons::Uuid;
using commons::log::Level;
using zepmorvik::test::TempDir;

// The two values differ, so a result shows whether it came from the configuration or from the
// machine.
const Uuid kConfigured = *Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
const Uuid kMachine = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");

// Keeps records as "level|target|message" lines, so one string comparison covers the level, the
// target and the text.
class CollectingBackend final : public commons::log::Backend {
public:
    // Lets debug records through, which the expected lists below depend on.
    bool enabled(Level level, std::string_view) const noexcept override { return level != Level::Off; }
    void write(Level level, std::string_view target, std::string_view message) noexcept override {
        std::lock_guard lock(mutex_);
        lines.push_back(fmt::format("{}|{}|{}", commons::log::level_name(level), target, message));
    }
    // Writers append under the mutex, but readers take no lock, so read it only when nothing is
    // logging any more.
    std::vector<std::string> lines;

private:
    std::mutex mutex_;
};

// Collects the records written while it lives.
class LogCapture {
public:
    LogCapture() : backend_(std::make_shared<CollectingBackend>()) { commons::log::set_backend(backend_); }
    // Resets the backend to none rather than to the previous one, so captures must not be nested.
    ~LogCapture() { commons::log::set_backend(nullptr); }
    const std::vector<std::string>& lines() const { return backend_->lines; }

private:
    std::shared_ptr<CollectingBackend> backend_;
};

// An empty `uuid` leaves the identifier unconfigured; the other settings keep their defaults.
std::shared_ptr<const config::CoreConfiguration> configuration_at(const fs::path& data, std::optional<Uuid> uuid) {
    auto c = config::CoreConfiguration::defaults();
    c.data_location = data;
    c.uuid = uuid;
    return std::make_shared<const config::CoreConfiguration>(std::move(c));
}

TEST(ClientUuid, ConfiguredThenMachineThenOneRandomPerProcess) {
    auto c = config::CoreConfiguration::defaults();
    int machine_reads = 0;
    const remoting::MachineUuidReader machine = [&]() -> commons::Result<Uuid, std::error_code> {
        ++machine_reads;
        return kMachine;
    };
    const remoting::MachineUuidReader unreadable = []() -> commons::Result<Uuid, std::error_code> {
        return commons::Err{std::make_error_code(std::errc::not_supported)};
    };

    c.uuid = kConfigured;
    EXPECT_EQ(remoting::client_uuid(c, machine), kConfigured);
    // The reader was never called, so a configured uuid spares the machine lookup altogether.
    EXPECT_EQ(machine_reads, 0);

    c.uuid.reset();
    EXPECT_EQ(remoting::client_uuid(c, machine), kMachine);

    const Uuid fallback = remoting::client_uuid(c, unreadable);
    EXPECT_NE(fallback, kMachine);
    // The high four bits of byte 6 hold the version of a UUID.
    EXPECT_EQ(fallback.bytes()[6] >> 4, 4) << "version 4";
    // One run must present one identifier: the registration, the key-store request and the "uuid" file
    // would otherwise disagree.
    EXPECT_EQ(remoting::client_uuid(c, unreadable), fallback);
}

TEST(InitializeCore, InstallsConfigurationCreatesDirectoriesAndFixesTheClientId) {
    TempDir dir;
    ProcessContext context;
    // Does not exist yet, so the call has to create both this directory and "temp" below it.
    const auto data = dir / "data";
    auto config = configuration_at(data, kConfigured);

    LogCapture log;
    initialize_core(context, config);

    EXPECT_EQ(context.configuration(), config);
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(fs::is_directory(data / "temp"));
    EXPECT_EQ(context.event_client_uuid(), kConfigured);
    const std::vector<std::string> expected = {
        "debug|morvik::init|Initializing ZEP client core",
        "debug|morvik::init|Using data directory: " + data.string(),
        "debug|morvik::init|Using temp directory: " + (data / "temp").string(),
        "debug|morvik::init|Initialized event context with client uuid: 3f2504e0-4f89-11d3-9a0c-0305e82c3301",
    };
    // Comparing the whole list also proves the order and that no warning was written.
    EXPECT_EQ(log.lines(), expected);
}

TEST(InitializeCore, SecondCallKeepsFirstValuesButCreatesDirectoriesAgain) {
    TempDir dir;
    ProcessContext context;
    auto first = configuration_at(dir / "first", kConfigured);
    initialize_core(context, first);
    // Removes what the first call made, so that a "temp" found there later can only come from the
    // second call.
    fs::remove_all(dir / "first");

    auto second = configuration_at(dir / "second", kMachine);
    initialize_core(context, second);

    EXPECT_EQ(context.configuration(), first);
    EXPECT_EQ(context.event_client_uuid(), kConfigured);
    // The data directory follows the configuration passed in, even though that one was not
    // installed.
    EXPECT_TRUE(fs::is_directory(dir / "second"));
    // The temporary directory belongs to the installed configuration.
    EXPECT_TRUE(fs::is_directory(dir / "first" / "temp"));
    EXPECT_FALSE(fs::exists(dir / "second" / "temp"));
}

TEST(InitializeCore, EarlyReadersFixDefaultsAndTheNilId) {
    TempDir dir;
    // Only reads the real default location; nothing is created there, because initialize_core is
    // not called on this context.
    EXPECT_EQ(ProcessContext().configuration()->data_location, config::default_data_dir());

    // The defaults' data location is the test's own: core initialisation makes the temporary directory there.
    ProcessContext context([&] {
        auto c = config::CoreConfiguration::defaults();
        c.data_location = dir / "defaults";
        return c;
    });
    const auto defaults = context.configuration();
    EXPECT_EQ(defaults->data_location, dir / "defaults");
    // This read is itself a step of the test: it fixes the nil identifier, which the
    // initialisation below can no longer replace.
    EXPECT_EQ(context.event_client_uuid(), Uuid::nil());

    initialize_core(context, configuration_at(dir / "data", kConfigured));
    EXPECT_EQ(context.configuration(), defaults);
    EXPECT_EQ(context.event_client_uuid(), Uuid::nil());
    EXPECT_TRUE(fs::is_directory(dir / "defaults" / "temp")) << "the temporary directory of the installed one";
    // "data" itself is created, being the given location, but its "temp" is not.
    EXPECT_FALSE(fs::exists(dir / "data" / "temp"));
    // False means that the cell was already filled.
    EXPECT_FALSE(context.install_configuration(configuration_at(dir / "other", {})));
}

TEST(InitializeCore, DirectoriesThatCannotBeMadeAreWarnedOfAndTheStartGoesOn) {
    TempDir dir;
    test::write_file(dir / "file", "not a directory");
    fs::create_directories(dir / "data");
    test::write_file(dir / "data" / "temp", "not a directory either");
    const std::string not_a_directory = std::make_error_code(std::errc::not_a_directory).message();
    struct Case {
        fs::path data;
        std::vector<std::string> warnings;
    };
    // The cases fail at different steps. In the first, the parent of the data directory is a file,
    // so making the parents fails. In the second, the data location itself is a file, which mkdir
    // reports as existing. In the third, the data directory is fine and only "temp" is blocked, so
    // one warning is expected instead of two.
    const Case cases[] = {
        {dir / "file" / "data",
         {"warn|Cannot create the data directory " + (dir / "file" / "data").string() + ": " + not_a_directory,
          "warn|Cannot create the temp directory " + (dir / "file" / "data" / "temp").string() + ": " +
              not_a_directory}},
        {dir / "file",
         {"warn|Cannot create the data directory " + (dir / "file").string() + ": " + not_a_directory,
          "warn|Cannot create the temp directory " + (dir / "file" / "temp").string() + ": " + not_a_directory}},
        {dir / "data", {"warn|Cannot create the temp directory " + (dir / "data" / "temp").string() + ": " +
                        not_a_directory}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        ProcessContext context;
        LogCapture log;
        initialize_core(context, configuration_at(c.data, kConfigured));
        std::vector<std::string> warnings;
        // The prefix "warn|morvik::init|" is 18 characters long; cutting it off and putting
        // "warn|" back leaves the form used in the table.
        for (const auto& line : log.lines())
            if (line.starts_with("warn|morvik::init|")) warnings.push_back("warn|" + line.substr(18));
        EXPECT_EQ(warnings, c.warnings);
        // The four debug records come on every start, so a case with two warnings has six lines.
        EXPECT_EQ(log.lines().size(), 4 + c.warnings.size()) << "the records of a good start are there too";
        EXPECT_EQ(context.event_client_uuid(), kConfigured);
    }
}

TEST(InitializeCore, DataDirectoryModes) {
    TempDir dir;
    // Keeps the permission bits with set-id and sticky bits and drops the file type; a failed stat
    // gives 0, which matches no expected mode.
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    // An error code is false on success, so EXPECT_FALSE means that the directory was made. The
    // two missing parents are created on the way.
    EXPECT_FALSE(create_data_dir(dir / "a" / "b" / "private", true));
    EXPECT_EQ(mode(dir / "a" / "b" / "private"), 0700u);
    // Joining an empty name gives a path ending in a slash, the form that create_data_dir has to
    // trim for the mode to apply.
    EXPECT_FALSE(create_data_dir(dir / "trailing" / "", true));
    EXPECT_EQ(mode(dir / "trailing"), 0700u);

    fs::create_directory(dir / "existing");
    ::chmod((dir / "existing").c_str(), 0755);
    EXPECT_FALSE(create_data_dir(dir / "existing", true));
    EXPECT_EQ(mode(dir / "existing"), 0755u) << "an existing directory is left as it is";

    // The mode is not checked here because it depends on the umask of the test run.
    EXPECT_FALSE(create_data_dir(dir / "shared", false));
    EXPECT_TRUE(fs::is_directory(dir / "shared"));

    test::write_file(dir / "plain", "");
    EXPECT_EQ(create_data_dir(dir / "plain", true), std::errc::not_a_directory);
}

TEST(InitializeCore, ADataDirectoryIsMadeOwnerOnlyUnlessItIsNotOurs) {
    TempDir dir;
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    // `before` is the mode the directory starts with, `wanted` the one asked for and `after` the
    // one expected. Comparing all mode bits is what clears the set-group-id bit, 02770 becoming
    // 0700. With 01777 the sticky and world-writable bits together cause a refusal, so the mode
    // stays.
    struct Case {
        const char* name;
        mode_t before;
        mode_t wanted;
        mode_t after;
        bool refused;
    } cases[] = {
        {"made beforehand for everyone to read", 0755, 0700, 0700, false},
        {"made under umask 000", 0777, 0700, 0700, false},
        {"owner-only already", 0700, 0700, 0700, false},
        {"with the set-group-id bit", 02770, 0700, 0700, false},
        {"shared by design", 01777, 0700, 01777, true},
        {"passable, made for everyone to read", 0755, 0711, 0711, false},
        {"passable, owner-only before", 0700, 0711, 0711, false},
    };
    for (const auto& c : cases) {
        const fs::path d = dir / c.name;
        // The mode is set by chmod afterwards, because the umask would narrow one given at
        // creation.
        fs::create_directory(d);
        ::chmod(d.c_str(), c.before);
        EXPECT_EQ(static_cast<bool>(restrict_to_owner(d, c.wanted)), c.refused) << c.name;
        EXPECT_EQ(mode(d), c.after) << c.name;
    }
    // The link's target was already brought to 0700 by the loop, so this checks that opening
    // through a link works.
    fs::create_directory_symlink(dir / "made beforehand for everyone to read", dir / "link");
    EXPECT_FALSE(restrict_to_owner(dir / "link")) << "a data location may be a link to its directory";
    EXPECT_TRUE(restrict_to_owner(dir / "missing"));
    // Giving a directory to another user needs root, so this part is skipped in an ordinary run.
    if (::geteuid() == 0) {
        fs::create_directory(dir / "theirs");
        ::chmod((dir / "theirs").c_str(), 0755);
        ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_EQ(restrict_to_owner(dir / "theirs"), std::errc::operation_not_permitted);
        EXPECT_EQ(mode(dir / "theirs"), 0755u) << "another user's directory is not changed";
    }
}

TEST(IsRegistered, OnlyARegularUuidFileCounts) {
    const TempDir dir;
    EXPECT_FALSE(is_registered(dir.path()));
    fs::create_directory(dir / "uuid");
    EXPECT_FALSE(is_registered(dir.path())) << "a directory of that name";
    fs::remove(dir / "uuid");
    zepmorvik::test::write_file(dir / "uuid", "not even a UUID");
    EXPECT_TRUE(is_registered(dir.path())) << "the content is not looked at";
    // A data location that does not exist gives false and no exception.
    EXPECT_FALSE(is_registered(dir / "missing"));
}

// Odd threads try to store their number and then read; even ones only read, offering their number
// as the initial value. Whoever comes first decides the value for the others.
TEST(OnceCell, RacingWritersStoreExactlyOneValue) {
    OnceCell<int> cell;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::set<int> seen;
    int stored = 0;
    for (int i = 1; i <= 8; ++i) {
        // `i` is captured by value, since the loop changes it while the threads run; the rest is
        // shared by reference.
        threads.emplace_back([&, i] {
            const bool did_store = i % 2 ? cell.set(i) : false;
            const int value = cell.get_or_init([i] { return i; });
            // Guards the set and the counter of the test, not the cell, whose calls above run
            // unlocked on purpose.
            std::lock_guard lock(mutex);
            seen.insert(value);
            stored += did_store;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(seen.size(), 1u);
    // Zero is possible: if thread 2 comes first, its initial value 2 is kept and no set succeeds.
    EXPECT_LE(stored, 1);
    EXPECT_FALSE(cell.set(100));
    EXPECT_EQ(*cell.get(), *seen.begin());
}

TEST(ProcessContext, CurrentConfigurationIsOneSharedRecord) {
    // Shared pointers compare by address, so this proves one object and not merely equal contents.
    EXPECT_EQ(config::current(), config::current());
    EXPECT_EQ(config::current(), process_context().configuration());
}

}  // namespace
}  // namespace zepmorvik::init
