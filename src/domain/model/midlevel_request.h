// Mid-level requests: the data-access calls the service sends to the print server (look up an account, a
// user's profiles, an encryption key, a document, a trigger; store a document or a trigger), answered by
// a MidLevelResponse. The service's query operations build them, the remoting layer carries them inside
// remote messages, and while the server is unreachable the remoting proxy answers some of them from the
// offline cache.
//
// The wire's union has 134 kinds. The service types the ones it issues or answers; every other kind, and
// an empty union, is kept as the received wire value in `Other` and written back as an exact copy.
// Reading never fails: UUID texts that do not parse read as the nil UUID, and enumerations fall back as
// their own types say (a document status as Received, a user detail type as Unknown, a search field as
// UserName, a location type as Unknown, a trigger type as Unknown).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/midlevel.wire.h"
#include "commons/out_of_line.h"
#include "commons/uuid.h"
#include "domain/model/accounts.h"
#include "domain/model/document.h"
#include "domain/model/entities.h"
#include "domain/model/event_context.h"
#include "domain/model/ids.h"
#include "domain/model/ports.h"
#include "domain/model/triggers.h"

namespace domain {

// Asks the server to generate a user detail value, such as a PIN or a short id.
struct GenerateUserDetailRequest {
    User user;
    UserDetailType detail_type = UserDetailType::FullName;
    bool unique = false;
    std::int32_t max_length = 0;
    // The range of characters the value may use. The wire carries character codes; reading keeps their
    // low 8 bits (a Latin-1 character).
    char32_t from_char = 0;
    char32_t to_char = 0;
    bool save = false;  // whether the server stores the value for the user

    static GenerateUserDetailRequest from_wire(const pb::RGenerateUserDetailRequest& wire);
    pb::RGenerateUserDetailRequest to_wire() const;

