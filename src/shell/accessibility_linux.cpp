// The AT-SPI adapter: the tree as ATK objects, published on the desktop's accessibility bus by
// ATK's bridge. ATK is not thread-safe and the bridge's connection lives on GLib's default main
// context, which must run even while the window thread sleeps: one adapter thread owns that
// context and makes every ATK call. The window thread hands it immutable trees under a lock.
#include "shell/accessibility.hpp"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <glib-object.h>
#include <glib.h>

#include <imgui.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/accessibility_bus_linux.hpp"

namespace velmarion {
namespace {

using screen::AccessibleEvent;
using screen::AccessibleNode;
using screen::AccessibleRole;
using screen::AccessibleTree;
using screen::NodeId;

class AtkAdapter;

// ---- the ATK objects --------------------------------------------------------------------------
// One object per node the screen can show, made once and kept: a screen reader holds on to
// objects between events. Each answers from the adapter's current tree.

struct NodeObject {
  AtkObject parent;
  AtkAdapter* adapter;
  NodeId id;
};
struct NodeObjectClass {
  AtkObjectClass parent_class;
};

// The window: a frame that can be active, under the application's root.
struct WindowObject {
  AtkObject parent;
  AtkAdapter* adapter;
};
struct WindowObjectClass {
  AtkObjectClass parent_class;
};

// The application's root, which ATK's bridge registers with the desktop.
struct RootObject {
  AtkObject parent;
  AtkObject* window;
};
struct RootObjectClass {
  AtkObjectClass parent_class;
};

const AccessibleNode* node_of(NodeObject* object);
AtkStateSet* node_states(NodeObject* object);
gint node_index(NodeObject* object);
void node_extents(NodeObject* object, gint* x, gint* y, gint* width, gint* height,
                  AtkCoordType coordinates);
gboolean node_press(NodeObject* object, screen::AccessibilityRequest::Kind kind);
gint window_child_count(WindowObject* window);
AtkObject* window_child(WindowObject* window, gint index);
AtkStateSet* window_states(WindowObject* window);
void window_extents(WindowObject* window, gint* x, gint* y, gint* width, gint* height,
                    AtkCoordType coordinates);

// -- labels, the image and the bar's and buttons' common part
void node_component_init(AtkComponentIface* iface) {
  iface->get_extents = [](AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                          AtkCoordType coordinates) {
    node_extents(reinterpret_cast<NodeObject*>(component), x, y, width, height, coordinates);
  };
  iface->grab_focus = [](AtkComponent* component) {
    return node_press(reinterpret_cast<NodeObject*>(component),
                      screen::AccessibilityRequest::Kind::Focus);
  };
}

void node_action_init(AtkActionIface* iface) {
  iface->get_n_actions = [](AtkAction*) -> gint { return 1; };
  iface->get_name = [](AtkAction*, gint index) -> const gchar* {
    return index == 0 ? "press" : nullptr;
  };
  iface->do_action = [](AtkAction* action, gint index) -> gboolean {
    if (index != 0) return FALSE;
    return node_press(reinterpret_cast<NodeObject*>(action),
                      screen::AccessibilityRequest::Kind::Press);
  };
}

double node_value(AtkValue* value) {
  const AccessibleNode* node = node_of(reinterpret_cast<NodeObject*>(value));
  return node != nullptr && node->value ? *node->value : screen::PROGRESS_MINIMUM;
}

void set_double(GValue* value, double number) {
  g_value_init(value, G_TYPE_DOUBLE);
  g_value_set_double(value, number);
}

void node_value_init(AtkValueIface* iface) {
  iface->get_value_and_text = [](AtkValue* value, gdouble* current, gchar** text) {
    *current = node_value(value);
    if (text != nullptr) *text = nullptr;
  };
  iface->get_range = [](AtkValue*) {
    return atk_range_new(screen::PROGRESS_MINIMUM, screen::PROGRESS_MAXIMUM, nullptr);
  };
  iface->get_increment = [](AtkValue*) -> gdouble { return 0.0; };
  // the older calls, which some clients still make
  iface->get_current_value = [](AtkValue* value, GValue* out) { set_double(out, node_value(value)); };
  iface->get_minimum_value = [](AtkValue*, GValue* out) { set_double(out, screen::PROGRESS_MINIMUM); };
  iface->get_maximum_value = [](AtkValue*, GValue* out) { set_double(out, screen::PROGRESS_MAXIMUM); };
}

// Three kinds, so that each node offers only the interfaces it has.
G_DEFINE_TYPE_WITH_CODE(NodeObject, node_object, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, node_component_init))
static void node_object_init(NodeObject*) {}
static void node_object_class_init(NodeObjectClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = [](AtkObject*) -> gint { return 0; };
  atk->ref_child = [](AtkObject*, gint) -> AtkObject* { return nullptr; };
  atk->get_index_in_parent = [](AtkObject* object) {
    return node_index(reinterpret_cast<NodeObject*>(object));
  };
  atk->ref_state_set = [](AtkObject* object) {
    return node_states(reinterpret_cast<NodeObject*>(object));
  };
}


struct ButtonObject {
  NodeObject parent;
};
struct ButtonObjectClass {
  NodeObjectClass parent_class;
};
G_DEFINE_TYPE_WITH_CODE(ButtonObject, button_object, node_object_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, node_action_init))
static void button_object_init(ButtonObject*) {}
static void button_object_class_init(ButtonObjectClass*) {}

