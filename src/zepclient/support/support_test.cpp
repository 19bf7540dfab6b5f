/*
 * Runs the support package against real files in a fresh directory for each test. The fixture
 * points TMPDIR at that directory, so working directories, planted files and archives land under
 * one root that is removed at the end. Checked are the life of the working directory, exclusive
 * file creation, the messages of create_package() and the JSON text.
 */
#include "zepclient/support/support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "zepclient/locale/locale.h"
#include "zepclient/support/zip.h"

namespace zepclient::support {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class SupportPackage : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected messages are English, so the language must not depend on the machine's
        // settings.
        locale::replace_language(locale::negotiate("en-US"));
        // temp_directory_path() reads TMPDIR itself, so it has to run before the variable is set
        // to the new root.
        std::string pattern = (fs::temp_directory_path() / "support-test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::setenv("TMPDIR", root_.c_str(), 1);
    }
    // Clears TMPDIR so that the next SetUp() does not look for its temporary directory inside the
    // removed root.
    void TearDown() override {
        ::unsetenv("TMPDIR");
        fs::remove_all(root_);
    }
    fs::path root_;
};

TEST_F(SupportPackage, TheWorkingDirectoryIsPrivateAndGoesAway) {
    fs::path seen;
    {
        auto first = WorkingDirectory::create();
        auto second = WorkingDirectory::create();
        ASSERT_TRUE(first && second);
        seen = first->path();
        EXPECT_EQ(seen.parent_path(), root_);
        EXPECT_TRUE(seen.filename().string().starts_with("zep_support_dir."));
        EXPECT_NE(seen, second->path()) << "never a fixed name";
        struct stat st {};
        // lstat() does not follow a link, so the type check proves a real directory.
        ASSERT_EQ(::lstat(seen.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700U);
        // A leftover file would make a plain rmdir fail, so the directory vanishes only if its
        // contents are removed too.
        std::ofstream(seen / "left.txt") << "x";
    }
    EXPECT_FALSE(fs::exists(seen));

    ::setenv("TMPDIR", (root_ / "missing" / "deeper").c_str(), 1);
    // mkdtemp() creates only the last part of a path, so the missing parent gives ENOENT.
    const auto failed = WorkingDirectory::create();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Unable to create temporary directory: \"" + (root_ / "missing" / "deeper").string() +
                                  "/zep_support_dir\", error: No such file or directory");
}

TEST_F(SupportPackage, FilesAreCreatedNeverReusedNorFollowed) {
    const auto target = root_ / "victim";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, root_ / "link");
    // The existing file and the link fail because creation is exclusive, the last path because its
    // parent is missing. The target is read afterwards to show that nothing was written through
    // the link.
    const struct {
        fs::path path;
        bool ok;
    } cases[] = {{root_ / "new", true}, {target, false}, {root_ / "link", false}, {root_ / "no" / "dir", false}};
    for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(write_file(c.path, bytes_of("data"))), c.ok) << c.path;
    std::ifstream in(target);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
}

TEST_F(SupportPackage, OutcomesAndTheirTexts) {
    const auto config = model::ClientConfig::make_default();
    auto model = model::SupportDialogModel::make_default();

    {  // written
        auto directory = WorkingDirectory::create();
        ASSERT_TRUE(directory);
        model.out_file = (root_ / "ok.zip").string();
        const auto done = create_package(*directory, model, config, "jane",
                                         LogsOutcome(std::vector<std::uint8_t>{'l', 'o', 'g'}));
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(*done, "Zip archive created: " + model.out_file);
        EXPECT_TRUE(fs::exists(model.out_file));
    }
    {  // the archive cannot be created
        auto directory = WorkingDirectory::create();
        ASSERT_TRUE(directory);
        model.out_file = (root_ / "no-such-folder" / "s.zip").string();
        const auto failed = create_package(*directory, model, config, "", std::nullopt);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "Unable to create zip archive: " + model.out_file + ", error: No such file or directory");
    }
    {  // info.json cannot be written: no package, even with the log written
        auto directory = WorkingDirectory::create();
        ASSERT_TRUE(directory);
        // Takes the name first, so the exclusive create in write_file() fails with EEXIST. The
        // destination is opened only after info.json is written, which is why not.zip must not
        // exist.
        std::ofstream(directory->path() / "info.json") << "planted";
        model.out_file = (root_ / "not.zip").string();
        const auto failed = create_package(*directory, model, config, "", LogsOutcome(std::vector<std::uint8_t>{1}));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "File exists");
        EXPECT_FALSE(fs::exists(model.out_file));
    }
}

TEST_F(SupportPackage, TheInformationFile) {
    auto config = model::ClientConfig::make_default();
    // The first six values are the tick boxes, with only the version set, and the last is the
    // output path.
    model::SupportDialogModel only_version{true, false, false, false, false, false, "x"};
    EXPECT_EQ(info_text(support_info(only_version, config, "jane", std::nullopt)),
              "{\n  \"app_version\": \"3.36.0-release\",\n  \"os_version\": null,\n  \"os_user\": null,\n"
              "  \"zep_user\": null,\n  \"client_config\": null,\n  \"log_files\": null\n}");
    const auto all = support_info(model::SupportDialogModel::make_default(), config, "", std::string("Connection refused"));
    // An empty name stays an empty string, because null would mean the item was not ticked.
    EXPECT_EQ(all["zep_user"], "") << "nobody signed in";
    EXPECT_EQ(all["log_files"], "Connection refused");
    EXPECT_EQ(all["client_config"].size(), 17U);
    const auto os = all["os_version"].get<std::string>();
    // Needs a system on which getconf reports 64.
    EXPECT_TRUE(os.ends_with(" [64-bit]")) << os;
}

}  // namespace
}  // namespace zepclient::support