    friend bool operator==(const GenerateUserDetailRequest&, const GenerateUserDetailRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(GenerateUserDetailRequest, (), (user, detail_type, unique, max_length, from_char, to_char, save))

enum class SearchField : std::uint8_t { UserName = 0, DocumentName = 1, InputPortName = 2, OutputPortName = 3 };
BOOST_DESCRIBE_ENUM(SearchField, UserName, DocumentName, InputPortName, OutputPortName)

// The documents of an account whose field matches (or, negated, does not match) a value.
struct SearchDocumentsByFieldRequest {
    AccountId account_id;
    bool negate = false;
    bool exact = false;
    SearchField field = SearchField::UserName;
    std::string value;
    std::vector<DocumentStatus> status_list;
    std::optional<std::int32_t> max_records;
    std::optional<ProviderId> provider_id;

    static SearchDocumentsByFieldRequest from_wire(const pb::RSearchDocumentsByFieldRequest& wire);
    pb::RSearchDocumentsByFieldRequest to_wire() const;

    friend bool operator==(const SearchDocumentsByFieldRequest&, const SearchDocumentsByFieldRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(SearchDocumentsByFieldRequest, (),
                      (account_id, negate, exact, field, value, status_list, max_records, provider_id))

// One criterion of a location search: a network fact of the kind the type names.
struct LocationIdentifierSearch {
    LocationType location_type = LocationType::Unknown;
    std::string search_value;

    static LocationIdentifierSearch from_wire(const pb::RLocationIdentifierSearch& wire);
    pb::RLocationIdentifierSearch to_wire() const;

    friend bool operator==(const LocationIdentifierSearch&, const LocationIdentifierSearch&) = default;
};
BOOST_DESCRIBE_STRUCT(LocationIdentifierSearch, (), (location_type, search_value))

// The members of MidLevelRequestType, one type each, named as the members. Field names are those of the
// wire message the member is written as.
namespace midlevel_request {

struct GetEncryptionKey {
    AccountId account_id;
    std::optional<KeyId> key_id;

    friend bool operator==(const GetEncryptionKey&, const GetEncryptionKey&) = default;
};
BOOST_DESCRIBE_STRUCT(GetEncryptionKey, (), (account_id, key_id))

// The wire's `with_logo` is neither kept nor written.
struct FindAccountByDomainName {
    std::string domain_name;

    friend bool operator==(const FindAccountByDomainName&, const FindAccountByDomainName&) = default;
};
BOOST_DESCRIBE_STRUCT(FindAccountByDomainName, (), (domain_name))

struct FindAccountById {
    AccountId account_id;

    friend bool operator==(const FindAccountById&, const FindAccountById&) = default;
};
BOOST_DESCRIBE_STRUCT(FindAccountById, (), (account_id))

struct FindUserProfiles {
    std::optional<UserId> user_id;
    std::vector<GroupId> group_ids;
    std::vector<LocationId> location_ids;

    friend bool operator==(const FindUserProfiles&, const FindUserProfiles&) = default;
};
BOOST_DESCRIBE_STRUCT(FindUserProfiles, (), (user_id, group_ids, location_ids))

struct GenerateUserDetail {
    GenerateUserDetailRequest request;

    friend bool operator==(const GenerateUserDetail&, const GenerateUserDetail&) = default;
};
BOOST_DESCRIBE_STRUCT(GenerateUserDetail, (), (request))

struct GetAuthProviders {
    AccountId account_id;

    friend bool operator==(const GetAuthProviders&, const GetAuthProviders&) = default;
};
BOOST_DESCRIBE_STRUCT(GetAuthProviders, (), (account_id))

struct FindAuthProviderByDomainName {
    AccountId account_id;
    std::string domain_name;

    friend bool operator==(const FindAuthProviderByDomainName&, const FindAuthProviderByDomainName&) = default;
};
BOOST_DESCRIBE_STRUCT(FindAuthProviderByDomainName, (), (account_id, domain_name))

struct AddDocument {
    ProviderId provider_id;
    Document document;

    friend bool operator==(const AddDocument&, const AddDocument&) = default;
};
BOOST_DESCRIBE_STRUCT(AddDocument, (), (provider_id, document))

struct UpdateDocument {
    ProviderId provider_id;
    Document document;

    friend bool operator==(const UpdateDocument&, const UpdateDocument&) = default;
};
BOOST_DESCRIBE_STRUCT(UpdateDocument, (), (provider_id, document))

struct SaveDocument {
    ProviderId provider_id;
    Document document;

    friend bool operator==(const SaveDocument&, const SaveDocument&) = default;
};
BOOST_DESCRIBE_STRUCT(SaveDocument, (), (provider_id, document))

struct SetDocumentStatus {
    commons::Uuid uuid;  // the document
    DocumentStatus status = DocumentStatus::Ready;

    friend bool operator==(const SetDocumentStatus&, const SetDocumentStatus&) = default;
};
BOOST_DESCRIBE_STRUCT(SetDocumentStatus, (), (uuid, status))

// The wire's `output_port_name` is not kept; it is written as the output port's `port_name`. A wire
// request without an output port reads with the default one (a Dummy port, read as a Quorvane printer).
struct SetDocumentOutputPort {
    commons::Uuid uuid;  // the document
    OutputPort output_port;

    friend bool operator==(const SetDocumentOutputPort&, const SetDocumentOutputPort&) = default;
};
BOOST_DESCRIBE_STRUCT(SetDocumentOutputPort, (), (uuid, output_port))

struct FindDocumentByUuid {
    commons::Uuid uuid;
    bool only_active = false;

    friend bool operator==(const FindDocumentByUuid&, const FindDocumentByUuid&) = default;
};
BOOST_DESCRIBE_STRUCT(FindDocumentByUuid, (), (uuid, only_active))

struct CreateTagGroup {
    std::vector<Tag> tags;

    friend bool operator==(const CreateTagGroup&, const CreateTagGroup&) = default;
};
BOOST_DESCRIBE_STRUCT(CreateTagGroup, (), (tags))

struct GetServices {
    commons::Uuid server_uuid;

    friend bool operator==(const GetServices&, const GetServices&) = default;
};
BOOST_DESCRIBE_STRUCT(GetServices, (), (server_uuid))

struct FindTemplateConfigById {
    TemplateConfigId template_id;

    friend bool operator==(const FindTemplateConfigById&, const FindTemplateConfigById&) = default;
};
BOOST_DESCRIBE_STRUCT(FindTemplateConfigById, (), (template_id))

// Written as the wire's GetTriggers.
struct RetrieveTriggers {
    AccountId account_id;
    TriggerType trigger_type = TriggerType::Trigger;

    friend bool operator==(const RetrieveTriggers&, const RetrieveTriggers&) = default;
};
BOOST_DESCRIBE_STRUCT(RetrieveTriggers, (), (account_id, trigger_type))

struct FindStorageForService {
    ServiceId service_id;

    friend bool operator==(const FindStorageForService&, const FindStorageForService&) = default;
};
BOOST_DESCRIBE_STRUCT(FindStorageForService, (), (service_id))

struct FindStorageServiceForDocumentUuid {
    ProviderId provider_id;
    commons::Uuid document_uuid;

    friend bool operator==(const FindStorageServiceForDocumentUuid&,
                           const FindStorageServiceForDocumentUuid&) = default;
};
BOOST_DESCRIBE_STRUCT(FindStorageServiceForDocumentUuid, (), (provider_id, document_uuid))

struct FindOutputPortById {
    OutputPortId port_id;

    friend bool operator==(const FindOutputPortById&, const FindOutputPortById&) = default;
};
BOOST_DESCRIBE_STRUCT(FindOutputPortById, (), (port_id))

struct FindLocations {
    AccountId account_id;
    std::vector<LocationIdentifierSearch> identifiers;  // in order

    friend bool operator==(const FindLocations&, const FindLocations&) = default;
};
BOOST_DESCRIBE_STRUCT(FindLocations, (), (account_id, identifiers))

struct FindTriggerById {
    TriggerId trigger_id;

    friend bool operator==(const FindTriggerById&, const FindTriggerById&) = default;
};
BOOST_DESCRIBE_STRUCT(FindTriggerById, (), (trigger_id))

struct SaveTrigger {
    AccountId account_id;
    Trigger trigger;

    friend bool operator==(const SaveTrigger&, const SaveTrigger&) = default;
};
BOOST_DESCRIBE_STRUCT(SaveTrigger, (), (account_id, trigger))

struct FindMessagingConfigById {
    MessagingConfigId config_id;

    friend bool operator==(const FindMessagingConfigById&, const FindMessagingConfigById&) = default;
};
BOOST_DESCRIBE_STRUCT(FindMessagingConfigById, (), (config_id))

struct SearchDocumentsByField {
    SearchDocumentsByFieldRequest request;

    friend bool operator==(const SearchDocumentsByField&, const SearchDocumentsByField&) = default;
};
BOOST_DESCRIBE_STRUCT(SearchDocumentsByField, (), (request))

// Any kind the service does not type, and an empty union: the union as received.
struct Other {
    pb::RMidLevelRequest::RequestType value;

    friend bool operator==(const Other&, const Other&) = default;
};
BOOST_DESCRIBE_STRUCT(Other, (), (value))

// The members in their order; std::monostate is the member Unknown, written as an empty union.
using Members =
    std::variant<std::monostate, GetEncryptionKey, FindAccountByDomainName, FindAccountById, FindUserProfiles,
                 GenerateUserDetail, GetAuthProviders, FindAuthProviderByDomainName, AddDocument, UpdateDocument,
                 SaveDocument, SetDocumentStatus, SetDocumentOutputPort, FindDocumentByUuid, CreateTagGroup,
                 GetServices, FindTemplateConfigById, RetrieveTriggers, FindStorageForService,
                 FindStorageServiceForDocumentUuid, FindOutputPortById, FindLocations, FindTriggerById, SaveTrigger,
                 FindMessagingConfigById, SearchDocumentsByField, Other>;

}  // namespace midlevel_request

// The request kinds: a std::variant of the members, so that std::visit, std::get_if and
// std::holds_alternative apply to it directly. A default request is Unknown.
struct MidLevelRequestType : midlevel_request::Members {
    using midlevel_request::Members::Members;
    MidLevelRequestType() = default;
    VORTA_OUT_OF_LINE_UNION(MidLevelRequestType);
};

struct MidLevelRequest {
    MidLevelRequestType request_type;
    std::optional<EventContext> event_context;  // on the wire at tag 10000, written only when present

    // By value, so that a request taken from a received message moves an `Other` union instead of copying it.
    static MidLevelRequest from_wire(pb::RMidLevelRequest wire);
    pb::RMidLevelRequest to_wire() const&;
    pb::RMidLevelRequest to_wire() &&;

    friend bool operator==(const MidLevelRequest&, const MidLevelRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(MidLevelRequest, (), (request_type, event_context))

}  // namespace domain