struct BarObject {
  NodeObject parent;
};
struct BarObjectClass {
  NodeObjectClass parent_class;
};
G_DEFINE_TYPE_WITH_CODE(BarObject, bar_object, node_object_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, node_value_init))
static void bar_object_init(BarObject*) {}
static void bar_object_class_init(BarObjectClass*) {}

void window_component_init(AtkComponentIface* iface) {
  iface->get_extents = [](AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                          AtkCoordType coordinates) {
    window_extents(reinterpret_cast<WindowObject*>(component), x, y, width, height, coordinates);
  };
}
void window_window_init(AtkWindowIface*) {}  // its signals: activate, deactivate
G_DEFINE_TYPE_WITH_CODE(WindowObject, window_object, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, window_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_WINDOW, window_window_init))
static void window_object_init(WindowObject*) {}
static void window_object_class_init(WindowObjectClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = [](AtkObject* object) {
    return window_child_count(reinterpret_cast<WindowObject*>(object));
  };
  atk->ref_child = [](AtkObject* object, gint index) {
    return window_child(reinterpret_cast<WindowObject*>(object), index);
  };
  atk->get_index_in_parent = [](AtkObject*) -> gint { return 0; };
  atk->ref_state_set = [](AtkObject* object) {
    return window_states(reinterpret_cast<WindowObject*>(object));
  };
}

G_DEFINE_TYPE(RootObject, root_object, ATK_TYPE_OBJECT)
static void root_object_init(RootObject*) {}
static void root_object_class_init(RootObjectClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = [](AtkObject* object) -> gint {
    return reinterpret_cast<RootObject*>(object)->window != nullptr ? 1 : 0;
  };
  atk->ref_child = [](AtkObject* object, gint index) -> AtkObject* {
    AtkObject* window = reinterpret_cast<RootObject*>(object)->window;
    if (index != 0 || window == nullptr) return nullptr;
    return ATK_OBJECT(g_object_ref(window));
  };
  atk->get_index_in_parent = [](AtkObject*) -> gint { return -1; };
}

// ATK asks its utility class for the application's root and the toolkit: the bridge refuses to
// start without a root. There is one root per process.
AtkObject* the_root = nullptr;

void use_own_atk_util() {
  auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = []() { return the_root; };
  util->get_toolkit_name = []() -> const gchar* { return "Dear ImGui"; };
  util->get_toolkit_version = []() -> const gchar* { return IMGUI_VERSION; };
  // the class stays referenced: the bridge calls it until the process ends
}

