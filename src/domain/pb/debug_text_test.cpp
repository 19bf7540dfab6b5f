// Debug texts of the wire messages of package com.kls.trqng.domain as log records show them: value
// names, union variants, field order and labels, optional and masked fields, in both forms.
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "com/kls/trqng/domain/remoting.wire.h"
#include "wire/debug_text.h"

namespace domain::pb {
namespace {

using wire::debug::Flags;
using wire::debug::Hex;

// Every helper below ends in this one call, so the tables compare what wire::debug::to_string
// itself returns. Empty flags give the one-line form with decimal numbers.
template <class R>
std::string text(const R& record, Flags flags = {}) {
    return wire::debug::to_string(record, flags);
}

// The alternate form puts each field on its own line, indented by four spaces per level and closed
// by a comma. A record without fields has nothing to break up, so RIntentNone still prints as its
// bare name.
template <class R>
std::string pretty(const R& record) {
    return text(record, {.alternate = true});
}

// The text of a record that `fill` sets up.
template <class R, class Fill>
std::string text_of(Fill fill, Flags flags = {}) {
    // R appears only here and in the return type, so callers must name it, as in
    // text_of<RIntent>(...). The record starts from its defaults, which is why the expected texts
    // also spell out the fields that the fill function leaves alone.
    R record;
    fill(record);
    return text(record, flags);
}

// A plain substring search: an empty part is found in every text, so a row that checks a part
// needs a non-empty one.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One row of a table: a finished text and what it has to look like. The text is owned because the
// helpers return temporaries, while the expected side points at string literals, which live for
// the whole run.
struct Golden {
    std::string text;
    const char* expected;  // the whole text, or a part of it when `part` is set
    // Rows that give only two values leave this false and so demand an exact match.
    bool part = false;
};

// Taking the array by reference lets N be deduced, so rows can be added without keeping a count
// anywhere.
template <std::size_t N>
void check(const Golden (&cases)[N]) {
    // The checks are EXPECT and not ASSERT, so a failing row does not stop the loop and one run
    // reports all the rows that differ.
    for (const auto& c : cases) {
        if (c.part) {
            // EXPECT_TRUE alone would report only that a bool was false, so the whole text and the
            // missing part are streamed into the message.
            EXPECT_TRUE(contains(c.text, c.expected)) << c.text << "\n  lacks  " << c.expected;
        } else {
            // The left side is a std::string, so this compares characters and not pointers.
            EXPECT_EQ(c.text, c.expected);
        }
    }
}

// Stands as the third value of a row, where a bare true would not tell the reader that only a part
// of the text is compared.
constexpr bool kPart = true;

// Shared by the one-line test of triggers and the test of the alternate form; a change to any
// value here has to be made in both expected texts.
RTriggerCondition report_condition() {
    RTriggerCondition c;
    // The numbers come out as names: subject 4 as DocumentName, predicate 2 as Contains and
    // param_type 1 as TextParam.
    c.subject = 4;
    c.predicate = 2;
    c.param.param_type = 1;
    c.param.value = "report";
    c.is_and = true;
    return c;
}

// A union has two kinds of none, which the rows keep apart: an unset one prints None, while one
// set to its none variant prints Some(None(RIntentNone)).
TEST(WireDebugText, WorkItemsAndIntents) {
    // A number with a name prints as that name and any other as the bare number: document_type 11
    // gives Zip but 12 gives 12, and document_status -1 gives -1. Names need not be contiguous,
    // since service_type 1000 gives Unknown while 11 stays 11. A masked field prints **** without
    // quotes; when it is optional its presence still shows, so external_token is None when unset
    // and Some(****) when set.
    const Golden cases[] = {
        {text(RNoneWorkItem{}), "RNoneWorkItem"},
        {pretty(RIntentNone{}), "RIntentNone"},
        {text(RIntent{}), "RIntent { intent_type: None }"},
        {text_of<RIntent>([](auto& i) { i.intent_type.set_none(); }),
         "RIntent { intent_type: Some(None(RIntentNone)) }"},
        {text_of<RWorkItem>([](auto& w) { w.item_type.set_conversion_item().intent.target_type = 1; }),
         "RWorkItem { item_type: Some(ConversionItem(RConversionItem { intent: RInternalConvertDocumentIntent { "
         "account_id: 0, document: RDocument { document_id: \"\", document_name: \"\", document_type: Unknown, "
         "storage_details: None, document_details: None, document_status: Ready, input_port_name: \"\", "
         "created_date: 0, conversion_try_count: None, input_port_node_id: None }, target_type: Pdf, "
         "info: RConversionInfo { page_size: A4, page_orientation: Portrait }, service_id: None } })) }"},
        {text_of<RWorkItem>([](auto& w) {
             // The payload of this variant is raw bytes and not a record, so it prints as a list
             // of decimal numbers with no record name around it.
             w.item_type.set_java_compat({172, 237});
         }),
         "RWorkItem { item_type: Some(JavaCompat([172, 237])) }"},
        {text(RPrintOutputOptions{}),
         "RPrintOutputOptions { copies: None, page_from: None, page_to: None, duplex_type: None, is_grayscale: None, "
         "is_retain: None, input_tray: None, output_bin: None, stapling: None, punching: None, collate: None, "
         "borderless: None, output_page_size: None, page_orientation: None, scale: None, job_tracking_id: None }"},
        {text_of<RPrintOutputOptions>([](auto& o) {
             // The row looks only at duplex_type, where 2 is DuplexShort. That stapling 9 has no
             // name and stays a number inside Some is checked by the row after it.
             o.duplex_type = 2;
             o.stapling = 9;
             o.copies = 3;
         }),
         "duplex_type: Some(DuplexShort)", kPart},
        {text_of<RPrintOutputOptions>([](auto& o) { o.stapling = 9; }), "stapling: Some(9)", kPart},
        {text_of<RDocument>([](auto& d) { d.document_type = 12; }), "document_type: 12,", kPart},
        {text_of<RDocument>([](auto& d) { d.document_type = 11; }), "document_type: Zip,", kPart},
        {text_of<RDocument>([](auto& d) { d.document_status = -1; }), "document_status: -1,", kPart},
        {text_of<RDocumentDetails>([](auto& d) { d.job_type = 7; }), "job_type: Some(7)", kPart},
        {text_of<RService>([](auto& s) { s.service_type = 1000; }), "service_type: Unknown,", kPart},
        {text_of<RService>([](auto& s) { s.service_type = 11; }), "service_type: 11,", kPart},
        {text_of<RRetrieveDocumentIntent>([](auto& r) { r.document_id = "doc-1"; }),
         "RRetrieveDocumentIntent { account_id: 0, provider_id: 0, document_id: \"doc-1\", only_active: false }"},
        {text_of<RSyncGroupsIntent>([](auto& s) { s.auth_token = "eyJ"; }),
         "RSyncGroupsIntent { account_id: 0, provider_id: 0, auth_token: ****, app_client_id: \"\", callback_uri: \"\" "
         "}"},
        {text(RRegisterCardIntent{}), "card_id: \"\", external_token: None }", kPart},
        {text_of<RRegisterCardIntent>([](auto& r) { r.external_token = "tok"; }), "external_token: Some(****) }",
         kPart},
    };
    check(cases);
}

// Whether user_id is masked depends on creds_type in the same record, so the rows cover kinds that
// show it and one that hides it. The secret is masked for each kind that sets it.
TEST(WireDebugText, CredentialsUsersAndRoles) {
    const Golden cases[] = {
        {text_of<RUserCredentials>([](auto& c) {
             // creds_type is left alone and prints as Password, a kind whose user_id stays
             // readable.
             c.user_id = "anna";
             c.secret = "pa55";
         }),
         "RUserCredentials { creds_type: Password, user_id: \"anna\", secret: Some(****), provider_id: None }"},
        {text_of<RUserCredentials>([](auto& c) {
             // For kind 5, Idtoken, the user_id field itself carries the token, so it is masked.
             // The secret was never set and prints None, not a mask.
             c.creds_type = 5;
             c.user_id = "eyJhbGciOiJSUzI1NiJ9";
         }),
         "RUserCredentials { creds_type: Idtoken, user_id: ****, secret: None, provider_id: None }"},
        {text_of<RUserCredentials>([](auto& c) {
             // Kind 1, Cardid, keeps user_id in plain text, and the optional provider_id shows its
             // number inside Some.
             c.creds_type = 1;
             c.user_id = "anna";
             c.secret = "0012345";
             c.provider_id = 3;
         }),
         "RUserCredentials { creds_type: Cardid, user_id: \"anna\", secret: Some(****), provider_id: Some(3) }"},
        {text_of<RAuthRole>([](auto& r) {
             r.id = 1;
             r.name = "Admin";
             // Each element is looked up on its own and the list keeps its order: 0, 401, 53, 55
             // and 1901 have names, while 65 has none and stays a number between them.
             r.permissions = {0, 401, 65, 53, 55, 1901};
             r.account_id = 2;
         }),
         "RAuthRole { id: 1, name: \"Admin\", permissions: [Viewaccount, Viewlefttreenav, 65, Viewlicense, "
         "Entercustomerlicense, Modifysecuritysettings], account_id: 2 }"},
        {text_of<RObjectNode>([](auto& n) {
             n.id = 3;
             n.object_type = 4;
             // A node holds its parent as an optional node of the same type, so the text nests:
             // node 3 contains node 2, which contains node 1. The innermost one sets only its id,
             // and its untouched object_type prints as Root.
             auto& parent = n.parent.emplace();
             parent.id = 2;
             parent.object_type = 3;
             parent.parent.emplace().id = 1;
             // Indexing creates the entry for key 7, which prints as {7: ...}; the two parents
             // have no entries and print {}. Only the role's name is set, so the other fields of
             // the assignment show their defaults.
             n.access[7].controls.emplace_back().role.name = "R";
         }),
         "RObjectNode { id: 3, object_type: OutputPort, parent: Some(RObjectNode { id: 2, object_type: Account, "
         "parent: Some(RObjectNode { id: 1, object_type: Root, parent: None, children: [], access: {} }), "
         "children: [], access: {} }), children: [], access: {7: RAccessControls { controls: [RRoleAssignment { "
         "id: 0, role: RAuthRole { id: 0, name: \"R\", permissions: [], account_id: 0 }, is_user: false, "
         "user_or_group_id: 0 }] }} }"},
        {text_of<RTerminalConfigData>([](auto& t) {
             t.admin_name = "admin";
             t.admin_password = "1234";
             // The entries are given as b, a and expected as a, b: maps print in key order, so the
             // text does not depend on the order of insertion.
             t.custom_parameters = {{"b", "2"}, {"a", "1"}};
         }),
         "RTerminalConfigData { admin_name: \"admin\", admin_password: ****, login_card: false, login_short_id: false, "
         "login_password: false, auto_release: false, logout_timeout: 0, region: Eu, custom_parameters: {\"a\": \"1\", "
         "\"b\": \"2\"}, usb_vendor_id: \"\", usb_product_id: \"\", trim_zeroes_from_card: None, "
         "trim_control_characters_from_card: None, imported_configuration: None }"},
    };
    check(cases);
}

// Here the mask depends on the value of detail_type, so the test walks through a range of kinds
// instead of trying one or two.
TEST(WireDebugText, UserDetailsHideTheirSecretKinds) {
    // The range reaches past the secret kinds on both sides, from -1 to 16, so a rule that masked
    // everything below 3 or above 15 would fail.
    for (std::int32_t type = -1; type <= 16; ++type) {
        RUserDetail d;
        d.detail_type = type;
        d.detail_data = "value-of-the-detail";
        // The test's own list of the kinds to be masked. A kind that becomes secret, or stops
        // being so, has to change here as well as in the code that prints it.
        const bool secret = type == 3 || type == 6 || type == 10 || type == 13 || type == 15;
        const std::string t = text(d);
        // Comparing against the flag tests both directions at once. Kind 6 must show the mask and
        // kind 1 must not.
        EXPECT_EQ(contains(t, "detail_data: ****"), secret) << t;
        // The line above would accept a text that shows a harmless kind in neither form. This one
        // demands the quoted value for those kinds and its absence for the secret ones.
        EXPECT_EQ(contains(t, "detail_data: \"value-of-the-detail\""), !secret) << t;
    }
    RUserDetail email;
    email.detail_type = 1;
    email.detail_data = "anna@example.com";
    EXPECT_EQ(text(email), "RUserDetail { detail_type: Email, detail_data: \"anna@example.com\" }");
    RUserDetail pin;
    // detail_data stays empty and still prints ****, so the mask does not tell whether there was a
    // value.
    pin.detail_type = 6;
    EXPECT_EQ(text(pin), "RUserDetail { detail_type: Pin, detail_data: **** }");
}

// Short byte fields are listed number by number and long ones are reduced to their length. The
// rows also cover the error variant, where 1 has the name IoError and 7 prints as Error(7).
TEST(WireDebugText, ChunksAndTheirBytes) {
    const Golden cases[] = {
        {text_of<RChunkResponse>([](auto& r) {
             r.id = "t1";
             r.result.set_error(1);
         }),
         "RChunkResponse { id: \"t1\", result: Some(Error(IoError)) }"},
        {text_of<RChunkResponse>([](auto& r) { r.result.set_error(7); }), "result: Some(Error(7))", kPart},
        {text_of<RChunkResponse>([](auto& r) {
             r.id = "t1";
             // Four bytes are few enough to be listed in full, and the untouched num prints as 0.
             r.result.set_data().data = {37, 80, 68, 70};
         }),
         "RChunkResponse { id: \"t1\", result: Some(Data(RChunkData { num: 0, data: [37, 80, 68, 70] })) }"},
        {text_of<RChunkResponse>([](auto& r) {
             auto& d = r.result.set_data();
             d.num = 3;
             // Listed like the four bytes above, a mebibyte of 37s would take about four million
             // characters. The expected text gives only the count, so the limit for listing lies
             // somewhere between the two sizes.
             d.data.assign(1048576, 0x25);
         }),
         "result: Some(Data(RChunkData { num: 3, data: <1048576 bytes> }))", kPart},
    };
    check(cases);
}

TEST(WireDebugText, TriggersEventsAndResults) {
    // Hex flags change numbers but not names: id 255 prints as ff, without a 0x prefix, beside
    // token_owner_type User. Some(None) for requesting_user_type 1000 is a set field whose value
    // is named None, unlike the plain None of an unset field. A field called type prints as
    // r#type, the way Rust writes a name that is also a keyword.
    const Golden cases[] = {
        {text(report_condition()),
         "RTriggerCondition { subject: DocumentName, predicate: Contains, param: RTriggerParam { param_type: "
         "TextParam, value: \"report\" }, is_and: true }"},
        {text_of<RTriggerCondition>([](auto& c) {
             // Predicate 14 is the upper edge of the named values; the next row shows that 15 has
             // no name.
             c.subject = 3;
             c.predicate = 14;
         }),
         "subject: DocumentStatus, predicate: NotLessThan,", kPart},
        {text_of<RTriggerCondition>([](auto& c) {
             // Numbers just outside the named range, below for the subject and above for the
             // predicate, print as they are and do not fail.
             c.subject = -1;
             c.predicate = 15;
         }),
         "subject: -1, predicate: 15,", kPart},
        {text_of<RTriggerAction>([](auto& a) { a.action_type = 10; }), "action_type: GenerateShortid,", kPart},
        {text_of<RTokenOwner>([](auto& o) { o.token_owner_type = 100; }),
         "RTokenOwner { id: 0, token_owner_type: Unknown }"},
        {text_of<RTokenOwner>([](auto& o) { o.token_owner_type = 2; }), "token_owner_type: 2 }", kPart},
        {text_of<RTokenOwner>([](auto& o) { o.id = 255; }, {.hex = Hex::Lower}),
         "RTokenOwner { id: ff, token_owner_type: User }"},
        {text(RRequestingUser{}), "RRequestingUser { user_id: \"\", requesting_user_type: None }"},
        {text_of<RRequestingUser>([](auto& u) { u.requesting_user_type = 1000; }), "requesting_user_type: Some(None) }",
         kPart},
        {text_of<RRequestingUser>([](auto& u) {
             // For kind 3, Email, the user_id is readable. The next row changes the kind to 4,
             // Apikey, and the same field is masked.
             u.user_id = "anna@example.com";
             u.requesting_user_type = 3;
         }),
         "RRequestingUser { user_id: \"anna@example.com\", requesting_user_type: Some(Email) }"},
        {text_of<RRequestingUser>([](auto& u) {
             // With this kind the user_id holds the key itself, so the mask follows
             // requesting_user_type, much as it follows creds_type in RUserCredentials.
             u.user_id = "ak_live_1234";
             u.requesting_user_type = 4;
         }),
         "RRequestingUser { user_id: ****, requesting_user_type: Some(Apikey) }"},
        {text_of<RLocationIdentifier>([](auto& l) { l.location_type = 0; }), "location_type: 0,", kPart},
        {text_of<RLocationIdentifier>([](auto& l) { l.location_type = 4; }),
         "RLocationIdentifier { location_type: WifiSsid, string_data: [], num_data: [] }"},
        {text(RIntentResult{}), "RIntentResult { intent_type: None }"},
        {text_of<RIntentResult>([](auto& r) { r.intent_type.set_none(); }),
         "RIntentResult { intent_type: Some(None(RIntentResultNone)) }"},
        {text_of<RIntentResult>([](auto& r) {
             r.intent_type.set_java_compat({1, 2, 3});
         }),
         "RIntentResult { intent_type: Some(JavaCompat([1, 2, 3])) }"},
        {text(RPrintOutputIntentResult{}), "result: None,", kPart},
        {text_of<RPrintOutputIntentResult>([](auto& r) { r.result = 4; }), "result: Some(DeviceError),", kPart},
        {text_of<RAuditLogUpdateEntityEvent>([](auto& e) { e.custom_op = "op"; }),
         "entity_type: \"\", old_entity: None, custom_op: Some(\"op\"), result: None }", kPart},
        {text_of<RAuditLogIntentActionEvent>([](auto& e) { e.operation.set_intent(); }),
         "error: None, operation: Some(Intent(RIntent { intent_type: None })) }", kPart},
        {text_of<RIntentActionEventMsg>([](auto& e) { e.operation.set_intent_result(); }),
         "error: None, operation: Some(IntentResult(RIntentResult { intent_type: None })) }", kPart},
        {text_of<RAuditLogEventType>([](auto& e) { e.event.set_del_all_event().result.set_bool_result(true); }),
         "RAuditLogEventType { event: Some(DelAllEvent(RAuditLogDeleteAllEntityEvent { base_data: ", kPart},
        {text_of<REventContext>([](auto& c) { c.request.set_un_auth_req(); }),
         "REventContext { server_id: \"\", trace_id: \"\", source: \"\", request_offset_date_time: None, request: "
         "Some(UnAuthReq(RUnauthenticatedRequest { requesting_user: RRequestingUser { user_id: \"\", "
         "requesting_user_type: None }, requesting_domain: RRequestingDomain { domain: \"\" } })) }"},
        {text_of<RScanParameterModel>([](auto& p) { p.type = "list"; }), "is_user: false, r#type: \"list\" }", kPart},
        {text(REndpointResponse{}), "REndpointResponse { endpoint: [] }"},
        {text(ROAuth2AccessToken{}), "ROAuth2AccessToken { token: ****, expires_in: 0 }"},
        {text_of<ROAuth2Token>([](auto& t) { t.token = "abc"; }), "client_registration_id: \"\", token: **** }", kPart},
        {text_of<REndpoint>([](auto& e) {
             // The values are assigned in another order than they print: public_key comes before
             // registration_code because the record fixes the order. Of the two, only
             // registration_code is masked.
             e.desription = "kiosk";
             e.registration_code = "913-551";
             e.public_key = "MCow";
         }),
         "REndpoint { account_id: 0, endpoint_id: \"\", desription: \"kiosk\", endpoint_type: Server, key_type: None, "
         "authorized: false, registration_date: 0, last_updated_date: 0, public_key: Some(\"MCow\"), "
         "registration_code: Some(****), id: 0 }"},
        {text_of<RApiKey>([](auto& k) { k.allowed_i_ps = {"10.0.0.1"}; }),
         "RApiKey { id: 0, name: \"\", value: ****, active: false, account_id: 0, created_date: 0, created_by: \"\", "
         "admin_access: None, allowed_i_ps: [\"10.0.0.1\"], allow_unauthenticated_requests: None, "
         "allow_untrusted_endpoints: None, auto_trust_endpoints: None, expiration_date: None }"},
        {text_of<REncryptionKey>([](auto& k) { k.key = "AES"; }),
         "REncryptionKey { id: 0, account_id: 0, key: ****, date_time: 0 }"},
        {text_of<RKeystoreData>([](auto& k) {
             // A masked byte field prints one **** for the whole value, with no brackets, so
             // neither the bytes nor their count can be read from the text.
             k.store_type = 1;
             k.data = {0x30, 0x82};
         }),
         "RKeystoreData { id: 0, account_id: 0, store_type: Truststore, data: **** }"},
        {text_of<ROcrOutputFormatParameters>([](auto& p) { p.encryption_password = "pdf"; }),
         "encryption_password_type: \"\", encryption_password: ****, send_email: false,", kPart},
    };
    check(cases);
}

TEST(WireDebugText, MidLevelRequestsAndResponses) {
    // What a number means belongs to its field, not to the number. Location type 4 prints as 4 in
    // RLocationIdentifierSearch, though RLocationIdentifier names it WifiSsid, and an explicitly
    // set empty logo prints Some([]) where an unset one prints None.
    const Golden cases[] = {
        {text(RMidLevelRequest{}), "RMidLevelRequest { event_context: None, request_type: None }"},
        {text_of<RMidLevelRequest>([](auto& r) { r.request_type.set_get_triggers().trigger_type = 1; }),
         "RMidLevelRequest { event_context: None, request_type: Some(GetTriggers(RRetrieveTriggersRequest { "
         "account_id: 0, trigger_type: Automation })) }"},
        {text_of<RMidLevelRequest>([](auto& r) { r.request_type.set_validate_api_key2().key = "ak"; }),
         "request_type: Some(ValidateApiKey2(RValidateApiKeyRequest2 { key: ****, requester_ip: \"\", "
         "account_i_ds: [], domain_names: [], provider_i_ds: [] })) }",
         kPart},
        {text(RValidateApiKeyRequest{}),
         "RValidateApiKeyRequest { account_id: 0, key: ****, admin_access: None, requester_ip: None }"},
        {text_of<RFindUserByDetailRequest>([](auto& r) {
             // Cardid is 4 here but 1 in creds_type of RUserCredentials, so the numbers of the two
             // fields must not be mixed up. The card number in user_id stays readable and the
             // secret is masked.
             r.detail_type = 4;
             r.user_id = "0012345";
             r.secret = "1234";
         }),
         "RFindUserByDetailRequest { provider_id: 0, detail_type: Cardid, user_id: \"0012345\", secret: Some(****) }"},
        {text_of<RCreateOutputPortRequest>([](auto& r) {
             // Both values are the last ones with names here: output_type 3 is Pclxl and
             // print_protocol 2 is Spooler.
             r.output_type = 3;
             r.print_protocol = 2;
         }),
         "print_protocol: Spooler, output_type: Pclxl,", kPart},
        {text_of<RCreateOutputPortRequest>([](auto& r) {
             // The same 3 that names an output type has no name as a print protocol, so it prints
             // as a number, as does output type 5.
             r.output_type = 5;
             r.print_protocol = 3;
         }),
         "print_protocol: 3, output_type: 5,", kPart},
        {text(RUpdateServerResponse{}), "RUpdateServerResponse { result: Pending, error_description: None }"},
        {text_of<RUpdateServerResponse>([](auto& r) { r.result = 1; }), "result: Failed,", kPart},
        {text_of<RUpdateServerResponse>([](auto& r) { r.result = 2; }), "result: 2,", kPart},
        {text(RDatabaseErrorResponse{}), "RDatabaseErrorResponse { error: Ok }"},
        {text_of<RDatabaseErrorResponse>([](auto& r) { r.error = 7; }), "RDatabaseErrorResponse { error: 7 }"},
        {text_of<RSearchDocumentsByFieldRequest>([](auto& r) {
             // The elements of status_list print as plain numbers, so 9 stays 9, while the single
             // status field in the next row prints the same 9 as Stored.
             r.field = 1;
             r.status_list = {0, 9};
         }),
         "RSearchDocumentsByFieldRequest { account_id: 0, negate: false, exact: false, field: DocumentName, "
         "value: \"\", status_list: [0, 9], max_records: None, provider_id: None }"},
        {text_of<RSearchDocumentsByStatusRequest>([](auto& r) { r.status = 9; }), "status: Stored }", kPart},
        {text_of<RLocationIdentifierSearch>([](auto& s) { s.location_type = 4; }),
         "RLocationIdentifierSearch { location_type: 4, search_value: \"\" }"},
        {text_of<RFindChildAccountsByTypeRequest>([](auto& r) {
             // Named and unnamed values mix within one list: 2 is Customer, 3 is Container and 9
             // stays a number.
             r.account_types = {2, 3, 9};
         }),
         "account_types: [Customer, Container, 9] }", kPart},
        {text(RCacheServiceReconfigure{}), "RCacheServiceReconfigure"},
        {text(RAccountResponse{}), "RAccountResponse { accounts: [], logo: None }"},
        {text_of<RAccountResponse>([](auto& r) { r.logo.emplace(); }),
         "RAccountResponse { accounts: [], logo: Some([]) }"},
        {text_of<RObjectTreeFinderResponseMsg>([](auto& r) {
             // Setting a variant returns a reference to the record now held in the union, so its
             // fields can be filled in place.
             auto& invalid = r.response_type.set_invalid_argument_response();
             invalid.method = "findAccounts";
             invalid.arguments = {"-1"};
         }),
         "RObjectTreeFinderResponseMsg { response_type: Some(InvalidArgumentResponse(RInvalidArgumentResponse { "
         "method: \"findAccounts\", arguments: [\"-1\"] })) }"},
        {text_of<RObjectTreeFinderResponseMsg>([](auto& r) { r.response_type.set_no_such_method(); }),
         "RObjectTreeFinderResponseMsg { response_type: Some(NoSuchMethod(RNoSuchMethodResponse { method: \"\" })) }"},
        {text_of<RRawKeyStoreResponse>([](auto& r) {
             // Only key_stores gets content, yet the empty trust_stores prints the same ****. The
             // optional stores of RKeyStoreResponse differ: there a missing one shows as None.
             r.password = "changeit";
             r.key_stores = {{1, 2}};
         }),
         "RRawKeyStoreResponse { password: ****, key_stores: ****, trust_stores: **** }"},
        {text_of<RKeyStoreResponse>([](auto& r) { r.key_store = wire::Bytes{0x30}; }),
         "RKeyStoreResponse { key_store: Some(****), trust_store: None }"},
        {text_of<RImportUsersFromFileRequest>([](auto& r) {
             // The keys are given as mail, login and expected in sorted order, login first.
             r.mapping = {{"mail", 2}, {"login", 0}};
         }),
         "mapping: {\"login\": 0, \"mail\": 2},", kPart},
        {text_of<RServerInfo>([](auto& s) {
             // The timestamp is too large for 32 bits and has to come out whole, without digit
             // grouping.
             s.version_sw = "4.2";
             s.build_timestamp = 1700000000000;
         }),
         "RServerInfo { version_sw: \"4.2\", version_lft: None, log_level_rep: None, build_timestamp: "
         "Some(1700000000000), updater_version: None, branding: None, arch: None, os: None, product: None }"},
    };
    check(cases);
}

TEST(WireDebugText, RemotingAndMonitoring) {
    // An untouched status_code prints Ok while an explicit 0 prints 0, so the default is not zero.
    // A long of -1 in hex is its 64-bit two's complement, sixteen f digits without a sign. In the
    // last row the mask reaches inside a string: config holds JSON, and only the value of its
    // password is replaced, while the user and the escaped quotes remain.
    const Golden cases[] = {
        {text(RWorkItemStatus{}), "RWorkItemStatus { status_code: Ok, msg: None }"},
        {text_of<RWorkItemStatus>([](auto& s) { s.status_code = 0; }), "status_code: 0,", kPart},
        {text_of<RWorkItemStatus>([](auto& s) { s.status_code = 7; }), "status_code: 7,", kPart},
        {text(RFinderArgument{}), "RFinderArgument { argument_type: None }"},
        {text_of<RFinderArgument>([](auto& a) { a.argument_type.set_int_argument(5); }),
         "RFinderArgument { argument_type: Some(IntArgument(5)) }"},
        {text_of<RFinderArgument>([](auto& a) { a.argument_type.set_long_argument(-1); }, {.hex = Hex::Lower}),
         "RFinderArgument { argument_type: Some(LongArgument(ffffffffffffffff)) }"},
        {text_of<RFinderArgument>([](auto& a) { a.argument_type.set_string_argument("x"); }),
         "argument_type: Some(StringArgument(\"x\"))", kPart},
        {text(RFilterLogFileRes{}),
         "RFilterLogFileRes { server_id: \"\", log_body: RFileBody { log_file: RFileInfo { full_name: \"\", "
         "base_name: \"\", encrypted_name: \"\", modified: \"\", size: None, readable_size: \"\" }, body: [] } }"},
        {text(RMonitoringProcessingFailure{}), "RMonitoringProcessingFailure { user_message: \"\", throwable: None }"},
        {text_of<RThrowable>([](auto& t) {
             t.class_name = "java.io.IOException";
             // A cause is again an RThrowable, so it prints nested inside Some with its own empty
             // lists.
             auto& cause = t.cause.emplace();
             cause.class_name = "java.net.SocketException";
             cause.message = "reset";
             // This adds a frame to the outer exception only, so the cause still prints
             // stack_trace: [].
             t.stack_trace.emplace_back().line_number = 42;
         }),
         "RThrowable { class_name: \"java.io.IOException\", message: None, cause: Some(RThrowable { class_name: "
         "\"java.net.SocketException\", message: Some(\"reset\"), cause: None, suppressed: [], stack_trace: [] }), "
         "suppressed: [], stack_trace: [RStackTraceElement { declaring_class: \"\", method_name: \"\", file_name: "
         "\"\", line_number: 42 }] }"},
        {text_of<RRemoteDeliveryMessage>([](auto& m) { m.message_type.set_optional_message(); }),
         "RRemoteDeliveryMessage { message_type: Some(OptionalMessage(ROptionalMessage { message: None })) }"},
        {text_of<RRemoteDeliveryMessage>([](auto& m) {
             // A list message holds messages of the same type as the outer one, so the text nests.
             // The quote inside the string has to come out escaped, or it would look like the end
             // of the value.
             m.message_type.set_list_message().messages.emplace_back().message_type.set_string_message("a\"b");
         }),
         "RRemoteDeliveryMessage { message_type: Some(ListMessage(RListMessage { messages: [RRemoteDeliveryMessage { "
         "message_type: Some(StringMessage(\"a\\\"b\")) }] })) }"},
        {text_of<RRemoteDeliveryMessage>([](auto& m) { m.message_type.set_retrieve_cache_prefs(); }),
         "RRemoteDeliveryMessage { message_type: Some(RetrieveCachePrefs(RRetrieveCachePrefs)) }"},
        {text_of<RWorkDoneItem>([](auto& w) { w.item_type.set_auth_item().either.set_left().msg = "done"; }),
         "RWorkDoneItem { item_type: Some(AuthItem(RAuthenticationDoneItem { either: Some(Left(RWorkItemStatus { "
         "status_code: Ok, msg: Some(\"done\") })) })) }"},
        {text_of<RServiceMessage>([](auto& s) { s.message_type.set_reload(); }),
         "RServiceMessage { message_type: Some(Reload(RReload)) }"},
        {text_of<RPrefs>([](auto& p) { p.config = R"({"proxy":{"user":"u","password":"p"}})"; }),
         R"(RPrefs { path: None, config: "{\"proxy\":{\"user\":\"u\",\"password\":\"****\"}}" })"},
    };
    check(cases);
}

// The expected texts are compared whole, so each space of indentation, each trailing comma and the
// missing newline after the last brace count.
TEST(WireDebugText, AlternateForm) {
    EXPECT_EQ(pretty(report_condition()),
              "RTriggerCondition {\n"
              "    subject: DocumentName,\n"
              "    predicate: Contains,\n"
              "    param: RTriggerParam {\n"
              "        param_type: TextParam,\n"
              "        value: \"report\",\n"
              "    },\n"
              "    is_and: true,\n"
              "}");

    RWorkItemStatus status;
    // A set optional is broken up like a record: Some( ends its line, the value sits one level
    // deeper with its own comma, and the bracket returns to the level of the field.
    status.msg = "done";
    EXPECT_EQ(pretty(status),
              "RWorkItemStatus {\n"
              "    status_code: Ok,\n"
              "    msg: Some(\n"
              "        \"done\",\n"
              "    ),\n"
              "}");

    RAuthRoleResponse roles;
    // All uses of this reference must come before the second emplace_back, since growing a vector
    // can move its elements and leave the reference dangling.
    auto& a = roles.auth_roles.emplace_back();
    a.id = 1;
    a.name = "A";
    a.account_id = 2;
    auto& b = roles.auth_roles.emplace_back();
    b.id = 3;
    b.name = "B";
    // One permission is enough to spread the list over several lines, while the empty list of the
    // first role stays as [] on one line.
    b.permissions = {0};
    b.account_id = 2;
    EXPECT_EQ(pretty(roles),
              "RAuthRoleResponse {\n"
              "    auth_roles: [\n"
              "        RAuthRole {\n"
              "            id: 1,\n"
              "            name: \"A\",\n"
              "            permissions: [],\n"
              "            account_id: 2,\n"
              "        },\n"
              "        RAuthRole {\n"
              "            id: 3,\n"
              "            name: \"B\",\n"
              "            permissions: [\n"
              "                Viewaccount,\n"
              "            ],\n"
              "            account_id: 2,\n"
              "        },\n"
              "    ],\n"
              "}");

    RIntent intent;
    // Each wrapper adds a level, so RIntentNone ends up twelve spaces in: one level for the
    // field's value, one for Some and one for the variant None.
    intent.intent_type.set_none();
    EXPECT_EQ(pretty(intent),
              "RIntent {\n"
              "    intent_type: Some(\n"
              "        None(\n"
              "            RIntentNone,\n"
              "        ),\n"
              "    ),\n"
              "}");
}

// Passing a record straight to fmt must give the same masked text as to_string, because log calls
// format messages this way. The format specs stand in for the flags: # selects the alternate form
// and x lower-case hex.
TEST(WireDebugText, LogRecordsFormatMessagesThroughTheirDebugText) {
    RUserCredentials c;
    c.creds_type = 5;
    c.user_id = "eyJhbGciOiJSUzI1NiJ9.payload.signature";
    EXPECT_EQ(fmt::format("Authenticating with {}", c),
              "Authenticating with RUserCredentials { creds_type: Idtoken, user_id: ****, secret: None, "
              "provider_id: None }");
    // The user_id begins with eyJ, so finding that anywhere would mean the alternate form had
    // skipped the mask.
    EXPECT_FALSE(contains(fmt::format("{:#}", c), "eyJ"));
    // The x applies to the numbers inside the record: id 0 is 0 in hex too, and the named value
    // User is left as it is.
    EXPECT_EQ(fmt::format("{:x}", RTokenOwner{}), "RTokenOwner { id: 0, token_owner_type: User }");
}

}  // namespace
}  // namespace domain::pb
