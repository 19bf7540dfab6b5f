/*
 * Checks the dialog records on the way from JSON text to value and back, along with their debug
 * texts and labels. The reading tests are tables of texts that expect_reads passes through one
 * record's reader, comparing either the whole record or the error. The writing test compares exact
 * text and then reads the output again. Expected records mostly start from make_default, whose
 * labels follow the current language, so the fixture sets that language around each test.
 */
#include "zepclient/model/dialogs.h"

#include <gtest/gtest.h>

#include "zepclient/locale/locale.h"

namespace zepclient::model {
namespace {

// In the order of the AuthType codes, so index 2 is the label of ManualLogin. Comparisons with a
// default record hold only while the language is English.
const std::vector<std::string> kEnglishAuthLabels{"Session user",
                                                  "Session user + domain",
                                                  "Manual login to VORTA Vizid server",
                                                  "Session user principal name",
                                                  "Microsoft Azure login (deprecated)",
                                                  "OpenID Connect login"};

// The current language lives outside the fixture and outlasts a test. Setting it first keeps the
// label comparisons independent of the order in which tests run.
class DialogModels : public ::testing::Test {
protected:
    void SetUp() override { locale::replace_language(locale::negotiate("en-US")); }
    // Needed after LabelsKeepTheLanguageTheyWereBuiltIn, which ends with German as the current
    // language.
    void TearDown() override { locale::replace_language(locale::negotiate("en-US")); }
};

// One text per record, read; the error text when it fails.
template <class R>
struct Case {
    // Goes into the failure output through SCOPED_TRACE, since all cases of a table fail on the
    // same source lines.
    std::string_view what;
    // A view, not a copy: the text must outlive the case, as the string literals used here do.
    std::string_view text;
    std::optional<R> expected;  // nothing: the read fails
    // Left empty, the read must still fail but its message is not compared.
    std::string_view error = {};
};

// R cannot be deduced from a braced list, so callers name it, while Reader comes from the lambda.
// An ASSERT_ returns from this function only: the remaining cases of the table are skipped, but
// the calling test goes on to its next statement.
template <class R, class Reader>
void expect_reads(const std::vector<Case<R>>& cases, Reader reader) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = reader(c.text);
        if (c.expected) {
            // Has to stop the case here, because the next line dereferences the result.
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(*read, *c.expected);
        } else {
            ASSERT_FALSE(read);
            if (!c.error.empty()) {
                EXPECT_EQ(read.error().message, c.error);
            }
        }
    }
}

TEST_F(DialogModels, TheConfigurationModelFillsMissingKeysFromTheDefaults) {
    const auto defaults = ConfigDialogModel::make_default();
    EXPECT_EQ(defaults.auth_type_selection, kEnglishAuthLabels);
    EXPECT_EQ(defaults.prompt_type_selection, (std::vector<std::string>{"Do not prompt", "Informational popup", "Show login dialog"}));
    EXPECT_EQ(defaults.sync_interval, 60);
    EXPECT_TRUE(defaults.ps_to_pdf_visible && defaults.connection_enabled);

    // A key that is present wins even when its list is empty: the default labels fill in only for
    // a missing key.
    auto no_labels = defaults;
    no_labels.auth_type_selection.clear();
    auto edited = defaults;
    edited.server_address = "print.example";
    edited.auth_type = AuthType::OpenidConnect;
    edited.prompt_type = PromptType::Dialog;
    // A negative interval is read as it stands, because the reader checks the type of this field
    // and not its range.
    edited.sync_interval = -5;
    edited.ps_to_pdf_visible = false;
    // Starts from the member initialisers and not from make_default, so both label lists are
    // empty. The array in the table gives all eleven values by position: 2 is ManualLogin, 1 is
    // Informational, and the empty list is prompt_type_selection.
    ConfigDialogModel array_form;
    array_form.server_address = "s";
    array_form.account_domain = "d";
    array_form.auth_type = AuthType::ManualLogin;
    array_form.auth_type_selection = {"a"};
    array_form.prompt_type = PromptType::Informational;
    array_form.sync_interval = 15;
    array_form.ps_to_pdf = true;
    array_form.connection_enabled = false;

    // The prompt 256 must be refused before it is narrowed to the enum's eight bits, where it
    // would wrap to 0 and pass as None. The case with "colour" shows that an unknown key is
    // skipped, while a repeated known key fails the record.
    expect_reads<ConfigDialogModel>(
        {
            {"an empty object is the default record", "{}", defaults},
            {"an empty label list stays empty", R"({"auth_type_selection":[]})", no_labels},
            {"given keys are used, unknown ones skipped",
             R"({"server_address":"print.example","auth_type":5,"prompt_type":2,"sync_interval":-5,
                 "ps_to_pdf_visible":false,"colour":"red"})",
             edited},
            {"the array form", R"(["s","d",2,["a"],1,[],15,false,true,true,false])", array_form},
            {"an unknown login kind", R"({"auth_type":6})", std::nullopt,
             "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5"},
            {"a negative login kind", R"({"auth_type":-1})", std::nullopt,
             "invalid value: -1, expected one of: 0, 1, 2, 3, 4, 5"},
            {"an unknown prompt", R"({"prompt_type":3})", std::nullopt, "invalid value: 3, expected one of: 0, 1, 2"},
            {"a prompt beyond eight bits", R"({"prompt_type":256})", std::nullopt},
            {"a repeated key", R"({"sync_interval":5,"sync_interval":6})", std::nullopt},
            {"a number as text", R"({"sync_interval":"5"})", std::nullopt},
            {"a label that is no text", R"({"auth_type_selection":[1]})", std::nullopt},
            {"not an object", R"("config")", std::nullopt, "invalid type: string, expected struct ConfigDialogModel"},
            {"an array too short", R"(["s","d"])", std::nullopt},
        },
        [](std::string_view text) { return read_config_model_text(text); });
}