AtkRole atk_role_of(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::Image:
      return ATK_ROLE_IMAGE;
    case AccessibleRole::Label:
      return ATK_ROLE_LABEL;
    case AccessibleRole::ProgressBar:
      return ATK_ROLE_PROGRESS_BAR;
    case AccessibleRole::Button:
      return ATK_ROLE_PUSH_BUTTON;
  }
  return ATK_ROLE_UNKNOWN;
}

GType object_type_of(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::ProgressBar:
      return bar_object_get_type();
    case AccessibleRole::Button:
      return button_object_get_type();
    default:
      return node_object_get_type();
  }
}

// ---- the adapter ------------------------------------------------------------------------------

class AtkAdapter final : public AccessibilityAdapter {
 public:
  AtkAdapter(std::string app_name, std::string window_title, BusHint hint)
      : app_name_(std::move(app_name)),
        window_title_(std::move(window_title)) {
    thread_ = std::thread([this, hint] { run(hint); });
  }

  ~AtkAdapter() override {
    requests_.stop_waking();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    g_main_context_wakeup(nullptr);
    thread_.join();
  }

  void update(const screen::TreePublisher::Update& update, const WindowPlace& window) override {
    if (gone_.load()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!pending_) pending_.emplace();
      pending_->tree = update.tree;
      pending_->version = update.version;
      pending_->events.insert(pending_->events.end(), update.events.begin(), update.events.end());
      pending_window_ = window;
    }
    g_main_context_wakeup(nullptr);
  }

  std::vector<screen::AccessibilityRequest> take_requests() override { return requests_.take(); }

  // -- answers to the ATK objects, on the adapter thread
  const AccessibleNode* node(NodeId id) const { return tree_ ? tree_->find(id) : nullptr; }
  gint index_of(NodeId id) const {
    const auto at = std::find(shown_.begin(), shown_.end(), id);
    return at == shown_.end() ? -1 : static_cast<gint>(at - shown_.begin());
  }
  gint child_count() const { return static_cast<gint>(shown_.size()); }
  AtkObject* child(gint index) const {
    if (index < 0 || index >= child_count()) return nullptr;
    return objects_[static_cast<std::size_t>(shown_[static_cast<std::size_t>(index)])];
  }
  bool window_active() const { return window_active_; }
  const WindowPlace& window() const { return window_; }
  gboolean request(NodeId id, screen::AccessibilityRequest::Kind kind) {
    return requests_.ask(tree_.get(), version_, id, kind) ? TRUE : FALSE;
  }

 private:
  struct Pending {
    std::shared_ptr<const AccessibleTree> tree;
    std::uint64_t version = 0;
    std::vector<AccessibleEvent> events;
  };

  void run(BusHint hint) {
    if (hint == BusHint::AskSessionBus && !session_bus_has_accessibility_bus()) {
      gone_.store(true);
      return;
    }
    make_objects();
    use_own_atk_util();
    if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
      gone_.store(true);
      return;
    }
    for (;;) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) break;
      }
      apply_pending();
      g_main_context_iteration(nullptr, TRUE);
    }
    if (window_active_) {
      window_active_ = false;
      atk_object_notify_state_change(window_object_, ATK_STATE_ACTIVE, FALSE);
      g_signal_emit_by_name(window_object_, "deactivate");
    }
    // The bridge stays up: taking it down waits for the registry's answers, and the window, which
    // waits for this thread, would stay on the screen meanwhile. The process ends right after
    // the window, and the registry forgets the application when its connection closes. Nothing
    // runs the main context after this thread, so the objects never reach the adapter again.
  }

  void make_objects() {
    auto* root = static_cast<RootObject*>(g_object_new(root_object_get_type(), nullptr));
    the_root = ATK_OBJECT(root);
    atk_object_set_role(the_root, ATK_ROLE_APPLICATION);
    atk_object_set_name(the_root, app_name_.c_str());

    auto* window = static_cast<WindowObject*>(g_object_new(window_object_get_type(), nullptr));
    window->adapter = this;
    window_object_ = ATK_OBJECT(window);
    atk_object_set_role(window_object_, ATK_ROLE_FRAME);
    atk_object_set_name(window_object_, window_title_.c_str());
    atk_object_set_parent(window_object_, the_root);
    root->window = window_object_;

    for (std::size_t i = 0; i < objects_.size(); ++i) {
      const auto id = static_cast<NodeId>(i);
      const AccessibleRole role = screen::role_of(id);
      auto* object = static_cast<NodeObject*>(g_object_new(object_type_of(role), nullptr));
      object->adapter = this;
      object->id = id;
      objects_[i] = ATK_OBJECT(object);
      atk_object_set_role(objects_[i], atk_role_of(role));
      atk_object_set_parent(objects_[i], window_object_);
    }
  }

  // Takes the newest tree over and tells the screen reader what changed.
  void apply_pending() {
    std::optional<Pending> pending;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      pending.swap(pending_);
      window_ = pending_window_;
    }
    if (!pending) return;
    const std::vector<NodeId> was_shown = shown_;
    tree_ = pending->tree;
    version_ = pending->version;
    shown_.clear();
    for (const AccessibleNode& node : tree_->nodes) {
      shown_.push_back(node.id);
      // quietly: the events below say what a listener needs to hear
      AtkObject* object = objects_[static_cast<std::size_t>(node.id)];
      replace_text(object->name, node.name);
      replace_text(object->description, node.description);
    }
    if (!window_active_) {
      // a screen reader follows only the active window
      window_active_ = true;
      atk_object_notify_state_change(window_object_, ATK_STATE_ACTIVE, TRUE);
      g_signal_emit_by_name(window_object_, "activate");
    }
    for (const AccessibleEvent& event : pending->events) send(event, was_shown);
  }

  static void replace_text(gchar*& field, const std::string& text) {
    if (field != nullptr && text == field) return;
    g_free(field);
    field = g_strdup(text.c_str());
  }

  AtkObject* object_of(NodeId id) const { return objects_[static_cast<std::size_t>(id)]; }

  void send(const AccessibleEvent& event, const std::vector<NodeId>& was_shown) {
    using Kind = AccessibleEvent::Kind;
    switch (event.kind) {
      case Kind::ChildrenChanged: {
        // the nodes that went, from the last, at their old places; then the new ones
        for (std::size_t i = was_shown.size(); i-- > 0;) {
          if (index_of(was_shown[i]) >= 0) continue;
          g_signal_emit_by_name(window_object_, "children-changed::remove", static_cast<guint>(i),
                                object_of(was_shown[i]));
        }
        for (std::size_t i = 0; i < shown_.size(); ++i) {
          if (std::find(was_shown.begin(), was_shown.end(), shown_[i]) != was_shown.end()) continue;
          g_signal_emit_by_name(window_object_, "children-changed::add", static_cast<guint>(i),
                                object_of(shown_[i]));
        }
        break;
      }
      case Kind::NameChanged:
        g_object_notify(G_OBJECT(object_of(*event.node)), "accessible-name");
        break;
      case Kind::ValueChanged:
        g_object_notify(G_OBJECT(object_of(*event.node)), "accessible-value");
        break;
      case Kind::BusyChanged: {
        const AccessibleNode* shown = node(*event.node);
        atk_object_notify_state_change(object_of(*event.node), ATK_STATE_BUSY,
                                       shown != nullptr && shown->busy);
        break;
      }
      case Kind::FocusChanged:
        if (focused_ && index_of(*focused_) >= 0) {
          atk_object_notify_state_change(object_of(*focused_), ATK_STATE_FOCUSED, FALSE);
        }
        focused_ = event.node;
        if (focused_) atk_object_notify_state_change(object_of(*focused_), ATK_STATE_FOCUSED, TRUE);
        break;
      case Kind::Announcement:
        g_signal_emit_by_name(window_object_, "announcement", event.text.c_str());
        break;
    }
  }

  std::string app_name_;
  std::string window_title_;
  RequestQueue requests_;

  // between the window thread and the adapter thread
  std::mutex mutex_;
  std::optional<Pending> pending_;
  WindowPlace pending_window_;
  bool closing_ = false;

  // the adapter thread's own
  AtkObject* window_object_ = nullptr;
  std::array<AtkObject*, screen::NODE_ID_COUNT> objects_{};
  std::shared_ptr<const AccessibleTree> tree_;
  std::uint64_t version_ = 0;
  std::vector<NodeId> shown_;
  bool window_active_ = false;
  std::optional<NodeId> focused_;
  WindowPlace window_;

  // Nobody listens after all: trees are no longer kept. Until the thread knows, the newest tree
  // waits for it (a window that never changes hands over only its first).
  std::atomic<bool> gone_{false};
  std::thread thread_;  // last: it starts once everything above exists
};

