// The object-tree finder: a named query the service sends to the print server's tree of accounts, ports,
// services and servers, with the access rights the answer must respect, and the server's answer.
//
// Reading never fails: a permission number outside 0 to 112 is dropped, a database error code outside the
// list reads as Unknown (written back as 256), an argument without a value reads as Unknown, and an answer
// of a kind the service does not read is kept as received in Other and written back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/remoting.wire.h"
#include "commons/out_of_line.h"
#include "domain/model/accounts.h"
#include "domain/model/ids.h"
#include "domain/model/ports.h"
#include "domain/model/services.h"

namespace domain {

// An access right; its value is the wire number, 0 to 112 without gaps. The service names none of the
// license rights 53 to 55 itself, but carries them like every other.
enum class Permission : std::uint8_t {
    ViewAccount,
    ModifyAccount,
    CreateAccount,
    DeleteAccount,
    AccessAccount,
    SearchAccount,
    ViewUser,
    ModifyUser,
    CreateUser,
    DeleteUser,
    SearchUser,
    ViewServer,
    ModifyServer,
    CreateServer,
    DeleteServer,
    SearchServer,
    ViewService,
    ModifyService,
    CreateService,
    DeleteService,
    SearchService,
    ViewInputPort,
    ModifyInputPort,
    CreateInputPort,
    DeleteInputPort,
    AccessInputPort,
    SearchInputPort,
    ViewOutputPort,
    ModifyOutputPort,
    CreateOutputPort,
    DeleteOutputPort,
    AccessOutputPort,
    SearchOutputPort,
    ViewRole,
    ModifyRole,
    CreateRole,
    DeleteRole,
    ViewReport,
    ModifyReport,
    CreateReport,
    DeleteReport,
    ViewSecurity,
    ManageSecurity,
    ColorPrint,
    ColorCopy,
    UsbPrint,
    DriverPrint,
    EmailPrint,
    ViewTerminalConfig,
    ModifyTerminalConfig,
    CreateTerminalConfig,
    DeleteTerminalConfig,
    ConfigureTerminals,
    ViewLicense,
    ModifyLicense,
    EnterCustomerLicense,
    OcrDocument,
    GcpPrint,
    AirPrint,
    ModifyLogo,
    ViewTrigger,
    ModifyTrigger,
    CreateTrigger,
    DeleteTrigger,
    ViewMobilePrintConfig,
    ModifyMobilePrintConfig,
    CreateMobilePrintConfig,
    DeleteMobilePrintConfig,
    ManageMessaging,
    ViewMessaging,
    ModifyMessaging,
    CreateMessaging,
    DeleteMessaging,
    ManageTemplate,
    ViewTemplate,
    ModifyTemplate,
    CreateTemplate,
    DeleteTemplate,
    ViewLog,
    ViewJob,
    DeleteJob,
    ViewApiKey,
    ModifyApiKey,
    CreateApiKey,
    DeleteApiKey,
    AccessApiKey,
    ViewUserInputPorts,
    ModifyUserInputPorts,
    DeleteUserInputPorts,
    ViewLeftTreeNav,
    ViewPcClient,
    ModifyPcClient,
    DeletePcClient,
    ViewLocations,
    ModifyLocations,
    CreateLocations,
    DeleteLocations,
    ViewObjectsLocations,
    SearchParentService,
    ViewMyProfile,
    ModifyMyProfile,
    GenerateOtp,
    GenerateShortId,
    ViewUsersOtp,
    ViewCertificate,
    ModifyCertificate,
    DeleteCertificate,
    CardManagement,
    UpdateServer,
    ModifyMyPersonalInformation,
    SearchLocation,
    SearchJob,
    SearchAuthProvider,
};
inline constexpr std::size_t kPermissionCount = 113;

// BOOST_DESCRIBE_ENUM takes at most 52 names, so the description is spelt out in three runs.
BOOST_DESCRIBE_MAYBE_UNUSED BOOST_DESCRIBE_ENUM_BEGIN(Permission)
    BOOST_DESCRIBE_PP_FOR_EACH(BOOST_DESCRIBE_ENUM_ENTRY, Permission, ViewAccount, ModifyAccount, CreateAccount,
                               DeleteAccount, AccessAccount, SearchAccount, ViewUser, ModifyUser, CreateUser,
                               DeleteUser, SearchUser, ViewServer, ModifyServer, CreateServer, DeleteServer,
                               SearchServer, ViewService, ModifyService, CreateService, DeleteService, SearchService,
                               ViewInputPort, ModifyInputPort, CreateInputPort, DeleteInputPort, AccessInputPort,
                               SearchInputPort, ViewOutputPort, ModifyOutputPort, CreateOutputPort, DeleteOutputPort,
                               AccessOutputPort, SearchOutputPort, ViewRole, ModifyRole, CreateRole, DeleteRole,
                               ViewReport, ModifyReport, CreateReport)
        BOOST_DESCRIBE_PP_FOR_EACH(BOOST_DESCRIBE_ENUM_ENTRY, Permission, DeleteReport, ViewSecurity, ManageSecurity,
                                   ColorPrint, ColorCopy, UsbPrint, DriverPrint, EmailPrint, ViewTerminalConfig,
                                   ModifyTerminalConfig, CreateTerminalConfig, DeleteTerminalConfig, ConfigureTerminals,
                                   ViewLicense, ModifyLicense, EnterCustomerLicense, OcrDocument, GcpPrint, AirPrint,
                                   ModifyLogo, ViewTrigger, ModifyTrigger, CreateTrigger, DeleteTrigger,
                                   ViewMobilePrintConfig, ModifyMobilePrintConfig, CreateMobilePrintConfig,
                                   DeleteMobilePrintConfig, ManageMessaging, ViewMessaging, ModifyMessaging,
                                   CreateMessaging, DeleteMessaging, ManageTemplate, ViewTemplate, ModifyTemplate,
                                   CreateTemplate, DeleteTemplate)
            BOOST_DESCRIBE_PP_FOR_EACH(BOOST_DESCRIBE_ENUM_ENTRY, Permission, ViewLog, ViewJob, DeleteJob, ViewApiKey,
                                       ModifyApiKey, CreateApiKey, DeleteApiKey, AccessApiKey, ViewUserInputPorts,
                                       ModifyUserInputPorts, DeleteUserInputPorts, ViewLeftTreeNav, ViewPcClient,
                                       ModifyPcClient, DeletePcClient, ViewLocations, ModifyLocations, CreateLocations,
                                       DeleteLocations, ViewObjectsLocations, SearchParentService, ViewMyProfile,
                                       ModifyMyProfile, GenerateOtp, GenerateShortId, ViewUsersOtp, ViewCertificate,
                                       ModifyCertificate, DeleteCertificate, CardManagement, UpdateServer,
                                       ModifyMyPersonalInformation, SearchLocation, SearchJob, SearchAuthProvider)
                BOOST_DESCRIBE_ENUM_END(Permission)