TEST_F(DialogModels, TheOtherModelsRequireTheirKeys) {
    // The member initialisers do not stand in for missing keys here: without
    // remember_login_visible the read fails, although the struct gives that field a default of
    // false.
    expect_reads<LoginDialogModel>(
        {
            {"every key", R"({"user_name":"jane","password":"pw","remember_login":true,"remember_login_visible":false})",
             LoginDialogModel{"jane", "pw", true, false}},
            {"the array form", R"(["jane","pw",false,true])", LoginDialogModel{"jane", "pw", false, true}},
            {"a key missing", R"({"user_name":"jane","password":"pw","remember_login":true})", std::nullopt},
            {"a repeated key",
             R"({"user_name":"a","user_name":"b","password":"","remember_login":true,"remember_login_visible":true})",
             std::nullopt},
            {"null for a text", R"({"user_name":null,"password":"","remember_login":true,"remember_login_visible":true})",
             std::nullopt},
            {"not an object", "5", std::nullopt, "invalid type: integer 5, expected struct LoginDialogModel"},
        },
        [](std::string_view text) { return read_login_model_text(text); });

    // Filled by position, so the values must follow the field order of the struct. The five false
    // flags differ from their defaults of true, so a flag the reader failed to set would show in
    // the comparison.
    SupportDialogModel only_version{true, false, false, false, false, false, "/tmp/s.zip"};
    // An empty out_file is a valid value, but leaving the key out is an error. The array form must
    // match the field count exactly: eight values for seven fields fail.
    expect_reads<SupportDialogModel>(
        {
            {"every key",
             R"({"app_version":true,"os_version":false,"os_user":false,"zep_user":false,"client_config":false,
                 "log_files":false,"out_file":"/tmp/s.zip"})",
             only_version},
            {"out_file missing",
             R"({"app_version":true,"os_version":true,"os_user":true,"zep_user":true,"client_config":true,
                 "log_files":true})",
             std::nullopt},
            {"an array with one value too many", R"([true,false,false,false,false,false,"/tmp/s.zip",1])", std::nullopt},
        },
        [](std::string_view text) { return read_support_model_text(text); });

    // The labels are cleared before with_key is copied, because the texts below carry an empty
    // auth_type_selection. The five steps of the default record match the max_steps in those
    // texts.
    auto setup = ServiceDialogModel::make_default();
    setup.auth_type_selection = {};
    auto with_key = setup;
    with_key.api_key = "k";
    with_key.certificate_subject = "CN=x";
    // Only the two optional fields may be left out, and they then read as empty. A missing
    // max_steps fails the record even though its initialiser is 0.
    expect_reads<ServiceDialogModel>(
        {
            {"no api key and no subject",
             R"({"server_address":"","account_domain":"","auth_type":0,"auth_type_selection":[],"local_storage":false,
                 "use_system_certificate":false,"certificate_visible":false,"max_steps":5})",
             setup},
            {"null api key, subject given",
             R"({"server_address":"","account_domain":"","auth_type":0,"auth_type_selection":[],"api_key":"k",
                 "local_storage":false,"use_system_certificate":false,"certificate_subject":"CN=x",
                 "certificate_visible":false,"max_steps":5})",
             with_key},
            {"max_steps missing",
             R"({"server_address":"","account_domain":"","auth_type":0,"auth_type_selection":[],"local_storage":false,
                 "use_system_certificate":false,"certificate_visible":false})",
             std::nullopt},
            {"an unknown login kind",
             R"({"server_address":"","account_domain":"","auth_type":6,"auth_type_selection":[],"local_storage":false,
                 "use_system_certificate":false,"certificate_visible":false,"max_steps":5})",
             std::nullopt, "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5"},
        },
        [](std::string_view text) { return read_service_model_text(text); });

    // An empty object is an error here and does not mean a light interface, and a text is not
    // converted to a boolean.
    expect_reads<UiConfigModel>(
        {
            {"dark", R"({"dark_mode":true})", UiConfigModel{true}},
            {"missing", "{}", std::nullopt},
            {"a text", R"({"dark_mode":"yes"})", std::nullopt},
        },
        [](std::string_view text) { return read_ui_config_model_text(text); });
}

