#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace velmarion