const AccessibleNode* node_of(NodeObject* object) { return object->adapter->node(object->id); }

AtkStateSet* node_states(NodeObject* object) {
  AtkStateSet* states = atk_state_set_new();
  const AccessibleNode* node = node_of(object);
  if (node == nullptr) return states;  // not shown in this frame
  for (AtkStateType state : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE,
                             ATK_STATE_SHOWING}) {
    atk_state_set_add_state(states, state);
  }
  if (node->focusable) atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
  if (node->focused) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
  if (node->busy) atk_state_set_add_state(states, ATK_STATE_BUSY);
  return states;
}

gint node_index(NodeObject* object) { return object->adapter->index_of(object->id); }

void place(const screen::Bounds& bounds, const WindowPlace& window, AtkCoordType coordinates,
           gint* x, gint* y, gint* width, gint* height) {
  const bool on_screen = coordinates == ATK_XY_SCREEN;
  *x = static_cast<gint>(bounds.x) + (on_screen ? window.x : 0);
  *y = static_cast<gint>(bounds.y) + (on_screen ? window.y : 0);
  *width = static_cast<gint>(bounds.width);
  *height = static_cast<gint>(bounds.height);
}

void node_extents(NodeObject* object, gint* x, gint* y, gint* width, gint* height,
                  AtkCoordType coordinates) {
  const AccessibleNode* node = node_of(object);
  // the window is the nodes' parent, so its points are theirs in both
  place(node != nullptr ? node->bounds : screen::Bounds{}, object->adapter->window(), coordinates,
        x, y, width, height);
}

