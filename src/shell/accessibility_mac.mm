// The NSAccessibility adapter: the tree as accessibility elements under GLFW's content view, which
// answers VoiceOver's navigation, hit-testing and focus from them (compiled with ARC). AppKit
// asks on the main thread, which on macOS is the window thread: VoiceOver's questions and presses
// are handled inside the window loop's wait for events, and update and take_requests run between
// frames, so nothing here needs a lock.
#include "shell/accessibility.hpp"

#import <AppKit/AppKit.h>
#include <objc/runtime.h>

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_COCOA
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>


namespace velmarion {
class MacAccessibilityAdapter;
}

// One node of the screen, made when the node is shown and kept while it is: VoiceOver holds on to
// elements between notifications. When the node goes, the element is destroyed for VoiceOver and
// let go; a node shown again gets a new one. Its texts and frame are set from each new tree; its
// focus is read from the current one.
@interface VelmarionNodeElement : NSAccessibilityElement
- (instancetype)initWithAdapter:(velmarion::MacAccessibilityAdapter*)adapter
                           node:(velmarion::screen::NodeId)node;
// Queues a request for this node; NO when the current tree does not allow it.
- (BOOL)ask:(velmarion::screen::AccessibilityRequest::Kind)kind;
// Its node went, or the adapter is going: the element answers as a node no longer shown.
- (void)detach;
@end

// A footer button: VoiceOver's press is a click in the next frame.
@interface VelmarionButtonElement : VelmarionNodeElement
@end

namespace velmarion {

using screen::AccessibleEvent;
using screen::AccessibleNode;
using screen::AccessibleRole;
using screen::AccessibleTree;
using screen::NodeId;

namespace {

std::size_t index_of(NodeId id) { return static_cast<std::size_t>(id); }

NSString* ns_text(const std::string& text) {
  if (text.empty()) return nil;
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSUTF8StringEncoding];
}

NSAccessibilityRole ns_role(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::Image:
      return NSAccessibilityImageRole;
    case AccessibleRole::Label:
      return NSAccessibilityStaticTextRole;
    case AccessibleRole::ProgressBar:
      return NSAccessibilityProgressIndicatorRole;
    case AccessibleRole::Button:
      return NSAccessibilityButtonRole;
  }
  return NSAccessibilityUnknownRole;
}

}  // namespace

class MacAccessibilityAdapter final : public AccessibilityAdapter {
 public:
  MacAccessibilityAdapter(NSView* view, Class accessible_class);
  ~MacAccessibilityAdapter() override;

  void update(const screen::TreePublisher::Update& update, const WindowPlace& window) override;
  std::vector<screen::AccessibilityRequest> take_requests() override { return requests_.take(); }

  // -- answers to VoiceOver, from the last tree
  const AccessibleNode* node(NodeId id) const { return tree_ ? tree_->find(id) : nullptr; }
  bool request(NodeId id, screen::AccessibilityRequest::Kind kind);
  // Whether `view` answers from this adapter: before the first tree GLFW's own answers stand.
  bool serves(id view) const { return tree_ != nullptr && view == view_; }
  NSArray* children() const { return children_; }
  id element_at(NSPoint on_screen) const;
  id focused_element() const;

 private:
  VelmarionNodeElement* element_for(const AccessibleNode& node);
  void show(VelmarionNodeElement* element, const AccessibleNode& node) const;
  void send(const AccessibleEvent& event, NSArray* appeared) const;

  NSView* view_;
  Class glfw_class_;        // the view's own class, given back before the window goes
  Class accessible_class_;  // a subclass of it that answers from this adapter
  RequestQueue requests_;
  std::shared_ptr<const AccessibleTree> tree_;
  std::uint64_t version_ = 0;
  std::array<VelmarionNodeElement*, screen::NODE_ID_COUNT> elements_{};
  std::array<bool, screen::NODE_ID_COUNT> shown_{};
  NSArray* children_ = nil;
};

namespace {
MacAccessibilityAdapter* serving = nullptr;  // the one adapter whose view answers
Class glfw_view_class = Nil;                 // the superclass of the answering view class
}  // namespace

MacAccessibilityAdapter::MacAccessibilityAdapter(NSView* view, Class accessible_class)
    : view_(view),
      glfw_class_(object_getClass(view)),
      accessible_class_(accessible_class) {
  object_setClass(view_, accessible_class_);
  serving = this;
}