TEST_F(DialogModels, WrittenInFieldOrderAndReadBack) {
    auto service = ServiceDialogModel::make_default();
    // Comparing the dumped text also fixes the key order, which a comparison of parsed objects
    // would not notice. The raw strings need the delimiter j because the label ending in
    // "(deprecated)" puts a parenthesis directly before a quote, which would end a plain raw
    // string.
    EXPECT_EQ(to_json(service).dump(),
              R"j({"server_address":"","account_domain":"","auth_type":0,"auth_type_selection":["Session user",)j"
              R"j("Session user + domain","Manual login to VORTA Vizid server","Session user principal name",)j"
              R"j("Microsoft Azure login (deprecated)","OpenID Connect login"],"api_key":null,"local_storage":false,)j"
              R"j("use_system_certificate":false,"certificate_subject":null,"certificate_visible":false,"max_steps":5})j");
    EXPECT_EQ(to_json(SupportDialogModel::make_default()).dump(),
              R"({"app_version":true,"os_version":true,"os_user":true,"zep_user":true,"client_config":true,)"
              R"("log_files":true,"out_file":""})");
    auto config = ConfigDialogModel::make_default();
    config.server_address = "s";
    // Converting to nlohmann::json sorts the keys by name, so reading back succeeds only if fields
    // are found by key and not by position.
    EXPECT_EQ(read_config_model(nlohmann::json(to_json(config))).value(), config);
    EXPECT_EQ(read_service_model(nlohmann::json(to_json(service))).value(), service);
}

TEST_F(DialogModels, DebugTextsMaskTheSecrets) {
    EXPECT_EQ(debug_text(UiConfigModel{true}), "UiConfigModel { dark_mode: true }");
    // The secret must not occur anywhere in the text, while the user name stays readable.
    const auto login = debug_text(LoginDialogModel{"jane", "s3cret", true, true});
    EXPECT_EQ(login.find("s3cret"), std::string::npos) << login;
    EXPECT_NE(login.find(R"(user_name: "jane")"), std::string::npos) << login;
    auto service = ServiceDialogModel::make_default();
    service.api_key = "key-123";
    const auto setup = debug_text(service);
    EXPECT_EQ(setup.find("key-123"), std::string::npos) << setup;
    // Debug texts show an enum by its name, whereas the JSON above writes the same value as 0.
    EXPECT_NE(setup.find("auth_type: SessionUser"), std::string::npos) << setup;
    EXPECT_NE(debug_text(ConfigDialogModel::make_default()).find("prompt_type: None, prompt_type_selection: ["),
              std::string::npos);
}

// A record holds its labels as plain strings, so the Danish one does not change when the language
// switches to German. auth_type_label looks the text up at the time of the call and therefore
// agrees with the German record.
TEST_F(DialogModels, LabelsKeepTheLanguageTheyWereBuiltIn) {
    locale::replace_language(locale::negotiate("da"));
    const auto danish = ConfigDialogModel::make_default();
    locale::replace_language(locale::negotiate("de"));
    const auto german = ConfigDialogModel::make_default();
    EXPECT_NE(danish.auth_type_selection, german.auth_type_selection);
    EXPECT_NE(danish.auth_type_selection, kEnglishAuthLabels);
    EXPECT_EQ(auth_type_label(AuthType::ManualLogin), german.auth_type_selection[2]);
    // The product name must survive translation of the text around it.
    EXPECT_NE(german.auth_type_selection[2].find("VORTA Vizid"), std::string::npos);
}

}  // namespace
}  // namespace zepclient::model
