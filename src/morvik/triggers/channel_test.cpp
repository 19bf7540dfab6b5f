// The service's chain over the mid-level queries: every request an action sends to the print server goes in
// the name of the job's user in its account, as a server that checks who asks wants it. Run against the
// stand-in for the remoting proxy, which records each request as it would go out.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvik/midlevel/test_support.h"
#include "morvik/triggers/action.h"
#include "morvik/triggers/channel.h"
#include "morvik/triggers/test_support.h"

namespace morvik::triggers {
namespace {

namespace asio = boost::asio;
namespace mr = domain::midlevel_request;
namespace rs = domain::midlevel_response;
using midlevel::testing::ProxyScript;
using T = domain::TriggerActionType;

domain::TriggerAction action(T type, std::string value = {}) {
    return domain::TriggerAction{type, {domain::TriggerParamType::TextParam, std::move(value)}};
}

template <class Request>
std::size_t kind() {
    return domain::MidLevelRequestType(Request{}).index();
}

// The print server's answers: no such printer (so that nothing is printed), the account 5, the user with a new
// detail, the e-mail template 3 and the messaging configuration 4 with its message service 66, which takes the
// e-mail.
std::shared_ptr<ProxyScript> organisation() {
    auto script = std::make_shared<ProxyScript>();
    script->answer_midlevel<mr::FindOutputPortById>(rs::OutputPorts{});
    domain::Account account;
    account.id = domain::AccountId(5);
    script->answer_midlevel<mr::FindAccountById>(rs::Accounts{{account}});
    script->answer_midlevel<mr::GenerateUserDetail>(rs::Users{{testing::job_user()}});
    domain::TemplateConfig mail;
    mail.id = domain::TemplateConfigId(3);
    mail.configuration = R"({"subject":"Printed","bodyText":"{{documentname}}","bodyHtml":"<p>Printed</p>"})";
    script->answer_midlevel<mr::FindTemplateConfigById>(rs::TemplateConfigs{{mail}});
    auto messaging = testing::messaging_config(4);
    domain::Service service;
    service.id = domain::ServiceId(66);
    messaging.services.push_back(service);
    script->answer_midlevel<mr::FindMessagingConfigById>(rs::MessagingConfigs{{messaging}});
    script->answer_message<domain::WorkItemToService>([](const domain::RemoteDelivery& asked) {
        const domain::WorkerDoneWork sent{domain::DoneItem::message(domain::WorkItemStatus{}), {}};
        return midlevel::testing::Answer(
            midlevel::testing::AskReply(domain::RemoteDelivery::reply(asked, domain::RemoteMessage(sent))));
    });
    return script;
}

TEST(ChannelServer, EveryRequestOfAnActionCarriesTheJobsUserAndAccount) {
    struct Case {
        const char* name;
        domain::TriggerAction action;
        std::vector<std::size_t> requests;  // the kinds of the mid-level requests, in order
    } cases[] = {
        {"output on a port by id", action(T::OutputDocument, "9"), {kind<mr::FindOutputPortById>()}},
        {"assign", action(T::AssignDocument, "bob#2"), {kind<mr::FindAccountById>(), kind<mr::GetAuthProviders>()}},
        {"one-time password", action(T::GenerateOtp), {kind<mr::GenerateUserDetail>()}},
        {"short id", action(T::GenerateShortId), {kind<mr::GenerateUserDetail>()}},
        {"e-mail",
         action(T::SendEmail, "3:4"),
         {kind<mr::FindTemplateConfigById>(), kind<mr::FindMessagingConfigById>()}},
    };
    for (const auto& c : cases) {
        const std::string name = c.name;
        auto script = organisation();
        const int code = midlevel::testing::run_with_proxy(script, [&](auto) -> asio::awaitable<void> {
            auto done = co_await execute(c.action, testing::job_context(), channel_server());
            (void)done;  // what the action made of the answers is the action tests' business
        });
        ASSERT_EQ(code, 0) << name;
        const auto requests = script->midlevel_requests();
        std::vector<std::size_t> kinds;
        for (const auto& request : requests) {
            kinds.push_back(request.request_type.index());
            ASSERT_TRUE(request.event_context) << name;
            const auto* asker = std::get_if<domain::AuthenticatedRequest>(&request.event_context->request);
            ASSERT_TRUE(asker) << name << ": the request goes in a user's name";
            EXPECT_EQ(asker->user.user_name, "anna") << name;
            EXPECT_EQ(asker->account_id, domain::AccountId(5)) << name;
        }
        EXPECT_EQ(kinds, c.requests) << name;
    }
}

}  // namespace
}  // namespace morvik::triggers