MacAccessibilityAdapter::~MacAccessibilityAdapter() {
  requests_.stop_waking();
  if (serving == this) serving = nullptr;
  if (object_getClass(view_) == accessible_class_) object_setClass(view_, glfw_class_);
  // VoiceOver may still hold elements: they must not reach back into this adapter
  for (VelmarionNodeElement* element : elements_) [element detach];
}

void MacAccessibilityAdapter::update(const screen::TreePublisher::Update& update,
                                     const WindowPlace& /*window*/) {
  @autoreleasepool {
    tree_ = update.tree;
    version_ = update.version;
    std::array<bool, screen::NODE_ID_COUNT> now_shown{};
    NSMutableArray* children = [NSMutableArray arrayWithCapacity:tree_->nodes.size()];
    NSMutableArray* appeared = [NSMutableArray array];
    for (const AccessibleNode& node : tree_->nodes) {
      VelmarionNodeElement* element = element_for(node);
      show(element, node);
      [children addObject:element];
      if (!shown_[index_of(node.id)]) [appeared addObject:element];
      now_shown[index_of(node.id)] = true;
    }
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      if (!shown_[i] || now_shown[i]) continue;
      // A node that went (the failure's buttons after "重新尝试"): AppKit says so for the views it
      // removes, never for elements it did not make, and without it VoiceOver's cursor stays on
      // a button that is no longer there. Posted while the element still answers, then it is cut
      // off and let go.
      NSAccessibilityPostNotification(elements_[i], NSAccessibilityUIElementDestroyedNotification);
      [elements_[i] detach];
      elements_[i] = nil;
    }
    shown_ = now_shown;
    children_ = [children copy];
    for (const AccessibleEvent& event : update.events) send(event, appeared);
  }
}

VelmarionNodeElement* MacAccessibilityAdapter::element_for(const AccessibleNode& node) {
  const std::size_t index = index_of(node.id);
  if (elements_[index] != nil) return elements_[index];
  const AccessibleRole role = screen::role_of(node.id);
  VelmarionNodeElement* element = nil;
  if (role == AccessibleRole::Button) {
    element = [[VelmarionButtonElement alloc] initWithAdapter:this node:node.id];
  } else {
    element = [[VelmarionNodeElement alloc] initWithAdapter:this node:node.id];
  }
  [element setAccessibilityRole:ns_role(role)];
  [element setAccessibilityParent:view_];
  // said as dimmed otherwise
  [element setAccessibilityEnabled:YES];
  if (role == AccessibleRole::ProgressBar) {
    [element setAccessibilityMinValue:@(screen::PROGRESS_MINIMUM)];
    [element setAccessibilityMaxValue:@(screen::PROGRESS_MAXIMUM)];
  }
  elements_[index] = element;
  return element;
}

void MacAccessibilityAdapter::show(VelmarionNodeElement* element,
                                   const AccessibleNode& node) const {
  // in the view's own space, so that the element moves with the window
  const screen::Bounds frame =
      [view_ isFlipped] ? node.bounds
                        : node.bounds.from_bottom(static_cast<float>(NSHeight([view_ bounds])));
  [element setAccessibilityFrameInParentSpace:NSMakeRect(frame.x, frame.y, frame.width,
                                                         frame.height)];
  [element setAccessibilityElement:YES];
  switch (screen::role_of(node.id)) {
    case AccessibleRole::Label:
      // a static text's words are its value
      [element setAccessibilityValue:ns_text(node.name)];
      [element setAccessibilityHelp:ns_text(node.description)];
      break;
    case AccessibleRole::ProgressBar:
      [element setAccessibilityLabel:ns_text(node.name)];
      [element setAccessibilityValue:@(node.value.value_or(screen::PROGRESS_MINIMUM))];
      // read in place of the bare percent while it says more (the byte counter)
      [element setAccessibilityValueDescription:ns_text(node.description)];
      break;
    case AccessibleRole::Image:
    case AccessibleRole::Button:
      [element setAccessibilityLabel:ns_text(node.name)];
      [element setAccessibilityHelp:ns_text(node.description)];
      break;
  }
}

