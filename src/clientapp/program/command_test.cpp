/*
 * Checks the command objects without executing them: the text of their errors, the class chosen
 * for a subcommand and which stop receiver a run command holds. The stop channel is tested here
 * too, on its own, since service mode relies on a closed channel ending a wait just as a message
 * does.
 */
#include "clientapp/program/command.h"

#include <thread>

#include <gtest/gtest.h>

namespace zepmorvik::executor {
namespace {

TEST(CommandError, DebugTexts) {
    EXPECT_EQ(CommandError::operation_failed().debug_text(), "OperationFailed");
    EXPECT_EQ(CommandError::io_error(std::make_error_code(std::errc::no_such_file_or_directory)).debug_text(),
              "IoError(Os { code: 2, message: \"No such file or directory\" })");
}

TEST(ServiceCommand, ObjectsFollowTheSubcommand) {
    cli::RunCmd service_run;
    service_run.service = true;
    const auto expect_object = [](cli::ClientOpt opt, bool is_run, bool service) {
        auto command = make_command(std::move(opt));
        EXPECT_EQ(dynamic_cast<RunCommand*>(command.get()) != nullptr, is_run);
        EXPECT_EQ(command->is_service(), service);
    };
    expect_object(cli::RunCmd{}, true, false);
    // The same subcommand as the line above; the service flag alone changes the answer of
    // is_service().
    expect_object(std::move(service_run), true, true);
    expect_object(cli::RegisterCmd{}, false, false);

    // install and uninstall are one object, without and with install arguments; their work is tested on the
    // program (tests/platform/test_install.py).
    cli::InstallCmd install;
    install.config_file = "/etc/vortad.toml";
    const auto expect_install_object = [](cli::ClientOpt opt, bool has_arguments) {
        auto command = make_command(std::move(opt));
        auto* object = dynamic_cast<InstallCommand*>(command.get());
        // On failure this leaves the lambda, not the test, and so keeps the null pointer from
        // being used below.
        ASSERT_NE(object, nullptr);
        EXPECT_FALSE(object->is_service());
        EXPECT_EQ(object->cmd().has_value(), has_arguments);
    };
    expect_install_object(std::move(install), true);
    expect_install_object(cli::UninstallCmd{}, false);
}

TEST(ServiceCommand, RunKeepsTheLatestStopReceiver) {
    cli::RunCmd cmd;
    cmd.service = true;
    RunCommand run(std::move(cmd));
    EXPECT_FALSE(run.cmd().stop_receiver);
    // The old sender stays in scope but sends nothing. Had the command kept the first receiver,
    // the message sent through the second channel would not make it ready.
    auto [old_sender, old_receiver] = make_stop_channel();
    run.set_stop_receiver(std::move(old_receiver));
    auto [sender, receiver] = make_stop_channel();
    run.set_stop_receiver(std::move(receiver));
    ASSERT_TRUE(run.cmd().stop_receiver);
    // Not ready while nothing was sent and the sender still lives, so the change after the send
    // comes from that message.
    EXPECT_FALSE(run.cmd().stop_receiver->ready());
    EXPECT_TRUE(sender.try_send({}));
    EXPECT_TRUE(run.cmd().stop_receiver->ready()) << "the receiver held is the one given last";
}

TEST(StopChannel, WaitEndsOnAMessageOrWhenTheSenderIsReleased) {
    auto [sender, receiver] = make_stop_channel();
    EXPECT_FALSE(receiver.ready());
    EXPECT_TRUE(sender.try_send({}));
    EXPECT_FALSE(sender.try_send({})) << "one pending request is enough";
    // Takes the pending message, so the wait below finds the channel empty.
    EXPECT_TRUE(receiver.blocking_receive());

    // Starts as true so that the false checked below must have come from the waiting thread.
    bool got_message = true;
    // A lambda captures a structured binding by name only from C++20 on, which clang 14 does not take.
    std::thread waiter([&got_message, &waiting = receiver] { got_message = waiting.blocking_receive().has_value(); });
    // May come before or during the wait; the result is the same in either order.
    sender.release();
    // The join comes before got_message is read, as the other thread writes it.
    waiter.join();
    EXPECT_FALSE(got_message);
    // Ready means that a wait would not block, not that there is a message: the closed channel is
    // ready and yields none.
    EXPECT_TRUE(receiver.ready());
    EXPECT_FALSE(sender.try_send({})) << "a released sender sends nothing";
    EXPECT_FALSE(receiver.blocking_receive());
}

TEST(StopChannel, DestroyingTheSenderClosesTheChannel) {
    // The pair is kept whole so that its sender can be moved into the inner block and destroyed at
    // its end, with no call to release().
    auto channel = make_stop_channel();
    { StopSender gone = std::move(channel.first); }
    EXPECT_FALSE(channel.second.blocking_receive());
}

}  // namespace
}  // namespace zepmorvik::executor
