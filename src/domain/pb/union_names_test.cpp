// The variant names that debug texts print for the union members, against the member names the
// schema declares: every union of the debug-text rules, member by member, with the tag that selects
// it and the payload it carries.
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "domain/pb/schema_walk.h"

namespace domain::pb {
namespace {

// "tag Variant Payload" per member, members separated by ", "; the payload is a message name or one
// of bytes, string, int32, int64, bool.
struct Union {
    // Matched by content against the metadata names, without the package. The message must be
    // reachable from REnvelope, since the lookup goes through the schema walk.
    const char* message;
    // The name of the union itself, needed because a message may hold more than one.
    const char* oneof;
    // Compared as one string, so the order of the members, each space and each comma count.
    // Entries must stand in the order in which the metadata lists the members.
    const char* members;
};

// Adjacent literals are joined without a separator, so a literal that breaks inside an entry must
// keep its space at the end, as in "7 " before "DeleteOutputPort". Payloads are written out
// because they do not follow from the variant: ScanInput of RIntent carries
// RScanToEmailInputIntent, and JavaCompat carries bytes. Tags are written out because they have
// gaps, such as the one from 12 to 15 in RIntent. To add a member, put its entry where the
// metadata has it.
const Union kUnions[] = {
    {"RIntent", "intent_type",
     "1 JavaCompat bytes, 2 AuthUser RAuthUserIntent, 3 PrintInput RPrintInputIntent, 4 PrintOutput "
     "RPrintOutputIntent, 5 CreateOutputPort RCreateOutputPortIntent, 6 UpdateOutputPort RUpdateOutputPortIntent, 7 "
     "DeleteOutputPort RDeleteOutputPortIntent, 8 DefaultConvertDocument RDefaultConvertDocumentIntent, 9 MoveStorage "
     "RMoveStorageIntent, 10 AddDocument RAddDocumentIntent, 11 UpdateDocument RUpdateDocumentIntent, 12 "
     "RetrieveDocument RRetrieveDocumentIntent, 15 DeleteDocument RDeleteDocumentIntent, 16 DeleteTemporaryDocument "
     "RDeleteTemporaryDocumentIntent, 17 FindUsers RFindUsersIntent, 18 FindGroups RFindGroupsIntent, 19 "
     "TestAuthProvider RTestAuthProviderIntent, 20 ConfigureTerminal RConfigureTerminalIntent, 21 DeployTerminal "
     "RDeployTerminalIntent, 22 UndeployTerminal RUndeployTerminalIntent, 24 InternalConvertDocument "
     "RInternalConvertDocumentIntent, 25 ScheduledConvertDocument RScheduledConvertDocumentIntent, 26 MobilePrintInput "
     "RMobilePrintInputIntent, 27 EmailMessageSend REmailMessageSendIntent, 28 ScanInput RScanToEmailInputIntent, 29 "
     "TestEmailMessageSend RTestEmailMessageSendIntent, 30 GetDocumentUri RGetDocumentUriIntent, 31 "
     "AddDocumentFromServer RAddDocumentFromServerIntent, 32 UpdateDocumentFromServer RUpdateDocumentFromServerIntent, "
     "33 PrintAll RPrintAllIntent, 34 SyncGroups RSyncGroupsIntent, 35 PrintCancel RPrintCancelIntent, 36 RegisterCard "
     "RRegisterCardIntent, 37 JobRecording RJobRecordingIntent, 38 ProcessScanWorkflow RProcessScanWorkflowIntent, 39 "
     "ScanWorkflowInput RScanWorkflowInputIntent, 40 GetScanWorkflows RGetScanWorkflowsIntent, 1000 None RIntentNone"},
    {"RResource", "resource_type",
     "1 DirectResource RDirectResource, 2 DocumentResource RDocumentResource, 3 LocalResource RLocalResource, 4 "
     "UrlResource RUrlResource"},
    {"ROutputPortDetails", "details_type", "1 PrinterDetails RPrinterDetails, 2 DummyDetails RDummyDetails"},
    {"REmailInfo", "email_info_type", "1 DirectEmail RDirectEmailInfo, 2 TemplateEmail RTemplateEmailInfo"},
    {"RRemoteDeliveryMessage", "message_type",
     "1 JavaCompat bytes, 2 WorkItemToService RWorkItemToService, 3 WorkerDoneWork RWorkerDoneWork, 4 DefaultDoneItem "
     "RDefaultDoneItem, 5 RegisterServices RRegisterServices, 6 GenericServiceMessage RGenericServiceMessage, 8 "
     "RetrievePrimaryServerUuid RRetrievePrimaryServerUuid, 9 RetrieveHostNameForServiceId "
     "RRetrieveHostNameForServiceId, 10 RetrieveRegisteredServiceIds RRetrieveRegisteredServiceIds, 11 OptionalMessage "
     "ROptionalMessage, 12 UuidMessage RUuidMessage, 13 ListMessage RListMessage, 14 StringMessage string, 15 "
     "RetrieveCachePrefs RRetrieveCachePrefs, 16 Prefs RPrefs, 17 MonitoringServiceMsg RMonitoringServiceMsg, 19 "
     "ObjectTreeFinderRequest RObjectTreeFinderRequestMsg, 20 ObjectTreeFinderResponse RObjectTreeFinderResponseMsg, "
     "21 CacheServiceReconfigure RCacheServiceReconfigure, 22 UpdateFromPrefsLike RUpdateFromPrefsLike, 50 "
     "RetrieveServerInfo RRetrieveServerInfo, 51 ServerInfoResponse RServerInfoResponse, 52 SubmitServerInfoChangeSet "
     "RSubmitServerInfoChangeSet, 60 RetrieveServerStatus RRetrieveServerStatus, 61 ServerStatusResponse "
     "RServerStatusResponse, 70 UpdateServerRequest RUpdateServerRequest, 71 UpdateServerResponse "
     "RUpdateServerResponse, 100 MidLevelRequest RMidLevelRequest, 101 MidLevelResponse RMidLevelResponse, 200 "
     "ChunkRequest RChunkRequest, 201 ChunkResponse RChunkResponse, 250 IntentActionEvent RIntentActionEventMsg, 251 "
     "BatchAuditEvents RBatchSyncAuditEventMsg, 252 ConfigUpdateEvent RConfigUpdateEventMsg, 253 EntityChangedEvent "
     "REntityChangedEventMsg, 300 Oauth2AccessTokenRequest ROAuth2AccessTokenRequest, 301 Oauth2AccessTokenResponse "
     "ROAuth2AccessTokenResponse, 1000 UnsupportedRemoteMessage RUnsupportedRemoteMessage, 1001 "
     "UndeliverableRemoteMessage RUndeliverableRemoteMessage"},
    {"RWorkItem", "item_type",
     "1 JavaCompat bytes, 2 AuthItem RAuthenticationItem, 3 TerminalClientItem RTerminalClientItem, 5 ConversionItem "
     "RConversionItem, 6 DocumentOutputItem RDocumentOutputItem, 7 StorageItem RStorageItem, 8 MessageItem "
     "RMessageItem, 9 ScanWorkflowItem RScanWorkflowItem, 1000 None RNoneWorkItem"},
    {"RIntentResult", "intent_type",
     "1 JavaCompat bytes, 2 PrintInput RPrintInputIntentResult, 3 StorageMove RStorageMoveIntentResult, 4 AddDocument "
     "RAddDocumentIntentResult, 5 UpdateDocument RUpdateDocumentIntentResult, 6 RetrieveDocument "
     "RRetrieveDocumentIntentResult, 9 DeleteDocument RDeleteDocumentIntentResult, 10 DeleteTemporaryDocument "
     "RDeleteTemporaryDocumentIntentResult, 11 ConvertDocument RConvertDocumentIntentResult, 12 PrintOutput "
     "RPrintOutputIntentResult, 13 ManageOutputPort RManageOutputPortIntentResult, 14 AuthUser RAuthUserIntentResult, "
     "15 FindUsers RFindUsersIntentResult, 16 FindGroups RFindGroupsIntentResult, 17 TestAuthProvider "
     "RTestAuthProviderIntentResult, 18 ConfigureTerminal RConfigureTerminalIntentResult, 19 DeployTerminal "
     "RDeployTerminalIntentResult, 20 UndeployTerminal RUndeployTerminalIntentResult, 22 MobilePrintInput "
     "RMobilePrintInputIntentResult, 23 MessageSend RMessageSendIntentResult, 24 ScanInput "
     "RScanToEmailInputIntentResult, 25 GetDocumentUri RGetDocumentUriIntentResult, 26 PrintAll RPrintAllIntentResult, "
     "27 SyncGroups RSyncGroupsIntentResult, 28 PrintCancel RPrintCancelIntentResult, 29 RegisterCard "
     "RRegisterCardIntentResult, 30 JobRecording RJobRecordingIntentResult, 31 ProcessScanWorkflow "
     "RProcessScanWorkflowIntentResult, 32 ScanWorkflowInput RScanWorkflowInputIntentResult, 33 GetScanWorkflows "
     "RGetScanWorkflowsIntentResult, 1000 None RIntentResultNone"},
    {"RObjectTreeFinderResponseMsg", "response_type",
     "1 NoSuchMethod RNoSuchMethodResponse, 2 DatabaseError RDatabaseErrorResponse, 3 Account RAccountResponse, 4 "
     "ObjectNode RObjectNodeResponse, 5 AuthProvider RAuthProviderResponse, 6 Storage RStorageResponse, 7 Server "
     "RServerResponse, 8 Service RServiceResponse, 9 InputPort RInputPortResponse, 10 OutputPort ROutputPortResponse, "
     "11 KeyStore RKeyStoreResponse, 12 RawKeyStore RRawKeyStoreResponse, 13 UserRolesAndEmbeddedTerminalConfiguration "
     "RUserRolesAndEmbeddedTerminalConfigurationResponse, 14 InvalidArgumentResponse RInvalidArgumentResponse"},
    {"REventContext", "request", "5 UnAuthReq RUnauthenticatedRequest, 6 AuthReq RAuthenticatedRequest"},
    {"CClusterEntityCustomOperation", "operation", "1 ResetChildPermissions CResetChildPermissions"},
    {"RAuditLogEventType", "event",
     "1 AddEvent RAuditLogAddEntityEvent, 2 DeleteEvent RAuditLogDeleteEntityEvent, 3 UpdateEvent "
     "RAuditLogUpdateEntityEvent, 4 DelAllEvent RAuditLogDeleteAllEntityEvent, 5 CusEntityEvent "
     "RAuditLogCustomEntityEvent, 6 ActionEvent RAuditLogIntentActionEvent, 7 CusOpEvent RAuditLogCustomOpEvent"},
    {"RAuditLogAddEntityEvent", "result", "4 Error RUseCaseError, 5 IdModel RIdModel"},
    {"RAuditLogDeleteEntityEvent", "result", "4 Error RUseCaseError, 5 IdModel RIdModel"},
    {"RAuditLogUpdateEntityEvent", "result", "4 Error RUseCaseError, 5 IdModel RIdModel"},
    {"RAuditLogDeleteAllEntityEvent", "result", "3 Error RUseCaseError, 4 BoolResult bool"},
    {"RAuditLogCustomEntityEvent", "result", "3 ErrResult RCustomEntityOpErrResult, 4 CustomOp RCustomOp"},
    {"RAuditLogIntentActionEvent", "operation", "2 Intent RIntent, 3 IntentResult RIntentResult"},
    {"RIntentActionEventMsg", "operation", "2 Intent RIntent, 3 IntentResult RIntentResult"},
    {"RConnectorParameters", "connector_parameters_type",
     "1 SmtpConnectorParameters RSmtpConnectorParameters, 2 OneDriveConnectorParameters ROneDriveConnectorParameters, "
     "3 SharePointConnectorParameters RSharePointConnectorParameters"},
    {"RConnectorStep", "connector_step_type",
     "2 SmtpConnectorStep RSmtpConnectorStep, 3 OneDriveConnectorStep ROneDriveConnectorStep, 4 "
     "SharePointConnectorStep RSharePointConnectorStep"},
    {"RProcessingStep", "processing_step_type", "1 OcrProcessingStep ROcrProcessingStep"},
    {"RFinderArgument", "argument_type", "1 LongArgument int64, 2 IntArgument int32, 3 StringArgument string"},
    {"RMonitoringServiceMsg", "item_type",
     "1 JavaCompat bytes, 2 LoggingMsg RLoggingMsg, 3 MonitoringProcessingFailure RMonitoringProcessingFailure"},
    {"RLoggingMsg", "item_type",
     "1 JavaCompat bytes, 2 GetLogListReq RGetLogListReq, 3 FilterLogFileReq RFilterLogFileReq, 4 DownloadLogFileReq "
     "RDownloadLogFileReq, 5 DownloadAllLogsReq RDownloadAllLogsReq, 6 GetLogListRes RGetLogListRes, 7 "
     "FilterLogFileRes RFilterLogFileRes, 8 DownloadLogFileRes RDownloadLogFileRes, 9 DownloadAllLogsRes "
     "RDownloadAllLogsRes"},
    {"RServiceMessage", "message_type",
     "1 Reload RReload, 2 WorkerDoneWork RWorkerDoneWork, 3 DefaultDoneItem RDefaultDoneItem"},
    {"RWorkDoneItem", "item_type",
     "1 JavaCompat bytes, 2 AuthItem RAuthenticationDoneItem, 3 DefaultItem RDefaultDoneItem, 4 TerminalClientItem "
     "RTerminalClientDoneItem, 5 ConversionItem RConversionDoneItem, 6 DocumentOutputItem RDocumentOutputDoneItem, 7 "
     "StorageItem RStorageDoneItem, 8 MessageItem RMessageDoneItem, 9 ScanWorkflowItem RScanWorkflowDoneItem"},
    {"RDefaultDoneItem", "either", "1 Left RWorkItemStatus, 2 Right RIntentResult"},
    {"RAuthenticationDoneItem", "either", "1 Left RWorkItemStatus, 2 Right RIntentResult"},
    {"RTerminalClientDoneItem", "either", "1 Left RWorkItemStatus, 2 Right RIntentResult"},
    {"RConversionDoneItem", "either", "1 Left RWorkItemStatus, 2 Right RIntentResult"},
    {"RDocumentOutputDoneItem", "either", "1 Left RWorkItemStatus, 2 Right RIntentResult"},
    {"RStorageDoneItem", "either", "1 Left RWorkItemStatus, 2 Right RIntentResult"},
    {"RMessageDoneItem", "either", "1 Left RWorkItemStatus, 2 Right RIntentResult"},
    {"RScanWorkflowDoneItem", "either", "1 Left RWorkItemStatus, 2 Right RIntentResult"},
    {"RChunkResponse", "result", "2 Error int32, 3 Data RChunkData"},
    {"RUpdateFromPrefsLike", "prefs_type", "1 Prefs RPrefs"},
};

// Gives the word that kUnions uses for a payload that is not a message. The words are part of the
// comparison, so changing one here means changing it in the table as well.
const char* type_word(wire::FieldType t) {
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when a field type is added.
    switch (t) {
        case wire::FieldType::Int32: return "int32";
        case wire::FieldType::Int64: return "int64";
        case wire::FieldType::Bool: return "bool";
        case wire::FieldType::String: return "string";
        case wire::FieldType::Bytes: return "bytes";
        // Not used by members_of, which prints the payload message's own name instead of this
        // general word.
        case wire::FieldType::Message: return "message";
    }
    // Reached just for a value outside the cases above. The empty word then leaves an entry
    // without a payload, which matches nothing in the tables.
    return "";
}

// The members of a union as the metadata gives them, in the notation of kUnions.
std::string members_of(const wire::OneofInfo& o) {
    std::string out;
    // Keeps the order of the metadata and does not sort by tag, so a member declared out of place
    // shows up as a difference too.
    for (const auto& f : o.members) {
        // The separator goes before each entry but the first, so the text does not end in a comma.
        // A union without members gives an empty string.
        if (!out.empty()) out += ", ";
        // For RChunkResponse the two rounds give "2 Error int32, 3 Data RChunkData". The message
        // function is called for message payloads alone, because it is null on fields of other
        // types.
        out += std::to_string(f.tag) + " " + f.variant + " " +
               (f.type == wire::FieldType::Message ? f.message().name : type_word(f.type));
    }
    return out;
}

// Takes names instead of metadata, since the tables hold strings. A nullptr means that either the
// message or its union was not found, and the callers' assertion prints both names to tell which
// entry is wrong.
const wire::OneofInfo* oneof_of(std::string_view message, std::string_view oneof) {
    const wire::MessageInfo* m = test::message_named(message);
    if (m == nullptr) return nullptr;
    for (const auto& o : m->oneofs)
        if (oneof == o.name) return &o;
    return nullptr;
}

// Covers the unions of the whole schema, including those with no entry in the tables here. It
// compares two names within the metadata, while the table tests hold the metadata against a list
// written by hand, so the two kinds of test catch different mistakes.
TEST(UnionNames, VariantsAreTheDeclaredMemberNames) {
    test::for_each_field([](const wire::MessageInfo& m, const wire::FieldInfo& f) {
        // Plain fields are visited by the same walk but are not choices of a union, so the variant
        // name is checked on members alone.
        if (f.label == wire::FieldLabel::Member) {
            EXPECT_STREQ(f.variant, f.name) << m.name;
        }
    });
}

// Compares each union as a whole, so one failure prints both lists and shows a renamed,
// renumbered, moved or missing member in its surroundings.
TEST(UnionNames, UnionsOfTheDebugTextRules) {
    for (const auto& u : kUnions) {
        const auto* o = oneof_of(u.message, u.oneof);
        // A missing union ends the test here, because the next line dereferences the pointer. The
        // entries after it are then not checked in that run.
        ASSERT_NE(o, nullptr) << u.message << "." << u.oneof;
        EXPECT_EQ(members_of(*o), u.members) << u.message << "." << u.oneof;
    }
}

// Unions whose variants are named after their payloads by a rule: tags ascend by one from the
// first of each block; the payload is prefix + variant + suffix unless listed apart.
struct RuleUnion {
    // Looked up in the same way as the names in kUnions, through oneof_of.
    const char* message;
    const char* oneof;
    // Put before the variant to form the payload name. With suffix Request, the variant
    // FindUserById gives RFindUserByIdRequest.
    const char* prefix;
    // May be empty, as for RIdModel, where the variant Account simply gives RAccount. It must not
    // be null, because it is appended to a string.
    const char* suffix;
    // A gap in the numbering needs a new block. In RMidLevelRequest the first block ends with
    // GetAllAccountFeatures at 34, tag 35 is free, and the next block therefore starts at 36.
    // Names are parted by white space. Inserting one in the middle of a block moves the tags of
    // all names after it, so a new member with the next free number belongs at the end.
    std::vector<std::pair<std::uint32_t, const char*>> blocks;    // first tag, variant names
    // The payload given here replaces the whole name, prefix and suffix included. By the rule
    // ValidateApiKey2 would give RValidateApiKey2Request, but the schema has the digit at the end,
    // RValidateApiKeyRequest2, so it has to be listed.
    std::vector<std::pair<const char*, const char*>> exceptions;  // variant, payload
};

// Spells out the compact table in the notation of members_of, so that the two strings can be
// compared directly. Blocks are taken in the order given and are not sorted, so they must follow
// the order of the metadata.
std::string expected_members(const RuleUnion& u) {
    std::string out;
    for (const auto& [first, names] : u.blocks) {
        // Splits at white space. The names come from joined literals, so a literal that lost its
        // space at the end would fuse two names into one and also shift the tags that follow.
        std::istringstream in(names);
        std::uint32_t tag = first;
        // The tag rises after each name that was read. The block that starts at 300 gives 300 to
        // FindRelayServer, 301 to FindStorageServiceId and so on, up to 309 for UpdateService.
        for (std::string name; in >> name; ++tag) {
            std::string payload = u.prefix + name + u.suffix;
            // Runs through the exceptions for each name, which is cheap enough for lists this
            // short. The match is on the full variant name, so the entry for ValidateApiKey2
            // leaves ValidateApiKey to the rule.
            for (const auto& [variant, apart] : u.exceptions)
                if (name == variant) payload = apart;
            // Tests the whole output and not the block, so the separator also stands between the
            // last name of one block and the first of the next.
            if (!out.empty()) out += ", ";
            out += std::to_string(tag) + " " + name + " " + payload;
        }
    }
    return out;
}

// Covers the unions that are too long to write out member by member. The rule keeps their tables
// short, and the comparison is as strict as the one for kUnions, since the full text is built
// before it is compared.
TEST(UnionNames, UnionsNamedByRule) {
    const RuleUnion unions[] = {
        {"RMidLevelRequest",
         "request_type",
         "R",
         "Request",
         {
             {1,
              "FindAccountByDomainName CreateAccount FindAccountById FindAccountForServiceId GetAllWithTriggers "
              "SaveAuthProvider DeleteAuthProvider FindAuthProviderById GetAuthProviders FindLocalAuthProvider "
              "FindAuthProviderByDomainName CreateUser SaveUser DeleteUser FindUserById FindUserByName "
              "FindUserByDetail FindGroupByDn SearchUsers SearchGroups ValidateApiKey DeleteAuthProviderById "
              "ActualizeUser FindGroupById SaveGroup GetEncryptionKey DeleteGroup GenerateUserDetail "
              "ImportUsersFromFile ValidateApiKey2 DeleteAccount UpdateAccount FindChildAccountsByType "
              "GetAllAccountFeatures"},
             {36,
              "SetInheritParentFeatures SetInheritFeaturesByChildren FindScanWorkflowById GetScanWorkflows "
              "SaveScanWorkflow DeleteScanWorkflow DeleteScanWorkflowById FindScanConnectorById GetScanConnectors "
              "SaveScanConnector DeleteScanConnector DeleteScanConnectorById SaveScanWorkflowAccessRule "
              "DeleteScanWorkflowAccessRule DeleteScanWorkflowAccessRuleById FindScanWorkflowAccessRuleById "
              "GetScanWorkflowAccessRules GetApiKeys FindScanWorkflowsByConnectorId GetScanWorkflowsForUser "
              "CheckUserHasScanWorkflow UpdateScanWorkflowSortOrder"},
             {200,
              "GetDomainNamesForAccount GetServices FindStorageOnServer InitSecondaryServer FindServerByStorageUuid"},
             {300,
              "FindRelayServer FindStorageServiceId FindStorageServiceForDocumentUuid FindStorageServiceForDocument "
              "FindStorageServiceIdOnServer FindStorageForService FindStorageByUuid GetAllServicesByType "
              "GetServiceById UpdateService"},
             {400, "FindTemplateConfigById"},
             {500, "FindTriggerById GetTriggers SaveTrigger DeleteTrigger UpdateTriggersSortOrder"},
             {600,
              "FindDocumentByUuid UpdateDocument AddDocument SaveDocument SetDocumentStatus SetDocumentOutputPort "
              "SetConversionTryCount SearchDocumentsByStatus SearchDocumentsByField SearchDocumentsByTimestamp "
              "CreateTagGroup"},
             {700, "FindMobilePrintConfigById GetAllMobilePrintConfigs GetAllMobilePrintWideAreas"},
             {800,
              "SetDeployStatus ClearDeployStatus FindOutputPortById CreateOutputPort DeleteOutputPort "
              "FindOutputPortByIpReaderAddress CreateDiscoveredPrinters UpdateOutputPort FindOutputPorts "
              "FindOutputPortByAddress FindOutputPortBySerialNumber FindOutputPortByExternalId"},
             {900, "CreateInputPort DeleteInputPort FindInputPortById FindUserSelectedInputPorts UpdateInputPort"},
             {1000, "FindMessagingConfigById"},
             {1100, "SaveObjectNode"},
             {1200, "FindAuthRoleByName"},
             {1300, "FindLocations FindLocationById CreateLocation UpdateLocation DeleteLocation AddLocationToNode"},
             {1400, "CreateTerminalConfig"},
             {1500, "StoreGroups FindGroupsByDnList"},
             {1700, "FindEndpointByEndpointId SaveEndpoint"},
             {1800, "SaveAndVerifyRefreshToken"},
             {1900,
              "GetAllUserProfiles DeleteUserProfile SaveUserProfile GetUserProfileAssignments "
              "RemoveUserProfileAssignment AddUserProfileAssignment GetUserProfileLocations RemoveUserProfileLocation "
              "AddUserProfileLocation FindUserProfiles GetUserProfile"},
         },
         {{"ValidateApiKey2", "RValidateApiKeyRequest2"}, {"GetTriggers", "RRetrieveTriggersRequest"}}},
        {"RMidLevelResponse",
         "response_type",
         "R",
         "Response",
         {{1,
           "Error Account AuthProvider BoolResult User UserOnAccount Group Id Service Storage TemplateConfig Trigger "
           "Document String MobilePrintConfig MobilePrintWideArea OutputPort InputPort MessagingConfig ObjectNode "
           "AuthRole Server Location EncryptionKey TagGroup UsersSyncStats TerminalConfig StoreGroups ApiKey "
           "Condition Endpoint UserProfile UserProfileAssignment UserProfileLocation DiscoveredPrintersCreateStats "
           "InputPortExtended OutputPortExtended AccountExtended AccountFeature ScanWorkflow ScanConnector "
           "ScanWorkflowAccessRule"}},
         {{"Error", "RMidLevelErrorResponse"},
          {"BoolResult", "RBooleanResponse"},
          {"Condition", "RGenericConditionResponse"}}},
        {"RIdModel",
         "model_type",
         "R",
         "",
         {{1,
           "Account ApiKey Group User AuthProvider AuthRole RoleAssignment TagGroup Document InputPort Location "
           "MobilePrintConfig MobilePrintWideArea ObjectNode OutputPort Server Service Storage TemplateConfig "
           "Trigger EncryptionKey MessagingConfig TerminalConfig Endpoint RefreshToken KeystoreData UserProfile "
           "UserProfileAssignment UserProfileLocation ScanWorkflowTemplate ScanConnector ScanWorkflowAccessRule "
           "OAuth2Token ScanWorkflowModel"}},
         {}},
    };
    // Both strings use the same notation, so a difference points to the first member that departs
    // from the rule. If everything after one name differs by one in its tag, look for a missing or
    // extra name in that block.
    for (const auto& u : unions) {
        const auto* o = oneof_of(u.message, u.oneof);
        ASSERT_NE(o, nullptr) << u.message << "." << u.oneof;
        EXPECT_EQ(members_of(*o), expected_members(u)) << u.message << "." << u.oneof;
    }
    // The blocks hold 34 + 22 names up to tag 57 and 78 from tag 200 on, which makes 134. The
    // number is written out once more so that a member dropped from both the schema and the table
    // still fails. The pointer can be used without a check because the loop has already asserted
    // that this union exists.
    EXPECT_EQ(oneof_of("RMidLevelRequest", "request_type")->members.size(), 134u);
}

}  // namespace
}  // namespace domain::pb