    // The permission numbered `value`, or nothing outside 0 to 112.
    std::optional<Permission> permission_from_wire(std::int32_t value) noexcept;

// The members of FinderArgument with a value, named as the members.
namespace finder_argument {

struct Long {
    std::int64_t value = 0;

    friend bool operator==(const Long&, const Long&) = default;
};
BOOST_DESCRIBE_STRUCT(Long, (), (value))

struct Int {
    std::int32_t value = 0;

    friend bool operator==(const Int&, const Int&) = default;
};
BOOST_DESCRIBE_STRUCT(Int, (), (value))

struct String {
    std::string value;

    friend bool operator==(const String&, const String&) = default;
};
BOOST_DESCRIBE_STRUCT(String, (), (value))

}  // namespace finder_argument

// One argument of a finder method, in the method's own order. std::monostate is the member Unknown, an
// argument without a value, written as an empty union.
using FinderArgument =
    std::variant<std::monostate, finder_argument::Long, finder_argument::Int, finder_argument::String>;

FinderArgument finder_argument_from_wire(const pb::RFinderArgument& wire);
pb::RFinderArgument finder_argument_to_wire(const FinderArgument& argument);

struct ObjectTreeFinderRequest {
    std::string method;  // the finder method's name
    AccountId account_id;
    std::optional<User> user;
    std::vector<Permission> permissions;
    std::vector<FinderArgument> arguments;
    std::vector<LocationId> location_ids;

