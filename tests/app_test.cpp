/*
 * Drives the installer application without a real window, worker thread or clock: a test sends
 * stage events into a channel, sets the time by hand, draws a frame and then reads the stage, the
 * close request and the delay to the next frame. The scripted application hands in its own worker
 * starter and clock at creation and keeps the sending end of each channel, so events take effect
 * when a frame is drawn. The keyboard tests judge a key press by the worker starts and the close
 * request it leads to. Later tests exercise font loading, icon decoding, the logo texture, the
 * window description and the real worker directly.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <thread>

#include "screen/theme.hpp"
#include "shell/app.hpp"
#include "shell/fonts.hpp"
#include "shell/logo.hpp"
#include "shell/icon.hpp"
#include "shell/worker.hpp"
#include "support/events.hpp"
#include "support/files.hpp"
#include "support/headless_shell.hpp"
#include "support/scoped_env.hpp"

namespace velmarion {
namespace {

using namespace std::chrono_literals;
using Clock = InstallerApp::Clock;

// Both files must be installed: the font tests pass these paths to file_size, which throws when
// the file is missing.
const std::filesystem::path NOTO_REGULAR = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const std::filesystem::path NOTO_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";

// An application with scripted workers and a hand-moved clock.
struct ScriptedApp {
  // Both callbacks capture this, so the object must stay at its address for as long as the
  // application lives. Creation comes last in the body because it already calls start_worker,
  // which uses the other members.
  ScriptedApp() {
    InstallerApp::Dependencies dependencies;
    // The hook runs before the new sender is pushed, so inside it senders.back() is still the
    // previous worker's channel; the retry test depends on this order. During construction the
    // hook is empty and is skipped.
    dependencies.start_worker = [this] {
      ++workers_started;
      if (on_start) on_start();
      EventChannel channel = make_event_channel();
      senders.push_back(std::move(channel.sender));
      return std::move(channel.receiver);
    };
    // Reads the member at each call, so assigning to now is enough to move the application's time.
    dependencies.now = [this] { return now; };
    app = InstallerApp::create(shell.context(), std::move(dependencies));
  }

  // The newest worker's channel. It must not be called once senders has been cleared, since back()
  // on an empty deque is undefined.
  EventSender& worker() { return senders.back(); }
  void frame() { shell.frame(*app); }

  // Member order matters: app is declared last and so destroyed first, while the shell whose
  // context it was created with still exists.
  testing::HeadlessShell shell;
  int workers_started = 0;
  std::function<void()> on_start;
  // Old senders stay here after a retry, so a test can still send on a replaced channel and see it
  // refused.
  std::deque<EventSender> senders;
  Clock::time_point now = Clock::time_point(100s);
  std::unique_ptr<InstallerApp> app;
};

class AppFixture : public ::testing::Test, public ScriptedApp {};

TEST_F(AppFixture, CreationSetsUpThemeFontsLogoAndTheFirstWorker) {
  const ImGuiStyle& style = shell.context().imgui().Style;
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Text]), screen::INK.u32());
  EXPECT_EQ(style.ItemSpacing.x, 8.0f);
  EXPECT_EQ(style.ItemSpacing.y, 8.0f);

  // Asserted before the faces are counted, so that a missing font package is reported as such and
  // not as a wrong number of faces.
  ASSERT_TRUE(std::filesystem::exists(NOTO_REGULAR)) << "fonts-noto-cjk is part of the setup";
  const auto& faces = shell.context().fonts().faces();
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces.front().name, "system-cjk");
  EXPECT_EQ(faces.front().face_index, 2);  // Simplified Chinese in Noto's collection
  EXPECT_EQ(faces.back().name, "toolkit-default");

  ASSERT_EQ(shell.textures().live().size(), 1u);
  // Refers to an entry of the live textures, so it must not be read after the reset at the end of
  // the test, which empties them.
  const auto& logo = shell.textures().live().begin()->second;
  EXPECT_EQ(logo.name, "velmarion-logo");
  EXPECT_EQ(app->logo().id(), shell.textures().live().begin()->first);

  EXPECT_EQ(workers_started, 1);
  // The scripted worker has sent nothing yet: Preparing is the stage the application starts with
  // by itself.
  EXPECT_EQ(app->stage(), InstallStage(stage::Preparing{}));
  EXPECT_FALSE(app->finished_at().has_value());

  app.reset();  // the texture goes with the application
  EXPECT_TRUE(shell.textures().live().empty());
}

TEST_F(AppFixture, EveryQueuedEventIsAppliedInOneFrameAndFinishedIsTimed) {
  worker().send(stage::Preparing{});
  worker().send(stage::Downloading{1, 2});
  // Finished is overtaken by Launching within the same frame, yet its time must be recorded.
  // Looking at the last queued event alone would give the right stage but leave finished_at empty.
  worker().send(stage::Finished{"2.4.1"});
  worker().send(stage::Launching{"2.4.1"});  // odd, but the last event decides
  frame();
  EXPECT_EQ(app->stage(), InstallStage(stage::Launching{"2.4.1"}));
  EXPECT_EQ(app->finished_at(), now);
}

TEST_F(AppFixture, ClosesAtTheFirstFrameOneAndAHalfSecondsAfterFinished) {
  worker().send(stage::Finished{"2.4.1"});
  frame();
  // A copy, because now is moved below. The waiting time counts from the frame that applied
  // Finished, and the clock has not moved since.
  const Clock::time_point arrived = now;
  for (auto elapsed : {80ms, 1000ms, 1499ms}) {
    now = arrived + elapsed;
    frame();
    EXPECT_FALSE(shell.context().close_requested()) << elapsed.count();
  }
  // One nanosecond short of 1500 ms stays open and exactly 1500 ms closes, so the comparison has
  // to include equality.
  now = arrived + 1500ms - 1ns;
  frame();
  EXPECT_FALSE(shell.context().close_requested());
  now = arrived + 1500ms;
  frame();
  EXPECT_TRUE(shell.context().close_requested());
}

TEST_F(AppFixture, FramesAreTimedEveryEightyMillisecondsExceptAfterAFailure) {
  frame();
  EXPECT_EQ(shell.context().next_frame_after(), screen::REDRAW_INTERVAL);
  worker().send(stage::Finished{"1"});
  frame();
  EXPECT_EQ(shell.context().next_frame_after(), screen::REDRAW_INTERVAL);

  worker().send(stage::Failed{"无法获取发布信息"});
  frame();
  EXPECT_EQ(app->stage(), InstallStage(stage::Failed{"无法获取发布信息"}));
  EXPECT_FALSE(shell.context().next_frame_after().has_value());
  // A second frame without new events shows that the timer stays off while the failure is
  // displayed, not just in the frame that received it.
  frame();
  EXPECT_FALSE(shell.context().next_frame_after().has_value());
}

TEST_F(AppFixture, ADisconnectedChannelLeavesTheLastStage) {
  // The event is queued before its sender is destroyed and must still be delivered. The second
  // frame then has nothing left to read, and neither the stage nor the timed redraw may change.
  worker().send(stage::Downloading{5, 10});
  senders.clear();  // the worker ended without a further event
  frame();
  frame();
  EXPECT_EQ(app->stage(), InstallStage(stage::Downloading{5, 10}));
  EXPECT_EQ(shell.context().next_frame_after(), screen::REDRAW_INTERVAL);
}

TEST_F(AppFixture, RetryStartsANewWorkerBeforeDroppingTheOldChannel) {
  // Finished goes first so that finished_at is set and the retry has something to clear; a time
  // left over from the old run would count towards closing during the new one.
  worker().send(stage::Finished{"1"});
  frame();
  worker().send(stage::Failed{"x"});
  frame();
  ASSERT_TRUE(app->finished_at().has_value());  // Finished was seen before the failure

  bool old_channel_alive_at_start = false;
  // A send returns true while the receiving end exists, so this records whether the application
  // still held the old channel when it asked for a new worker. The Verifying sent here must not
  // show up either: the stage after the click is Preparing.
  on_start = [&] { old_channel_alive_at_start = senders.back().send(stage::Verifying{}); };
  // where the retry button is, as the frame told the window (the window stands at 0, 0)
  const std::optional<screen::AccessibleTree> shown = shell.context().take_accessible_tree();
  ASSERT_TRUE(shown);
  // The position comes from the accessible tree and not from fixed coordinates, so the click
  // follows the button when the layout changes. The node belongs to shown, which has to outlive
  // it.
  const screen::AccessibleNode* retry = shown->find(screen::node_of(screen::ScreenButton::Retry));
  ASSERT_NE(retry, nullptr);
  const screen::Bounds& box = retry->bounds;
  shell.click(ImVec2(box.x + box.width / 2, box.y + box.height / 2),
              [&] { app->update(shell.context()); });

  EXPECT_EQ(workers_started, 2);
  EXPECT_TRUE(old_channel_alive_at_start);
  EXPECT_EQ(app->stage(), InstallStage(stage::Preparing{}));
  EXPECT_FALSE(app->finished_at().has_value());
  EXPECT_EQ(shell.context().next_frame_after(), screen::REDRAW_INTERVAL);

  // Nothing of the old worker arrives any more; the new one is heard.
  EXPECT_FALSE(senders.front().send(stage::Finished{"old"}));
  worker().send(stage::Downloading{0, 10});
  frame();
  EXPECT_EQ(app->stage(), InstallStage(stage::Downloading{0, 10}));
  EXPECT_FALSE(shell.context().close_requested());
}

// ---- the keyboard ---------------------------------------------------------------------------

// One key press, with the modifiers held: a key the toolkit names, or a letter.
struct Press {
  // Stands for "no toolkit key". KeyMap has ImGuiKey_COUNT entries, so a press with neither a key
  // nor a letter would index one past its end; one of the two must be given.
  ImGuiKey key = ImGuiKey_COUNT;
  char letter = 0;
  testing::HeadlessShell::Modifiers modifiers;
};
Press key(ImGuiKey key) { return {key, 0, {}}; }
Press shift(ImGuiKey key) { return {key, 0, {.shift = true}}; }
Press letter(char letter) { return {ImGuiKey_COUNT, letter, {}}; }
Press control(char letter) { return {ImGuiKey_COUNT, letter, {.control = true}}; }
Press command(char letter) { return {ImGuiKey_COUNT, letter, {.super = true}}; }

// Told apart by two outward signs: Retry is a second worker start, Close is a close request,
// Nothing is neither.
enum class Effect { Nothing, Retry, Close };

TEST(Keyboard, KeysClickTheButtonsAsThePointerWould) {
  const InstallStage failed = stage::Failed{"无法获取发布信息"};
  const InstallStage finished = stage::Finished{"2.4.1"};
  const InstallStage downloading = stage::Downloading{1, 2};
  const Press tab = key(ImGuiKey_Tab);
  const Press enter = key(ImGuiKey_Enter);
  const Press space = key(ImGuiKey_Space);
  const Press escape = key(ImGuiKey_Escape);
  struct Case {
    const char* name;
    InstallStage stage;
    std::vector<Press> presses;
    Effect effect;
    // Written to ImGui's ConfigMacOSXBehaviors for each case, so both shortcut styles are tested
    // on whatever platform runs the tests.
    bool mac = false;
  };
  // The presses of a case go in order to one application, so focus carries over from one to the
  // next. With Tab, Tab, Shift+Tab, Space the focus goes to retry, quit and back to retry, and
  // Space then clicks it, which gives Effect::Retry.
  const Case cases[] = {
      {"Return without a focus retries", failed, {enter}, Effect::Retry},
      {"keypad Enter likewise", failed, {key(ImGuiKey_KeyPadEnter)}, Effect::Retry},
      {"Tab focuses retry, Return clicks it", failed, {tab, enter}, Effect::Retry},
      {"Tab focuses retry, Space clicks it", failed, {tab, space}, Effect::Retry},
      {"a second Tab focuses quit, Return clicks it", failed, {tab, tab, enter}, Effect::Close},
      {"a second Tab focuses quit, Space clicks it", failed, {tab, tab, space}, Effect::Close},
      {"a third Tab is back at retry", failed, {tab, tab, tab, enter}, Effect::Retry},
      {"Shift+Tab starts from the right", failed, {shift(ImGuiKey_Tab), enter}, Effect::Close},
      {"Shift+Tab goes back", failed, {tab, tab, shift(ImGuiKey_Tab), space}, Effect::Retry},
      {"Space without a focus does nothing", failed, {space}, Effect::Nothing},
      {"Tab alone only moves the focus", failed, {tab, tab, tab}, Effect::Nothing},
      {"Escape quits", failed, {escape}, Effect::Close},
      {"Escape quits wherever the focus is", failed, {tab, escape}, Effect::Close},
      {"Control+W closes", failed, {control('W')}, Effect::Close},
      {"Control+C only copies", failed, {control('C')}, Effect::Nothing},
      {"W alone does nothing", failed, {letter('W')}, Effect::Nothing},
      {"off a Mac the Command key is no shortcut", failed, {command('W')}, Effect::Nothing},
      {"on a Mac Command+W closes", failed, {command('W')}, Effect::Close, true},
      {"on a Mac Control+W does not", failed, {control('W')}, Effect::Nothing, true},
      {"Return finishes", finished, {enter}, Effect::Close},
      {"Tab focuses finish, Space clicks it", finished, {tab, space}, Effect::Close},
      {"Escape does not finish", finished, {escape}, Effect::Nothing},
      {"Space does not finish", finished, {space}, Effect::Nothing},
      {"without buttons Return, Escape, Tab and Space do nothing", downloading,
       {enter, escape, tab, space, tab, enter}, Effect::Nothing},
      {"Control+W closes in every stage", downloading, {control('W')}, Effect::Close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since focus, worker count and close request would otherwise leak
    // into the next one.
    ScriptedApp scripted;
    scripted.shell.io().ConfigMacOSXBehaviors = c.mac;
    scripted.worker().send(c.stage);
    scripted.frame();
    scripted.frame();  // every glyph built
    ASSERT_EQ(scripted.app->stage(), c.stage);
    for (const Press& press : c.presses) {
      // Both branches give an index into the key state array: the context supplies it for letters,
      // ImGui's KeyMap for the keys the toolkit names.
      const int index = press.letter != 0 ? scripted.shell.context().letter_key(press.letter)
                                          : scripted.shell.io().KeyMap[press.key];
      scripted.shell.press_key(index, press.modifiers,
                               [&] { scripted.app->update(scripted.shell.context()); });
    }
    const bool retried = scripted.workers_started == 2;
    // Creation accounts for the first start, so one retry makes 2. A press that clicked twice
    // would make 3 and fail here, even in a case that expects Retry.
    EXPECT_EQ(scripted.workers_started, c.effect == Effect::Retry ? 2 : 1);
    if (retried) {
      EXPECT_EQ(scripted.app->stage(), InstallStage(stage::Preparing{}));
    }
    // Checked for each case, so a retry that also closes the window fails, as does a close that
    // also retries.
    EXPECT_EQ(scripted.shell.context().close_requested(), c.effect == Effect::Close);
  }
}

TEST_F(AppFixture, ControlTabOpensNoWindowListAndMovesTheFocusLikeTab) {
  worker().send(stage::Failed{"x"});
  frame();
  shell.set_modifiers({.control = true});
  // Set directly because the key has to stay down over several frames, with Control held.
  shell.io().KeysDown[shell.io().KeyMap[ImGuiKey_Tab]] = true;
  for (int i = 0; i < 15; ++i) frame();  // held past the list's delay, not yet repeating
  // The lookup gives null if the list was never created; a window that exists but is not active is
  // not being shown, which is just as good.
  const ImGuiWindow* list = ImGui::FindWindowByName("###NavWindowingList");
  EXPECT_TRUE(list == nullptr || !list->Active);
  EXPECT_EQ(shell.context().imgui().NavWindowingTarget, nullptr);
  // Key and modifier are released and a frame is drawn, so that the Space below counts as a
  // separate press without Control.
  shell.io().KeysDown[shell.io().KeyMap[ImGuiKey_Tab]] = false;
  shell.set_modifiers({});
  frame();

  // Space does nothing without a focus, so a second worker start proves that Control+Tab moved the
  // focus, and by one step: two steps would have reached quit.
  shell.press_key(shell.io().KeyMap[ImGuiKey_Space], {}, [&] { app->update(shell.context()); });
  EXPECT_EQ(workers_started, 2) << "the focus was on retry";
}

// ---- fonts ----------------------------------------------------------------------------------

class FontFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(directory / "not-a-font.ttc", "plain text, not a font collection");
  }

  // The byte count of the first face's file, or 0 when that face carries no file data, so a failed
  // load shows up as a size mismatch.
  std::size_t installed_size() {
    const auto& faces = shell.context().fonts().faces();
    return faces.front().data ? faces.front().data->size() : 0;
  }

  // Must stay above directory, which is initialised from its path.
  testing::ScratchDir scratch{"velmarion-fonts-"};
  const std::filesystem::path directory = scratch.path();
  testing::HeadlessShell shell;
};

TEST_F(FontFiles, TheFirstReadableCandidateIsInstalledWhole) {
  const FontCandidate both[] = {{NOTO_REGULAR, 2}, {NOTO_BOLD, 2}};
  load_interface_fonts(shell.context(), both);
  EXPECT_EQ(installed_size(), std::filesystem::file_size(NOTO_REGULAR));
  // One installed candidate plus the toolkit's own font: the second candidate is readable too but
  // must not be added.
  EXPECT_EQ(shell.context().fonts().faces().size(), 2u);

  // Every size is built from the one copy read, which the atlas neither copies nor frees.
  shell.frame([] {});
  const auto& bytes = *shell.context().fonts().faces().front().data;
  int sharing = 0;
  for (const ImFontConfig& config : shell.io().Fonts->ConfigData) {
    // Compares addresses, not contents: entries of the toolkit's own font point elsewhere and are
    // skipped. If the atlas owned this buffer it would free it, once per size, although the face
    // still holds it.
    if (config.FontData != bytes.data()) continue;
    EXPECT_FALSE(config.FontDataOwnedByAtlas);
    ++sharing;
  }
  EXPECT_EQ(sharing, static_cast<int>(screen::TEXT_SIZES.size()));
}

TEST_F(FontFiles, MissingUnreadableOrForeignCandidatesAreSkippedSilently) {
  // The usable candidate stands last, so finding the bold file's size installed shows that each of
  // the four before it was passed over.
  const FontCandidate skipped[] = {{directory / "missing.ttc", 0},
                                   {directory, 0},  // a directory cannot be read as a file
                                   {directory / "not-a-font.ttc", 0},
                                   {NOTO_REGULAR, 40},  // no such face in the collection
                                   {NOTO_BOLD, 2}};
  load_interface_fonts(shell.context(), skipped);
  EXPECT_EQ(installed_size(), std::filesystem::file_size(NOTO_BOLD));

  // A fresh shell, because the first one already has a font installed. With no usable candidate
  // the text must still be drawable from the toolkit's font.
  testing::HeadlessShell bare;
  const FontCandidate none[] = {{directory / "missing.ttc", 0}};
  load_interface_fonts(bare.context(), none);
  ASSERT_EQ(bare.context().fonts().faces().size(), 1u);  // the toolkit's own font alone
  EXPECT_TRUE(bare.frame([] {}));
  EXPECT_NE(bare.context().fonts().at(14).font, nullptr);
}

TEST_F(FontFiles, TextIsSizedByTheEmAndRebuiltForNewCharactersAndScale) {
  const FontCandidate noto[] = {{NOTO_REGULAR, 2}};
  load_interface_fonts(shell.context(), noto);
  screen::InterfaceFonts& fonts = shell.context().fonts();
  // The face's own metrics: Noto CJK's line is 1.448 em high.
  EXPECT_NEAR(fonts.faces().front().line_height_per_em, 1.448f, 0.001f);

  shell.frame([] {});
  // At scale 1 the 22 point title is 22 × 1.448 = 31.856 high. The character looked up next has
  // not been noted yet, so the atlas has no glyph for it.
  const auto title = fonts.at(22);
  EXPECT_NEAR(title.line_height, 22 * 1.448f, 0.01f);
  EXPECT_EQ(title.font->FindGlyphNoFallback(U'磁'), nullptr);

  EXPECT_TRUE(fonts.note_text("磁盘"));
  EXPECT_FALSE(fonts.note_text("磁盘"));  // nothing new the second time
  // The new characters and the new scale are both pending when the next frame is drawn, so a
  // single rebuild has to take in both.
  fonts.set_pixel_scale(2.0f);
  shell.frame([] {});
  // For size 22 at scale 2 the font is rasterised at 2 × 22 × 1.448 = 63.712, while the reported
  // line height stays 31.856. The global scale of 0.5 checked below makes up the difference.
  for (float size : screen::TEXT_SIZES) {
    const auto sized = fonts.at(size);
    EXPECT_NE(sized.font->FindGlyphNoFallback(U'磁'), nullptr) << size;
    // rasterised at twice the size, drawn at the same size in points
    EXPECT_NEAR(sized.font->FontSize, 2 * size * 1.448f, 0.02f) << size;
    EXPECT_NEAR(sized.line_height, size * 1.448f, 0.01f) << size;
  }
  EXPECT_FLOAT_EQ(shell.io().FontGlobalScale, 0.5f);
}

// ---- icon and logo --------------------------------------------------------------------------

TEST(Icon, TheEmbeddedImageDecodesToRgbaEachTime) {
  IconImage first = load_embedded_icon();
  IconImage second = load_embedded_icon();
  EXPECT_EQ(first.width, 512u);
  EXPECT_EQ(first.height, 512u);
  // 512 × 512 pixels of 4 bytes each.
  EXPECT_EQ(first.pixels.size(), 1'048'576u);
  EXPECT_EQ(first.pixels, second.pixels);
  // Equal contents in separate buffers: each call decodes again, so a caller may change its pixels
  // without touching another's.
  EXPECT_NE(first.pixels.data(), second.pixels.data());

  // The first 100 bytes still hold the PNG signature and header but not the whole image, so the
  // decoder has to return an error and not a partly filled picture.
  auto broken = decode_png_rgba(ICON_PNG.substr(0, 100));
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(broken.error().outermost().empty());
}

TEST(Logo, PixelsArePremultipliedExceptOpaqueAndTransparentOnes) {
  const std::vector<std::uint8_t> rgba = {
      10, 20, 30, 255,   // opaque: unchanged
      10, 20, 30, 0,     // transparent: all zero
      200, 100, 50, 128, // half: scaled
      255, 255, 255, 1,
  };
  // Each colour becomes colour × alpha / 255. For the half-transparent pixel, 200 × 128 / 255 =
  // 100.4, 100 × 128 / 255 = 50.2 and 50 × 128 / 255 = 25.1 give 100, 50 and 25; alpha itself is
  // kept.
  EXPECT_EQ(premultiply_rgba(rgba), (std::vector<std::uint8_t>{10, 20, 30, 255,  //
                                                               0, 0, 0, 0,       //
                                                               100, 50, 25, 128,  //
                                                               1, 1, 1, 1}));
}

TEST(Logo, IsATextureOfTheIconWithPremultipliedColours) {
  testing::HeadlessShell shell;
  screen::TextureHandle logo = load_logo_texture(shell.context());
  EXPECT_EQ(logo.name(), "velmarion-logo");
  EXPECT_EQ(logo.width(), 512u);
  EXPECT_EQ(logo.height(), 512u);
  const auto& texture = shell.textures().live().at(logo.id());
  EXPECT_EQ(texture.image.premultiplied_rgba, premultiply_rgba(load_embedded_icon().pixels));
}

TEST(WindowDescription, FixedSizeAboveOtherWindowsWithTheIcon) {
  WindowDescription description = installer_window_description();
  EXPECT_EQ(description.title, "Velmarion 安装器");
  EXPECT_EQ(std::tie(description.width, description.height), std::make_tuple(520, 360));
  // Minimum and maximum equal the size itself, so a change of the window's size has to change all
  // three pairs.
  EXPECT_EQ(std::tie(description.min_width, description.min_height), std::make_tuple(520, 360));
  EXPECT_EQ(std::tie(description.max_width, description.max_height), std::make_tuple(520, 360));
  EXPECT_FALSE(description.resizable);
  EXPECT_TRUE(description.always_on_top);
  ASSERT_TRUE(description.icon.has_value());
  EXPECT_EQ(description.icon->width, 512u);
}

// ---- the worker ----------------------------------------------------------------------------

TEST(Worker, FailedRunIsReportedOnStandardErrorAndAsTheLastEvent) {
  ::unsetenv("VELMARION_INSTALLER_PREVIEW");
  ::testing::internal::CaptureStderr();
  // The preview variable is unset above because with it the pipeline would not run at all. The
  // pipeline sends no Failed itself: the worker has to make that event from the returned error.
  EventReceiver receiver = spawn_worker([](EventSender& events) -> Status {
    events.send(stage::Preparing{});
    return fail(context("外层", context("middle", InstallerError("inner"))));
  });
  const std::vector<InstallStage> stages = testing::events_until_disconnected(receiver, 10s);
  // Read after the channel has disconnected, so the worker must write its line before it lets go
  // of the sender.
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stages, (std::vector<InstallStage>{stage::Preparing{},
                                               stage::Failed{"外层: middle: inner"}}));
  EXPECT_EQ(err, "Velmarion installation failed: 外层: middle: inner\n");
}

TEST(Worker, PreviewSendsOneFixedProgressAndNothingElse) {
  for (const char* value : {"", "1"}) {
    testing::ScopedEnv preview("VELMARION_INSTALLER_PREVIEW", std::string(value));
    bool pipeline_ran = false;
    // Captures pipeline_ran by reference, so the loop body has to wait for the disconnect below
    // before it reads the flag or ends.
    EventReceiver receiver = spawn_worker([&](EventSender&) -> Status {
      pipeline_ran = true;
      return {};
    });
    const std::vector<InstallStage> stages = testing::events_until_disconnected(receiver, 10s);
    // 52 MiB of 104 MiB, exactly half.
    EXPECT_EQ(stages, (std::vector<InstallStage>{stage::Downloading{54'525'952, 109'051'904}}));
    EXPECT_FALSE(pipeline_ran);
  }
}

}  // namespace
}  // namespace velmarion