void MacAccessibilityAdapter::send(const AccessibleEvent& event, NSArray* appeared) const {
  using Kind = AccessibleEvent::Kind;
  VelmarionNodeElement* element = event.node ? elements_[index_of(*event.node)] : nil;
  switch (event.kind) {
    case Kind::ChildrenChanged: {
      // on the window: the content view itself is no element, its children are the window's
      id target = view_;
      if (NSWindow* window = [view_ window]) target = window;
      NSAccessibilityPostNotificationWithUserInfo(
          target, NSAccessibilityLayoutChangedNotification,
          appeared.count > 0 ? @{NSAccessibilityUIElementsKey : appeared} : nil);
      break;
    }
    case Kind::NameChanged: {
      const AccessibleNode* changed = node(*event.node);
      if (element == nil || changed == nullptr) break;
      if (screen::role_of(changed->id) == AccessibleRole::Label) {
        NSAccessibilityPostNotification(element, NSAccessibilityValueChangedNotification);
        break;
      }
      NSAccessibilityPostNotification(element, NSAccessibilityTitleChangedNotification);
      // VoiceOver reads a button's label again only when told that the element changed: the
      // title notification alone leaves it saying the old name
      id target = view_;
      if (NSWindow* window = [view_ window]) target = window;
      NSAccessibilityPostNotificationWithUserInfo(target, NSAccessibilityLayoutChangedNotification,
                                                  @{NSAccessibilityUIElementsKey : @[ element ]});
      break;
    }
    case Kind::ValueChanged:
      if (element != nil) {
        NSAccessibilityPostNotification(element, NSAccessibilityValueChangedNotification);
      }
      break;
    case Kind::BusyChanged:
      break;  // a progress indicator has no busy state to report here
    case Kind::FocusChanged:
      if (element != nil) {
        NSAccessibilityPostNotification(element,
                                        NSAccessibilityFocusedUIElementChangedNotification);
      }
      break;
    case Kind::Announcement: {
      NSString* text = ns_text(event.text);
      if (text == nil) break;
      const NSInteger priority =
          tree_->urgent ? NSAccessibilityPriorityHigh : NSAccessibilityPriorityMedium;
      NSAccessibilityPostNotificationWithUserInfo(
          NSApp, NSAccessibilityAnnouncementRequestedNotification,
          @{NSAccessibilityAnnouncementKey : text, NSAccessibilityPriorityKey : @(priority)});
      // VoiceOver does not speak the announcements of an application in the background: a user
      // who went on with other work while it installed is called back by the Dock until the
      // installer is brought to the front
      if (tree_->urgent && ![NSApp isActive]) [NSApp requestUserAttention:NSCriticalRequest];
      break;
    }
  }
}

bool MacAccessibilityAdapter::request(NodeId id, screen::AccessibilityRequest::Kind kind) {
  return requests_.ask(tree_.get(), version_, id, kind);
}

id MacAccessibilityAdapter::element_at(NSPoint on_screen) const {
  NSWindow* window = [view_ window];
  if (window == nil) return nil;
  const NSPoint in_window =
      [window convertRectFromScreen:NSMakeRect(on_screen.x, on_screen.y, 0, 0)].origin;
  const NSPoint in_view = [view_ convertPoint:in_window fromView:nil];
  const CGFloat from_top = [view_ isFlipped] ? in_view.y : NSHeight([view_ bounds]) - in_view.y;
  const AccessibleNode* hit =
      tree_->node_at(static_cast<float>(in_view.x), static_cast<float>(from_top));
  return hit == nullptr ? nil : elements_[index_of(hit->id)];
}

id MacAccessibilityAdapter::focused_element() const {
  const AccessibleNode* focused = tree_->focused();
  return focused == nullptr ? nil : elements_[index_of(focused->id)];
}

