#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <variant>

#include "base/channel.hpp"

namespace velmarion {
namespace {

TEST(EventChannel, DeliversInOrderThenReportsEmptyThenDisconnected) {
  auto [sender, receiver] = make_event_channel();
  EXPECT_TRUE(sender.send(stage::Preparing{}));
  EXPECT_TRUE(sender.send(stage::Downloading{1, 2}));
  EXPECT_EQ(std::get<InstallerEvent>(receiver.try_receive()).stage, InstallStage(stage::Preparing{}));
  EXPECT_EQ(std::get<InstallerEvent>(receiver.try_receive()).stage,
            InstallStage(stage::Downloading{1, 2}));
  EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(receiver.try_receive()));
  sender.send(stage::Verifying{});
  { EventSender gone = std::move(sender); }
  // what was queued before the sender went is still delivered
  EXPECT_TRUE(std::holds_alternative<InstallerEvent>(receiver.try_receive()));
  EXPECT_TRUE(std::holds_alternative<ChannelDisconnected>(receiver.try_receive()));
}

TEST(EventChannel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_event_channel();
  { EventReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(stage::Preparing{}));
}

TEST(EventChannel, OneSenderAndOneReceiverOnDifferentThreads) {
  auto [sender, receiver] = make_event_channel();
  constexpr std::uint64_t count = 20000;
  std::thread producer([s = std::move(sender)]() mutable {
    for (std::uint64_t i = 0; i < count; ++i) s.send(stage::Downloading{i, count});
  });
  std::uint64_t expected = 0;
  for (;;) {
    TryReceive received = receiver.try_receive();
    if (auto* event = std::get_if<InstallerEvent>(&received)) {
      ASSERT_EQ(std::get<stage::Downloading>(event->stage).downloaded, expected);
      ++expected;
    } else if (std::holds_alternative<ChannelDisconnected>(received)) {
      break;
    }
  }
  producer.join();
  EXPECT_EQ(expected, count);
}

// The window may go away at any moment of a run (its close button, or a retry), and the worker
// ends whenever its run ends: either end of the event channel can be the last to go, on either
// thread. The last one frees the channel; nothing may touch it afterwards (the thread sanitizer
// run of the suite watches this).
TEST(EventChannelEnds, EitherMayGoLastOnEitherThread) {
  for (int round = 0; round < 200; ++round) {
    auto [sender, receiver] = make_event_channel();
    std::optional<EventReceiver> window(std::move(receiver));
    std::thread worker([sender = std::move(sender)]() mutable {
      for (int i = 0; i < 3; ++i) sender.send(stage::Downloading{std::uint64_t(i), 3});
      // the sending end goes here, at the end of the worker
    });
    if (round % 2 == 0) window.reset();  // the window closes while the worker still runs
    worker.join();
    if (window) {
      while (std::holds_alternative<InstallerEvent>(window->try_receive())) {
      }
      EXPECT_TRUE(std::holds_alternative<ChannelDisconnected>(window->try_receive()));
      window.reset();
    }
  }
}

}  // namespace
}  // namespace velmarion