gboolean node_press(NodeObject* object, screen::AccessibilityRequest::Kind kind) {
  return object->adapter->request(object->id, kind);
}

gint window_child_count(WindowObject* window) { return window->adapter->child_count(); }

AtkObject* window_child(WindowObject* window, gint index) {
  AtkObject* child = window->adapter->child(index);
  return child == nullptr ? nullptr : ATK_OBJECT(g_object_ref(child));
}

AtkStateSet* window_states(WindowObject* window) {
  AtkStateSet* states = atk_state_set_new();
  for (AtkStateType state : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE,
                             ATK_STATE_SHOWING}) {
    atk_state_set_add_state(states, state);
  }
  if (window->adapter->window_active()) atk_state_set_add_state(states, ATK_STATE_ACTIVE);
  return states;
}

void window_extents(WindowObject* window, gint* x, gint* y, gint* width, gint* height,
                    AtkCoordType coordinates) {
  const WindowPlace& place_of_window = window->adapter->window();
  const screen::Bounds whole{0, 0, static_cast<float>(place_of_window.width),
                             static_cast<float>(place_of_window.height)};
  // the window's own parent is the application, which has no place: screen points
  place(whole, place_of_window, coordinates == ATK_XY_WINDOW ? ATK_XY_WINDOW : ATK_XY_SCREEN, x,
        y, width, height);
}

}  // namespace

std::unique_ptr<AccessibilityAdapter> start_accessibility(GLFWwindow*, const std::string& app_name,
                                                          const std::string& window_title) {
  const BusHint hint = accessibility_bus_hint();
  if (hint == BusHint::Absent) return nullptr;
  try {
    return std::make_unique<AtkAdapter>(app_name, window_title, hint);
  } catch (const std::system_error&) {
    // its thread did not start: an optional helper, so the window goes on without it
    return nullptr;
  }
}

}  // namespace velmarion