namespace {

// ---- GLFW's content view, answering from the tree ---------------------------------------------
// Children set on the view would give VoiceOver navigation only; hit-testing and focus tracking
// ask the view itself. A subclass of GLFW's view class, made once per process, adds the three
// answers; the view wears it while an adapter serves it.

// GLFW's own answer, where no tree answers.
template <typename Result, typename... Arguments>
Result glfw_answer(id view, SEL command, Arguments... arguments) {
  using Answer = Result (*)(id, SEL, Arguments...);
  return reinterpret_cast<Answer>(class_getMethodImplementation(glfw_view_class, command))(
      view, command, arguments...);
}

id view_children(id view, SEL command) {
  if (serving != nullptr && serving->serves(view)) return serving->children();
  return glfw_answer<id>(view, command);
}

id view_hit_test(id view, SEL command, NSPoint point) {
  if (serving != nullptr && serving->serves(view)) {
    if (id element = serving->element_at(point)) return element;
  }
  return glfw_answer<id>(view, command, point);
}

id view_focused(id view, SEL command) {
  if (serving != nullptr && serving->serves(view)) {
    if (id element = serving->focused_element()) return element;
  }
  return glfw_answer<id>(view, command);
}

Class accessible_view_class(Class glfw_class) {
  static const char NAME[] = "VelmarionAccessibleContentView";
  if (Class existing = objc_lookUpClass(NAME)) {
    return class_getSuperclass(existing) == glfw_class ? existing : Nil;
  }
  Class made = objc_allocateClassPair(glfw_class, NAME, 0);
  if (made == Nil) return Nil;
  const std::string no_argument = std::string(@encode(id)) + @encode(id) + @encode(SEL);
  const std::string point_argument = no_argument + @encode(NSPoint);
  class_addMethod(made, @selector(accessibilityChildren), reinterpret_cast<IMP>(view_children),
                  no_argument.c_str());
  class_addMethod(made, @selector(accessibilityHitTest:), reinterpret_cast<IMP>(view_hit_test),
                  point_argument.c_str());
  class_addMethod(made, @selector(accessibilityFocusedUIElement),
                  reinterpret_cast<IMP>(view_focused), no_argument.c_str());
  objc_registerClassPair(made);
  glfw_view_class = glfw_class;
  return made;
}

}  // namespace

// The window's title and the application's name are already AppKit's, from the window and the
// bundle.
std::unique_ptr<AccessibilityAdapter> start_accessibility(GLFWwindow* window,
                                                          const std::string& /*app_name*/,
                                                          const std::string& /*window_title*/) {
  // always an adapter: VoiceOver may be switched on at any time, and AppKit asks the elements
  // only while it is on
  @autoreleasepool {
    NSWindow* ns_window = glfwGetCocoaWindow(window);
    NSView* view = [ns_window contentView];
    if (view == nil || serving != nullptr) return nullptr;
    // Key-value observing gives an observed object a hidden subclass of its class; giving the
    // view another class then would take that one away and break its observers. Such a view
    // keeps GLFW's own answers, and standard error says so (the start-up log is for a window
    // that cannot start, and a run that starts leaves it untouched).
    if (object_getClass(view) != [view class]) {
      std::fputs("velmarion-installer: the window's view is observed by another part of the "
                 "program (key-value observing); VoiceOver is not given the installer's elements\n",
                 stderr);
      return nullptr;
    }
    Class accessible = accessible_view_class(object_getClass(view));
    if (accessible == Nil) return nullptr;
    return std::make_unique<MacAccessibilityAdapter>(view, accessible);
  }
}

}  // namespace velmarion

@implementation VelmarionNodeElement {
  velmarion::MacAccessibilityAdapter* _adapter;  // nothing once the adapter is gone
  velmarion::screen::NodeId _node;
}

- (instancetype)initWithAdapter:(velmarion::MacAccessibilityAdapter*)adapter
                           node:(velmarion::screen::NodeId)node {
  self = [super init];
  if (self != nil) {
    _adapter = adapter;
    _node = node;
  }
  return self;
}

- (BOOL)ask:(velmarion::screen::AccessibilityRequest::Kind)kind {
  return _adapter != nullptr && _adapter->request(_node, kind);
}

- (void)detach {
  _adapter = nullptr;
  [self setAccessibilityElement:NO];
  [self setAccessibilityParent:nil];
}

// The keyboard's focus ring, as the last frame drew it.
- (BOOL)isAccessibilityFocused {
  const velmarion::screen::AccessibleNode* node =
      _adapter != nullptr ? _adapter->node(_node) : nullptr;
  return node != nullptr && node->focused;
}

// VoiceOver moving the keyboard focus: the ring follows in the next frame.
- (void)setAccessibilityFocused:(BOOL)focused {
  if (focused) [self ask:velmarion::screen::AccessibilityRequest::Kind::Focus];
}

@end

@implementation VelmarionButtonElement

- (BOOL)accessibilityPerformPress {
  return [self ask:velmarion::screen::AccessibilityRequest::Kind::Press];
}

@end