    static ObjectTreeFinderRequest from_wire(const pb::RObjectTreeFinderRequestMsg& wire);
    pb::RObjectTreeFinderRequestMsg to_wire() const;

    friend bool operator==(const ObjectTreeFinderRequest&, const ObjectTreeFinderRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(ObjectTreeFinderRequest, (), (method, account_id, user, permissions, arguments, location_ids))

// 16-bit: a code outside the list reads as Unknown, which is written as 256.
enum class DatabaseErrorCode : std::uint16_t {
    Ok = 0,
    Generic = 1,
    NoAccount = 2,
    NoNode = 3,
    NoData = 4,
    Unknown = 256
};
BOOST_DESCRIBE_ENUM(DatabaseErrorCode, Ok, Generic, NoAccount, NoNode, NoData, Unknown)

// The members of ObjectTreeFinderResponse, named as the members. Field names are those of the wire message
// the member is written as.
namespace finder_response {

// The server has no finder method of the name asked for.
struct NoSuchMethod {
    std::string method;

    friend bool operator==(const NoSuchMethod&, const NoSuchMethod&) = default;
};
BOOST_DESCRIBE_STRUCT(NoSuchMethod, (), (method))

struct DatabaseError {
    DatabaseErrorCode error = DatabaseErrorCode::Ok;

    friend bool operator==(const DatabaseError&, const DatabaseError&) = default;
};
BOOST_DESCRIBE_STRUCT(DatabaseError, (), (error))

// The wire's account logo is neither kept nor written.
struct Accounts {
    std::vector<Account> accounts;

    friend bool operator==(const Accounts&, const Accounts&) = default;
};
BOOST_DESCRIBE_STRUCT(Accounts, (), (accounts))

struct InputPorts {
    std::vector<InputPort> ports;

    friend bool operator==(const InputPorts&, const InputPorts&) = default;
};
BOOST_DESCRIBE_STRUCT(InputPorts, (), (ports))

struct OutputPorts {
    std::vector<OutputPort> ports;

    friend bool operator==(const OutputPorts&, const OutputPorts&) = default;
};
BOOST_DESCRIBE_STRUCT(OutputPorts, (), (ports))

struct Services {
    std::vector<Service> services;

    friend bool operator==(const Services&, const Services&) = default;
};
BOOST_DESCRIBE_STRUCT(Services, (), (services))

// The object-node, provider, storage, server, key-store, role and invalid-argument answers, and an empty
// union: the union as received.
struct Other {
    pb::RObjectTreeFinderResponseMsg::ResponseType value;

    friend bool operator==(const Other&, const Other&) = default;
};
BOOST_DESCRIBE_STRUCT(Other, (), (value))

// The members in their order.
using Members = std::variant<NoSuchMethod, DatabaseError, Accounts, InputPorts, OutputPorts, Services, Other>;

}  // namespace finder_response

// The server's answer to an ObjectTreeFinderRequest. A default answer is NoSuchMethod with no name.
//     ObjectTreeFinderResponse answer = finder_response::Services{.services = {...}};
struct ObjectTreeFinderResponse : finder_response::Members {
    using finder_response::Members::Members;
    ObjectTreeFinderResponse() = default;
    VORTA_OUT_OF_LINE_UNION(ObjectTreeFinderResponse);

    // By value, so that an answer taken from a received message moves an Other union instead of copying it.
    static ObjectTreeFinderResponse from_wire(pb::RObjectTreeFinderResponseMsg wire);
    pb::RObjectTreeFinderResponseMsg to_wire() const&;
    pb::RObjectTreeFinderResponseMsg to_wire() &&;
};
BOOST_DESCRIBE_STRUCT(ObjectTreeFinderResponse, (finder_response::Members), ())

}  // namespace domain
