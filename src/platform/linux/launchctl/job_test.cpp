/*
 * Feeds property list text through the parser and job_from_plist and compares the resulting Job or
 * the exact error message. One test takes the text that the service code generates, which ties the
 * writer and this reader together; the others use hand-written dictionaries. Parser errors carry a
 * "plist: " prefix, so an expected message also shows which of the two stages refused the text.
 */
#include "platform/linux/launchctl/job.h"

#include <gtest/gtest.h>

#include "platform/linux/service.h"

namespace platform::linux::launchctl {
namespace {

commons::Result<Job, std::string> job_of(std::string_view text) {
    auto plist = platform::plist::parse_plist(text);
    if (!plist) return commons::Err{"plist: " + plist.error()};
    return job_from_plist(*plist);
}

std::string plist_of(std::string_view dict_body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + std::string(dict_body) +
           "</dict>\n</plist>\n";
}

TEST(LaunchctlJob, ReadsTheJobFileThatInstallWrites) {
    // The path and the user name contain "&", "<" and ">", which are markup in XML. They come back
    // unchanged only if the writer escapes them and the parser undoes it.
    const auto text = service::job_file_text({"/usr/bin/vortad", "/etc/R&D <1>/vortad.toml", "print&scan"});
    auto job = job_of(text);
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->label, "com.tarvel.vortad");
    EXPECT_EQ(job->program, "/usr/bin/vortad");
    EXPECT_EQ(job->arguments, (std::vector<std::string>{"/usr/bin/vortad", "run", "--service", "--config",
                                                        "/etc/R&D <1>/vortad.toml"}));
    EXPECT_EQ(job->user_name, "print&scan");
    // Both flags are false in a fresh Job, so true here can only come from the file.
    EXPECT_TRUE(job->init_groups);
    EXPECT_TRUE(job->run_at_load);
    // 20 is also the default of Job, so this holds whether or not the text carries an ExitTimeOut.
    EXPECT_EQ(job->exit_timeout, 20);
}

TEST(LaunchctlJob, ReadsWhatLaunchdReadsOfTheseKeys) {
    // The second argument is spelled in character references: hexadecimal 31 is "1" and decimal 48
    // is "0", giving "10". The empty <string/> must survive as an argument of its own. KeepAlive
    // and Sockets hold values of other shapes and have to be passed over without an error.
    auto job = job_of(plist_of(
        "<!-- a comment -->\n"
        "\t<key>Label</key><string>org.example.job</string>\n"
        "\t<key>ProgramArguments</key>\n\t<array><string>sleep</string><string>&#x31;&#48;</string><string/></array>\n"
        "\t<key>ExitTimeOut</key><integer>3</integer>\n"
        "\t<key>RunAtLoad</key><false/>\n"
        "\t<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n"
        "\t<key>Sockets</key><dict/>\n"));
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->program, "sleep") << "without Program, the first argument names the program";
    EXPECT_EQ(job->arguments, (std::vector<std::string>{"sleep", "10", ""}));
    EXPECT_EQ(job->exit_timeout, 3);
    EXPECT_FALSE(job->run_at_load);
    EXPECT_FALSE(job->user_name);

    auto program_only =
        job_of(plist_of("<key>Label</key><string>a</string><key>Program</key><string>/bin/true</string>"));
    ASSERT_TRUE(program_only) << program_only.error();
    EXPECT_EQ(program_only->arguments, std::vector<std::string>{"/bin/true"});
}

TEST(LaunchctlJob, RefusesWhatItCannotRunWithAClearError) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Some texts are well-formed and get as far as the job checks: "AAAA" is valid base64, so that
    // case fails on the type of Label, while "A=AA" already fails in the parser. The closed CDATA
    // case is accepted as a label and fails just for want of a program.
    const Case cases[] = {
        {plist_of("<key>Program</key><string>/bin/true</string>"), "the job has no Label"},
        {plist_of("<key>Label</key><string>a</string>"), "the job has neither Program nor ProgramArguments"},
        {plist_of("<key>Label</key><string>../etc/x</string><key>Program</key><string>/bin/true</string>"),
         "the Label \"../etc/x\" cannot name a job"},
        {plist_of("<key>Label</key><string>..</string><key>Program</key><string>/bin/true</string>"),
         "the Label \"..\" cannot name a job"},
        {plist_of("<key>Label</key><true/>"), "Label must be a string"},
        {plist_of("<key>Label</key><string>a</string><key>ProgramArguments</key><array><integer>1</integer></array>"),
         "ProgramArguments must be an array of strings"},
        {plist_of("<key>Label</key><string>a</string><key>ProgramArguments</key><array/>"),
         "ProgramArguments is empty"},
        {plist_of("<key>Label</key><string>a</string><key>Program</key><string>x</string>"
                  "<key>ExitTimeOut</key><integer>-1</integer>"),
         "ExitTimeOut must be an integer of seconds, 0 or more"},
        {plist_of("<key>Label</key><data>AAAA</data>"), "Label must be a string"},
        {plist_of("<key>Label</key><uid>1</uid>"), "plist: line 4: <uid> is not supported"},
        {plist_of("<key>Label</key><data>A=AA</data>"), "plist: line 4: <data> is not base64"},
        {plist_of("<key>Label</key><real>1.5x</real>"), "plist: line 4: \"1.5x\" is not a real"},
        {plist_of("<key>Label</key><string>a &bogus; b</string>"), "plist: line 4: unknown reference &bogus;"},
        {plist_of("<key>Label</key><string>a</strin>"), "plist: line 4: </string> was expected"},
        {plist_of("<string>a</string>"), "plist: line 4: <key> was expected in <dict>"},
        {"<plist><array></array></plist>", "the job must be a <dict>"},
        {"<plist><dict></dict></plist> trailing", "plist: line 1: text after </plist>"},
        {"<dict></dict>", "plist: line 1: the root element must be <plist>"},
        {"<!DOCTYPE plist [<!ENTITY x \"y\">]><plist><dict/></plist>",
         "plist: line 1: document type declarations with an internal subset are not supported"},
        {plist_of("<key>Label</key><string>a<![CDATA[b]]></string>"),
         "the job has neither Program nor ProgramArguments"},
        {plist_of("<key>Label</key><string><![CDATA[a</string>"), "plist: line 4: unterminated CDATA section"},
        {plist_of("<key>Label</key><string>&#0;</string>"), "plist: line 4: invalid character reference"},
        {"", "plist: line 1: an element was expected"},
    };
    for (const auto& c : cases) {
        auto job = job_of(c.text);
        // Stops at the first text that is accepted, since a successful result has no error to
        // compare.
        ASSERT_FALSE(job) << c.text;
        EXPECT_EQ(job.error(), c.error) << c.text;
    }
}

TEST(LaunchctlJob, DeepNestingIsAnErrorNotACrash) {
    // The 10000 arrays are never closed. The expected error is about depth and not about a missing
    // end tag, so the parser has to give up on the way down, before it reaches the end of the
    // text.
    std::string deep = "<key>Label</key><string>a</string><key>Deep</key>";
    for (int i = 0; i < 10000; ++i)
        deep += "<array>";
    auto job = job_of(plist_of(deep));
    ASSERT_FALSE(job);
    EXPECT_NE(job.error().find("values nested too deeply"), std::string::npos);
}

}  // namespace
}  // namespace platform::linux::launchctl
