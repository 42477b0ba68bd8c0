/*
 * Mirrors the window model into GTK widgets and carries input back to it. Changes in the model
 * only request a sync; on the next main loop turn one pass walks the view trees, updates a box
 * widget per view and destroys the boxes of views it no longer met. Each box draws a background,
 * then an optional content widget, then the boxes of the subviews. Alerts bypass this tree:
 * presentation notifications open and close a separate dialog for each. Signal handlers hold weak
 * pointers to model objects, so a widget never keeps its model alive.
 */
#include "platform/uikit/gtk/GtkRenderer.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/ActivityIndicator.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/Toolbar.h"

// ---- The widget of one view: draws its background and places its children at
// their frames. ----

G_BEGIN_DECLS
#define LUMORA_TYPE_VIEW_BOX (lumora_view_box_get_type())
G_DECLARE_FINAL_TYPE(LumoraViewBox, lumora_view_box, LUMORA, VIEW_BOX, GtkWidget)
G_END_DECLS

struct _LumoraViewBox {
  // Must stay the first member: GObject treats a pointer to this struct as a pointer to its parent
  // type.
  GtkWidget parent_instance;
  double x, y, width, height;  // the frame in the parent box
  GdkRGBA background;
  gboolean hasBackground;
  // Also a child of the box, whose parenting keeps it alive; this pointer only tells it apart from
  // the subviews' boxes.
  GtkWidget* content;  // a widget filling the box below the subviews, or NULL
};

// Generates the type registration and lumora_view_box_parent_class, which dispose needs to chain
// up.
G_DEFINE_FINAL_TYPE(LumoraViewBox, lumora_view_box, GTK_TYPE_WIDGET)

static void lumora_view_box_measure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
                                    int* minimumBaseline, int* naturalBaseline) {
  // The box asks for its frame size whatever its children need, rounded up so that a fractional
  // frame isn't cut: 100.4 asks for 101. A negative size asks for 0, and -1 means that there is no
  // baseline.
  auto* self = LUMORA_VIEW_BOX(widget);
  double size = orientation == GTK_ORIENTATION_HORIZONTAL ? self->width : self->height;
  *minimum = *natural = std::max(0, static_cast<int>(std::ceil(size)));
  *minimumBaseline = *naturalBaseline = -1;
}

// Places the content over the whole box and every subview box at its own frame. The size given is
// never below the child's measured minimum, which GTK requires.
static void lumora_view_box_size_allocate(GtkWidget* widget, int width, int height, int) {
  auto* self = LUMORA_VIEW_BOX(widget);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (!gtk_widget_should_layout(child)) continue;
    double x = 0, y = 0, w = width, h = height;
    // The content is tested first, so it keeps the full area whatever its type.
    if (child != self->content && LUMORA_IS_VIEW_BOX(child)) {
      auto* box = LUMORA_VIEW_BOX(child);
      x = box->x, y = box->y, w = box->width, h = box->height;
    }
    int minW = 0, minH = 0, nat = 0, b1 = 0, b2 = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minW, &nat, &b1, &b2);
    // A subview 100.4 wide rounds to 100 here, but its box measured a minimum of 101, so it gets
    // 101.
    int cw = std::max(minW, static_cast<int>(std::lround(w)));
    // Height is measured for the width just chosen, since wrapped text grows taller when it is
    // narrower.
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, cw, &minH, &nat, &b1, &b2);
    int ch = std::max(minH, static_cast<int>(std::lround(h)));
    graphene_point_t origin;
    // The position stays fractional; only sizes are rounded to whole units.
    graphene_point_init(&origin, static_cast<float>(x), static_cast<float>(y));
    gtk_widget_allocate(child, cw, ch, -1, gsk_transform_translate(nullptr, &origin));
  }
}

// Paints in sibling order after the background. Since syncView puts the content first and the
// subviews after it in model order, the last subview ends up on top.
static void lumora_view_box_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = LUMORA_VIEW_BOX(widget);
  if (self->hasBackground) {
    graphene_rect_t r;
    graphene_rect_init(&r, 0, 0, static_cast<float>(gtk_widget_get_width(widget)),
                       static_cast<float>(gtk_widget_get_height(widget)));
    gtk_snapshot_append_color(snapshot, &self->background, &r);
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    gtk_widget_snapshot_child(widget, child, snapshot);
  }
}

// GTK expects a widget to have released its children before it is finalised. Dispose may run more
// than once; a second run finds no children and changes nothing.
static void lumora_view_box_dispose(GObject* object) {
  GtkWidget* widget = GTK_WIDGET(object);
  while (GtkWidget* child = gtk_widget_get_first_child(widget)) gtk_widget_unparent(child);
  // The content was unparented by the loop and may be gone, so the pointer must not survive it.
  LUMORA_VIEW_BOX(object)->content = nullptr;
  G_OBJECT_CLASS(lumora_view_box_parent_class)->dispose(object);
}

static void lumora_view_box_class_init(LumoraViewBoxClass* klass) {
  GTK_WIDGET_CLASS(klass)->measure = lumora_view_box_measure;
  GTK_WIDGET_CLASS(klass)->size_allocate = lumora_view_box_size_allocate;
  GTK_WIDGET_CLASS(klass)->snapshot = lumora_view_box_snapshot;
  G_OBJECT_CLASS(klass)->dispose = lumora_view_box_dispose;
}

static void lumora_view_box_init(LumoraViewBox* self) {
  self->x = self->y = self->width = self->height = 0;
  self->hasBackground = FALSE;
  self->content = nullptr;
}

namespace lumora::ui {

namespace {

GdkRGBA toRGBA(const Color& c) {
  return GdkRGBA{static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                 static_cast<float>(c.alpha)};
}

// Carries a C++ callable through the untyped data pointer of a GTK signal.
template <typename Fn>
struct Holder {
  Fn fn;
  // Has the signature of a GClosureNotify, so GLib calls it when the connection ends, which is
  // what frees the callable.
  static void destroy(gpointer data, GClosure*) { delete static_cast<Holder*>(data); }
};

// Connects a C++ callable to a signal whose handlers take only the instance; it
// lives as long as the connection.
template <typename Fn>
void connectVoid(gpointer instance, const char* signal, Fn fn) {
  using H = Holder<Fn>;
  // The unary plus turns the captureless lambda into a plain function pointer, the only thing a C
  // signal can call; the state travels in the Holder.
  g_signal_connect_data(instance, signal, G_CALLBACK(+[](gpointer, gpointer data) { static_cast<H*>(data)->fn(); }),
                        new H{std::move(fn)}, &H::destroy, GConnectFlags(0));
}

// Runs `fn` when the user asks to close `window`; the window itself stays until
// its owner destroys it.
template <typename Fn>
void onCloseRequest(GtkWidget* window, Fn fn) {
  using H = Holder<Fn>;
  g_signal_connect_data(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                          static_cast<H*>(data)->fn();
                          // TRUE stops GTK's default handling, which would destroy the window.
                          return TRUE;
                        }),
                        new H{std::move(fn)}, &H::destroy, GConnectFlags(0));
}

// Looks only at the superviews; the view's own hidden flag is left to the caller.
bool hiddenAncestor(View& view) {
  for (auto parent = view.superview(); parent; parent = parent->superview()) {
    if (parent->hidden()) return true;
  }
  return false;
}

}  // namespace

// None is a view with nothing but its background; Native is a widget supplied by the view itself;
// the rest match the entries of kKinds.
enum class ContentKind { None, Native, Label, Toolbar, Spinner, Image, Entry };

// The renderer's record of one view, kept from sync to sync so that widgets are reused and not
// rebuilt.
struct GtkRenderer::Node {
  // Weak, so a record doesn't prolong its view's life; nodeFor also uses it to notice that an
  // address now belongs to another view.
  std::weak_ptr<View> view;
  // Held by a reference of the node's own, which lets the box survive moves between parents until
  // destroyNode.
  GtkWidget* box = nullptr;
  ContentKind kind = ContentKind::None;
  std::string signature;  // what the content was last built from
  // Compared by address only and never dereferenced, as these recognisers may no longer exist.
  std::vector<const GestureRecognizer*> recognizers;  // what `gestures` were made for
  // Owned by the box once added to it; kept here so that they can be removed.
  std::vector<GtkEventController*> gestures;
  // The generation_ of the last sync that reached the view; an older number marks the node for
  // removal.
  std::uint64_t seen = 0;
};

bool GtkRenderer::initialize() {
  // gtk_init_check answers true once GTK was initialised, also after a failed
  // attempt without a display: the display decides.
  if (!gtk_is_initialized()) gtk_init_check();
  // Without a display the answer is false, and the constructor turns that into an exception.
  return gdk_display_get_default() != nullptr;
}

GtkRenderer::GtkRenderer(std::shared_ptr<Window> window) : window_(std::move(window)) {
  // Thrown before a widget is made, since the destructor doesn't run for an object whose
  // constructor throws.
  if (!initialize()) throw std::runtime_error("no display to show the window on");
  gtkWindow_ = gtk_window_new();
  // The renderer's own reference keeps the pointer valid until the destructor has destroyed the
  // window and dropped it.
  g_object_ref_sink(gtkWindow_);
  gtk_window_set_title(GTK_WINDOW(gtkWindow_), "Lumora");
  gtk_window_set_resizable(GTK_WINDOW(gtkWindow_), FALSE);
  overlay_ = gtk_overlay_new();
  gtk_window_set_child(GTK_WINDOW(gtkWindow_), overlay_);

  statusBar_ = gtk_label_new("9:41");
  // Aligned to the top and stretched sideways, the label forms a strip over the window's content.
  gtk_widget_set_valign(statusBar_, GTK_ALIGN_START);
  gtk_widget_set_halign(statusBar_, GTK_ALIGN_FILL);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), statusBar_);
  auto* tap = gtk_gesture_click_new();
  g_signal_connect(tap, "released", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer) {
                     Application::sharedApplication().tapStatusBar();
                   }),
                   nullptr);
  gtk_widget_add_controller(statusBar_, GTK_EVENT_CONTROLLER(tap));

  std::weak_ptr<bool> alive = alive_;
  // The window only goes away with the renderer.
  onCloseRequest(gtkWindow_, [this, alive] {
    if (alive.expired()) return;
    if (closeHandler_) {
      closeHandler_();
    } else {
      Application::sharedApplication().terminate();
    }
  });

  // The model reports every visible change here, often many in a row; scheduleSync folds them into
  // one pass.
  window_->setChangeListener([this](View&) { scheduleSync(); });
  statusBarObserver_ = Application::sharedApplication().addStatusBarObserver([this] { scheduleSync(); });
  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(this, kViewControllerWillPresentNotification, nullptr, [this](const Notification& n) {
    if (auto* vc = n.objectAs<std::shared_ptr<ViewController>>()) {
      // Other presented controllers put their views into the window and arrive through the normal
      // sync; only alerts need a dialog.
      if (auto alert = std::dynamic_pointer_cast<AlertController>(*vc)) showAlert(alert);
    }
  });
  center.addObserver(this, kWindowDidBecomeKeyNotification, nullptr, [this](const Notification&) { scheduleSync(); });
  center.addObserver(this, kViewControllerWillDismissNotification, nullptr, [this](const Notification& n) {
    if (auto* vc = n.objectAs<std::shared_ptr<ViewController>>()) {
      if (auto* alert = dynamic_cast<AlertController*>(vc->get())) closeAlert(*alert);
    }
  });
  // Builds the widget tree already here, before show() is called.
  sync();
}

GtkRenderer::~GtkRenderer() {
  *alive_ = false;
  // The observers and listeners below capture `this`, so they are all detached before the widgets
  // they would touch go away.
  NotificationCenter::defaultCenter().removeObserver(this);
  Application::sharedApplication().removeStatusBarObserver(statusBarObserver_);
  window_->setChangeListener(nullptr);
  for (const auto& weak : otherWindows_) {
    if (auto other = weak.lock()) other->setChangeListener(nullptr);
  }
  for (auto& [alert, dialog] : dialogs_) gtk_window_destroy(GTK_WINDOW(dialog));
  dialogs_.clear();
  // Runs while the GTK window still exists, so that native widgets are detached and handed back
  // before the window takes its remaining children down.
  for (auto& [view, node] : nodes_) destroyNode(*node);
  nodes_.clear();
  gtk_window_destroy(GTK_WINDOW(gtkWindow_));
  g_object_unref(gtkWindow_);
}

void GtkRenderer::show() {
  sync();
  gtk_window_present(GTK_WINDOW(gtkWindow_));
}

bool GtkRenderer::isReady() const {
  // Mapping alone isn't enough: until the first allocation the overlay has no size to take a
  // picture of.
  return gtk_widget_get_mapped(overlay_) && gtk_widget_get_width(overlay_) > 0 &&
         gtk_widget_get_height(overlay_) > 0;
}

void GtkRenderer::scheduleSync() {
  // A flag is enough to merge requests: ten changes in one turn lead to a single sync.
  if (syncPending_) return;
  syncPending_ = true;
  std::weak_ptr<bool> alive = alive_;
  dispatch::mainAsync([this, alive] {
    if (!alive.expired()) sync();
  });
}

// One full pass from model to widgets: the main window, the other windows, removal of stale nodes,
// then the status bar.
void GtkRenderer::sync() {
  // Cleared first, so a change made during the pass can request another one.
  syncPending_ = false;
  // Every node reached below is stamped with this number. After pass 7, a node still at 6 belongs
  // to a view that has left the trees.
  ++generation_;
  GtkWidget* rootBox = syncView(*window_, nullptr, nullptr);
  if (gtk_widget_get_parent(rootBox) != overlay_) gtk_overlay_set_child(GTK_OVERLAY(overlay_), rootBox);
  // The window is always shown at the origin, with the model window's size.
  LUMORA_VIEW_BOX(rootBox)->x = LUMORA_VIEW_BOX(rootBox)->y = 0;
  gtk_widget_set_visible(rootBox, TRUE);
  gtk_window_set_default_size(GTK_WINDOW(gtkWindow_), static_cast<int>(window_->frame().width()),
                              static_cast<int>(window_->frame().height()));
  syncOtherWindows();

  // Runs only after all windows were walked; sweeping earlier would destroy the boxes of windows
  // not yet stamped.
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->second->seen != generation_) {
      destroyNode(*it->second);
      // erase returns the next valid iterator, which is why the loop header doesn't advance.
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  syncStatusBar();
  gtk_widget_queue_resize(rootBox);
}

// Shows the application's other visible windows as overlays on the main one. A window that was
// hidden is simply not walked, so the sweep in sync removes its boxes.
void GtkRenderer::syncOtherWindows() {
  std::vector<std::shared_ptr<Window>> others;
  for (const auto& other : Application::sharedApplication().windows()) {
    if (other != window_ && !other->hidden()) others.push_back(other);
  }
  // Stable, so windows of equal level keep the order of the application's list.
  std::stable_sort(others.begin(), others.end(),
                   [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });
  std::weak_ptr<bool> alive = alive_;
  for (const auto& other : others) {
    // Remembers which windows already have a listener, so it is installed once per window and not
    // on every pass.
    bool known = std::any_of(otherWindows_.begin(), otherWindows_.end(),
                             [&](const auto& weak) { return weak.lock() == other; });
    if (!known) {
      otherWindows_.push_back(other);
      other->setChangeListener([this, alive](View&) {
        if (!alive.expired()) scheduleSync();
      });
    }
    GtkWidget* box = syncView(*other, nullptr, nullptr);
    if (gtk_widget_get_parent(box) != overlay_) {
      // Start alignment keeps the overlay from stretching the box beyond the size it asks for.
      gtk_widget_set_halign(box, GTK_ALIGN_START);
      gtk_widget_set_valign(box, GTK_ALIGN_START);
      gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), box);
    }
    // Stacked in level order, all below the status bar.
    gtk_widget_insert_before(box, overlay_, statusBar_);
    gtk_widget_set_visible(box, TRUE);
    gtk_widget_queue_resize(box);
  }
  // Windows that no longer exist are dropped; hidden ones stay listed, and their listener with
  // them.
  std::erase_if(otherWindows_, [](const auto& weak) { return weak.expired(); });
}

// Finds or creates the node of a view. The map is keyed by address, which can be reused after a
// view dies, so the stored weak pointer is checked as well.
GtkRenderer::Node& GtkRenderer::nodeFor(View& view) {
  auto& slot = nodes_[&view];
  if (slot && slot->view.lock().get() != &view) {  // a new view at the address of a dead one
    destroyNode(*slot);
    slot.reset();
  }
  if (!slot) {
    slot = std::make_unique<Node>();
    slot->view = view.weak_from_this();
    slot->box = GTK_WIDGET(g_object_new(LUMORA_TYPE_VIEW_BOX, nullptr));
    // Takes over the floating reference of the new widget, making the node its owner before it has
    // a parent.
    g_object_ref_sink(slot->box);
  }
  return *slot;
}

// Brings one view's box up to date and then recurses into its subviews. `previous` is the sibling
// the box must follow, null meaning first place; top-level calls pass no parent, and their callers
// put the box into the overlay.
GtkWidget* GtkRenderer::syncView(View& view, GtkWidget* parentBox, GtkWidget* previous) {
  Node& node = nodeFor(view);
  node.seen = generation_;
  GtkWidget* box = node.box;
  auto* self = LUMORA_VIEW_BOX(box);

  if (parentBox) {
    if (gtk_widget_get_parent(box) != parentBox) {
      g_object_ref(box);
      // GTK doesn't insert a widget that still has a different parent, so a view moved to another
      // superview is detached first.
      if (gtk_widget_get_parent(box)) gtk_widget_unparent(box);
      gtk_widget_insert_after(box, parentBox, previous);
      g_object_unref(box);
    } else if (gtk_widget_get_prev_sibling(box) != previous) {
      gtk_widget_insert_after(box, parentBox, previous);
    }
  }

  const Rect& f = view.frame();
  if (self->x != f.minX() || self->y != f.minY() || self->width != f.width() || self->height != f.height()) {
    self->x = f.minX(), self->y = f.minY(), self->width = f.width(), self->height = f.height();
    // The parent applies the position when it allocates its children, while the box itself has to
    // be measured again for its size.
    if (parentBox) gtk_widget_queue_allocate(parentBox);
    gtk_widget_queue_resize(box);
  }
  // A hidden view with a native widget (the web view before its first page has
  // loaded) keeps its widget on screen, transparent and out of reach of the pointer:
  // the page lays itself out at the web view's size from its first script on.
  const bool keepsSize = view.hidden() && view.nativeWidget() && !hiddenAncestor(view);
  gtk_widget_set_visible(box, !view.hidden() || keepsSize);
  gtk_widget_set_opacity(box, keepsSize ? 0 : view.alpha());
  // A view with alpha below 0.01 is as good as invisible and lets the pointer through, as does one
  // with interaction turned off.
  gtk_widget_set_can_target(box, !keepsSize && view.userInteractionEnabled() && view.alpha() >= 0.01);
  gtk_widget_set_overflow(box, view.clipsToBounds() ? GTK_OVERFLOW_HIDDEN : GTK_OVERFLOW_VISIBLE);

  std::optional<Color> background = view.backgroundColor();
  if (!background) {
    // A toolbar without a background colour of its own takes its bar tint or, failing that, a
    // shade chosen by its bar style.
    if (auto* toolbar = dynamic_cast<Toolbar*>(&view)) {
      background = toolbar->barTintColor().value_or(toolbar->barStyle() == BarStyle::Black
                                                        ? Color{0.1, 0.1, 0.1, 1}
                                                        : Color{0.97, 0.97, 0.97, 1});
    }
  }
  self->hasBackground = background.has_value();
  if (background) self->background = toRGBA(*background);
  gtk_widget_queue_draw(box);

  // Must come before the subviews, which are lined up behind the content widget set here.
  updateContent(view, node);
  updateGestures(view, node);

  // The first subview follows the content, or takes first place when there is none; each box then
  // becomes the neighbour of the next.
  GtkWidget* prev = self->content;
  for (const auto& child : std::vector<std::shared_ptr<View>>(view.subviews())) {
    // No node is stamped for such a view. updateGestures on the nearest drawn superview picks up
    // its recognisers instead.
    if (child->drawnBySuperview()) continue;
    prev = syncView(*child, box, prev);
  }
  return box;
}

// The views the renderer draws with a widget of its own, one entry per kind: which
// views it draws, the widget it makes for one, and how it shows the view's state in that
// widget (`signature` keeps what was last shown, where showing it again would cost).
namespace gtkcontent {
namespace {

template <typename T>
bool is(View& view) {
  return dynamic_cast<T*>(&view) != nullptr;
}

// Applies text, colour, size and alignment on every sync, without using the signature.
void showLabel(View& view, GtkWidget* content, std::string&) {
  auto& label = static_cast<Label&>(view);
  gtk_label_set_text(GTK_LABEL(content), label.text().c_str());
  PangoAttrList* attrs = pango_attr_list_new();
  Color c = label.textColor();
  // Pango takes 16-bit channels: 1.0 becomes 65535 and 0.5 becomes 32767. Clamping first prevents
  // wrap-around for values outside 0 to 1.
  auto channel = [](double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535); };
  pango_attr_list_insert(attrs, pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue)));
  pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(channel(c.alpha)));
  // Absolute sizes are in device units times PANGO_SCALE, which is 1024, so a font size of 17 is
  // passed as 17408.
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(static_cast<int>(label.fontSize() * PANGO_SCALE)));
  gtk_label_set_attributes(GTK_LABEL(content), attrs);
  // The label holds its own reference to the list, so ours can go.
  pango_attr_list_unref(attrs);
  float xalign = 0;
  if (label.textAlignment() == TextAlignment::Center) xalign = 0.5f;
  if (label.textAlignment() == TextAlignment::Right) xalign = 1;
  gtk_label_set_xalign(GTK_LABEL(content), xalign);
  gtk_label_set_yalign(GTK_LABEL(content), 0.5f);
  // With one line the text is cut with an ellipsis and not wrapped; with 0 lines it wraps, and -1
  // is passed to set no limit.
  bool oneLine = label.numberOfLines() == 1;
  gtk_label_set_wrap(GTK_LABEL(content), !oneLine);
  gtk_label_set_ellipsize(GTK_LABEL(content), oneLine ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
  gtk_label_set_lines(GTK_LABEL(content), label.numberOfLines() > 0 ? label.numberOfLines() : -1);
}

// The toolbar's buttons are made again only when its items changed.
void showToolbar(View& view, GtkWidget* content, std::string& shown) {
  auto& toolbar = static_cast<Toolbar&>(view);
  std::string signature;
  for (const auto& item : toolbar.items()) {
    // One piece per item, made of its address, title, enabled flag and width. Any difference in
    // these, or in the order of items, rebuilds the buttons.
    signature += std::to_string(reinterpret_cast<std::uintptr_t>(item.get())) + ":" + item->displayTitle() + ":" +
                 (item->enabled() ? "1" : "0") + ":" + std::to_string(item->width()) + ";";
  }
  if (signature == shown) return;
  shown = signature;
  while (GtkWidget* child = gtk_widget_get_first_child(content)) gtk_box_remove(GTK_BOX(content), child);
  for (const auto& item : toolbar.items()) {
    GtkWidget* widget;
    if (item->system() == BarButtonSystemItem::FlexibleSpace) {
      widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      // An expanding empty box takes the spare width, which pushes the neighbouring items apart.
      gtk_widget_set_hexpand(widget, TRUE);
    } else if (item->system() == BarButtonSystemItem::FixedSpace) {
      widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_set_size_request(widget, static_cast<int>(item->width()), -1);
    } else {
      widget = gtk_button_new_with_label(item->displayTitle().c_str());
      gtk_button_set_has_frame(GTK_BUTTON(widget), FALSE);
      gtk_widget_set_sensitive(widget, item->enabled());
      // Weak, so a button that outlasts its item does nothing when clicked.
      std::weak_ptr<BarButtonItem> weak = item;
      connectVoid(widget, "clicked", [weak] {
        if (auto i = weak.lock()) i->tap();
      });
    }
    gtk_box_append(GTK_BOX(content), widget);
  }
}

void showSpinner(View& view, GtkWidget* content, std::string&) {
  gtk_spinner_set_spinning(GTK_SPINNER(content), static_cast<ActivityIndicator&>(view).isAnimating());
}

// The picture is read again only when its file changed.
void showImage(View& view, GtkWidget* content, std::string& shown) {
  auto& image = static_cast<ImageView&>(view);
  if (image.imagePath() != shown) {
    shown = image.imagePath();
    // An empty path clears the picture by passing null. A new widget starts with an empty
    // signature and is already blank, so it needs no call.
    gtk_picture_set_filename(GTK_PICTURE(content), image.imagePath().empty() ? nullptr : image.imagePath().c_str());
  }
  GtkContentFit fit = GTK_CONTENT_FIT_FILL;
  if (image.contentMode() == ContentMode::ScaleAspectFit) fit = GTK_CONTENT_FIT_CONTAIN;
  if (image.contentMode() == ContentMode::ScaleAspectFill) fit = GTK_CONTENT_FIT_COVER;
  // Center shows the picture at its own size and shrinks it only when it is larger than the view.
  if (image.contentMode() == ContentMode::Center) fit = GTK_CONTENT_FIT_SCALE_DOWN;
  gtk_picture_set_content_fit(GTK_PICTURE(content), fit);
}

// What the person types goes back to the model's field.
GtkWidget* makeEntry(View& view) {
  GtkWidget* entry = gtk_entry_new();
  std::weak_ptr<View> weak = view.weak_from_this();
  // Capturing the bare entry pointer works because the handler is connected to that same entry and
  // goes with it.
  connectVoid(entry, "changed", [entry, weak] {
    if (auto field = std::dynamic_pointer_cast<TextField>(weak.lock())) {
      field->setText(gtk_editable_get_text(GTK_EDITABLE(entry)));
    }
  });
  return entry;
}

void showEntry(View& view, GtkWidget* content, std::string&) {
  auto& field = static_cast<TextField&>(view);
  // Writing only on a difference matters while someone types: the text just came from this entry,
  // and setting it again would move the cursor and emit "changed" once more.
  if (field.text() != gtk_editable_get_text(GTK_EDITABLE(content))) {
    gtk_editable_set_text(GTK_EDITABLE(content), field.text().c_str());
  }
  gtk_entry_set_placeholder_text(GTK_ENTRY(content), field.placeholder().c_str());
  gtk_entry_set_visibility(GTK_ENTRY(content), !field.secureTextEntry());
}

// One row of the table below. `draws` must have accepted a view before `make` or `show` gets it,
// because the show functions use static_cast without checking.
struct Kind {
  ContentKind kind;
  bool (*draws)(View& view);
  GtkWidget* (*make)(View& view);
  void (*show)(View& view, GtkWidget* content, std::string& signature);
};

// Tried in this order; a view that none draws has no content widget, and a view with a
// native widget of its own (a web view) shows that one instead.
const Kind kKinds[] = {
    {ContentKind::Label, is<Label>, [](View&) { return gtk_label_new(nullptr); }, showLabel},
    {ContentKind::Toolbar, is<Toolbar>, [](View&) { return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4); }, showToolbar},
    {ContentKind::Spinner, is<ActivityIndicator>, [](View&) { return gtk_spinner_new(); }, showSpinner},
    {ContentKind::Image, is<ImageView>, [](View&) { return gtk_picture_new(); }, showImage},
    {ContentKind::Entry, is<TextField>, makeEntry, showEntry},
};

}  // namespace
}  // namespace gtkcontent

// Chooses the content widget for a view, replaces it when the kind or the native widget changes,
// and lets the table entry show the current state.
void GtkRenderer::updateContent(View& view, Node& node) {
  auto* self = LUMORA_VIEW_BOX(node.box);
  GtkWidget* native = view.nativeWidget();
  const gtkcontent::Kind* drawn = nullptr;
  // A native widget takes precedence, so the table isn't searched even if the view would match one
  // of its types.
  if (!native) {
    for (const auto& candidate : gtkcontent::kKinds) {
      if (candidate.draws(view)) {
        drawn = &candidate;
        break;
      }
    }
  }
  const ContentKind kind = native ? ContentKind::Native : drawn ? drawn->kind : ContentKind::None;
  // Two native widgets share one kind, so the pointer is compared too; otherwise a view that
  // swapped its widget would keep showing the old one.
  if (kind != node.kind || (kind == ContentKind::Native && self->content != native)) {
    node.kind = kind;
    GtkWidget* widget = nullptr;
    if (native) {
      // The widget may still sit in an earlier box and has to leave it before it can be inserted
      // here.
      if (gtk_widget_get_parent(native)) gtk_widget_unparent(native);
      widget = native;
    } else if (drawn) {
      widget = drawn->make(view);
    }
    // For content made by the table the box normally holds the last reference, so this also
    // destroys the old widget.
    if (self->content) gtk_widget_unparent(self->content);
    self->content = widget;
    // A null sibling means first place, which keeps the content beneath all subviews.
    if (widget) gtk_widget_insert_after(widget, node.box, nullptr);
    // The new widget has shown nothing yet; a leftover signature could make showToolbar or
    // showImage skip filling it.
    node.signature.clear();
  }
  if (drawn) drawn->show(view, self->content, node.signature);
}

namespace {

// The recognisers of `view` and of the subviews it draws itself, in tree order.
void collectRecognizers(const View& view, std::vector<std::shared_ptr<GestureRecognizer>>& into) {
  into.insert(into.end(), view.gestureRecognizers().begin(), view.gestureRecognizers().end());
  // Descends only into parts without a box of their own; other subviews have nodes that collect
  // for themselves.
  for (const auto& child : view.subviews()) {
    if (child->drawnBySuperview()) collectRecognizers(*child, into);
  }
}

}  // namespace

// Clicks and long presses on the view's widget reach its recognisers, and those of
// the parts of it that it draws itself (the web view's content). They listen in the
// capture phase, ahead of the widget's own handling: a recognised long press claims
// the press, so the widget inside (WebKit) sees it cancelled and never turns it into
// a selection or a context menu.
void GtkRenderer::updateGestures(View& view, Node& node) {
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
  collectRecognizers(view, recognizers);
  std::vector<const GestureRecognizer*> identity;
  for (const auto& r : recognizers) identity.push_back(r.get());
  // With the same recognisers in the same order the gestures stay, so a sync in the middle of a
  // press doesn't interrupt it.
  if (identity == node.recognizers) return;
  node.recognizers = std::move(identity);
  // Removal drops the box's reference to the controller, and the Holder attached to its signal is
  // freed with it.
  for (auto* controller : node.gestures) gtk_widget_remove_controller(node.box, controller);
  node.gestures.clear();
  for (const auto& recognizer : recognizers) {
    std::weak_ptr<GestureRecognizer> weakRecognizer = recognizer;
    if (auto press = std::dynamic_pointer_cast<LongPressGestureRecognizer>(recognizer)) {
      GtkGesture* gesture = gtk_gesture_long_press_new();
      // GTK's long press takes half a second at factor 1.
      gtk_gesture_long_press_set_delay_factor(GTK_GESTURE_LONG_PRESS(gesture),
                                              std::max(0.1, press->minimumPressDuration() / 0.5));
      gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
      using H = Holder<std::weak_ptr<GestureRecognizer>>;
      g_signal_connect_data(gesture, "pressed", G_CALLBACK(+[](GtkGesture* g, double, double, gpointer data) {
                              auto r = std::dynamic_pointer_cast<LongPressGestureRecognizer>(
                                  static_cast<H*>(data)->fn.lock());
                              // The press is claimed only if the recogniser accepts it; otherwise
                              // the widget inside goes on handling it.
                              if (r && r->press(r->minimumPressDuration())) {
                                gtk_gesture_set_state(g, GTK_EVENT_SEQUENCE_CLAIMED);
                              }
                            }),
                            new H{weakRecognizer}, &H::destroy, GConnectFlags(0));
      gtk_widget_add_controller(node.box, GTK_EVENT_CONTROLLER(gesture));
      node.gestures.push_back(GTK_EVENT_CONTROLLER(gesture));
    } else if (std::dynamic_pointer_cast<TapGestureRecognizer>(recognizer)) {
      GtkGesture* gesture = gtk_gesture_click_new();
      gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
      using H = Holder<std::weak_ptr<GestureRecognizer>>;
      g_signal_connect_data(gesture, "released", G_CALLBACK(+[](GtkGesture*, int presses, double, double, gpointer data) {
                              auto r = std::dynamic_pointer_cast<TapGestureRecognizer>(static_cast<H*>(data)->fn.lock());
                              // Passes GTK's running count: a double click arrives first as 1 and
                              // then as 2.
                              if (r) r->tap(presses);
                            }),
                            new H{weakRecognizer}, &H::destroy, GConnectFlags(0));
      gtk_widget_add_controller(node.box, GTK_EVENT_CONTROLLER(gesture));
      node.gestures.push_back(GTK_EVENT_CONTROLLER(gesture));
    }
  }
}

// Detaches a box from whatever holds it and drops the node's reference. Clearing `box` makes a
// second call harmless, and the order in which parents and children are destroyed doesn't matter,
// as each node owns its own box.
void GtkRenderer::destroyNode(Node& node) {
  if (!node.box) return;
  auto* self = LUMORA_VIEW_BOX(node.box);
  // A native widget belongs to its view; hand it back unharmed.
  if (node.kind == ContentKind::Native && self->content) {
    gtk_widget_unparent(self->content);
    self->content = nullptr;
  }
  if (GtkWidget* parent = gtk_widget_get_parent(node.box)) {
    // An overlay keeps track of its main child and its overlays, so each has to be removed through
    // the overlay's own call; only a box inside another box is simply unparented.
    if (GTK_IS_OVERLAY(parent) && gtk_overlay_get_child(GTK_OVERLAY(parent)) == node.box) {
      gtk_overlay_set_child(GTK_OVERLAY(parent), nullptr);
    } else if (GTK_IS_OVERLAY(parent)) {
      gtk_overlay_remove_overlay(GTK_OVERLAY(parent), node.box);
    } else {
      gtk_widget_unparent(node.box);
    }
  }
  g_object_unref(node.box);
  node.box = nullptr;
}

// Shows the status bar in the style the application currently reports; while it is hidden, the
// rest is left untouched.
void GtkRenderer::syncStatusBar() {
  Application& app = Application::sharedApplication();
  bool hidden = app.isStatusBarHidden();
  gtk_widget_set_visible(statusBar_, !hidden);
  if (hidden) return;
  gtk_widget_set_size_request(statusBar_, -1, static_cast<int>(app.statusBarFrame().height()));
  PangoAttrList* attrs = pango_attr_list_new();
  // The same value for all three channels: 65535 gives white text for LightContent, 0 gives black
  // for the other styles.
  guint16 level = app.statusBarStyle() == StatusBarStyle::LightContent ? 65535 : 0;
  pango_attr_list_insert(attrs, pango_attr_foreground_new(level, level, level));
  pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(12 * PANGO_SCALE));
  gtk_label_set_attributes(GTK_LABEL(statusBar_), attrs);
  pango_attr_list_unref(attrs);
}

// ---- Alerts ----

void GtkRenderer::showAlert(const std::shared_ptr<AlertController>& alert) {
  // One dialog per alert: a repeated notification for an alert already shown is ignored.
  if (dialogs_.count(alert.get())) return;
  GtkWidget* dialog = gtk_window_new();
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(gtkWindow_));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_title(GTK_WINDOW(dialog), alert->alertTitle().value_or("").c_str());
  // Fixes the starting width and leaves the height, -1, to the content.
  gtk_window_set_default_size(GTK_WINDOW(dialog), 270, -1);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_margin_top(column, 16);
  gtk_widget_set_margin_bottom(column, 12);
  gtk_widget_set_margin_start(column, 16);
  gtk_widget_set_margin_end(column, 16);
  if (alert->alertTitle()) {
    GtkWidget* title = gtk_label_new(nullptr);
    // Escaping keeps characters such as < or & in a title from being read as markup.
    char* markup = g_markup_printf_escaped("<b>%s</b>", alert->alertTitle()->c_str());
    gtk_label_set_markup(GTK_LABEL(title), markup);
    g_free(markup);
    gtk_label_set_wrap(GTK_LABEL(title), TRUE);
    gtk_box_append(GTK_BOX(column), title);
  }
  if (alert->message()) {
    GtkWidget* message = gtk_label_new(alert->message()->c_str());
    gtk_label_set_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(message), 40);
    gtk_box_append(GTK_BOX(column), message);
  }
  for (const auto& field : alert->textFields()) {
    GtkWidget* entry = gtk_entry_new();
    // The field's text is copied once here; afterwards text flows from the entry to the field
    // through the handler below.
    gtk_editable_set_text(GTK_EDITABLE(entry), field->text().c_str());
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), field->placeholder().c_str());
    gtk_entry_set_visibility(GTK_ENTRY(entry), !field->secureTextEntry());
    std::weak_ptr<TextField> weak = field;
    connectVoid(entry, "changed", [entry, weak] {
      if (auto f = weak.lock()) f->setText(gtk_editable_get_text(GTK_EDITABLE(entry)));
    });
    gtk_box_append(GTK_BOX(column), entry);
  }
  const auto& actions = alert->actions();
  // Up to two buttons sit side by side; three or more are stacked.
  GtkWidget* buttons =
      gtk_box_new(actions.size() <= 2 ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL, 6);
  gtk_box_set_homogeneous(GTK_BOX(buttons), TRUE);
  gtk_widget_set_margin_top(buttons, 8);
  std::weak_ptr<AlertController> weakAlert = alert;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    GtkWidget* button = gtk_button_new_with_label(actions[i]->title().c_str());
    gtk_widget_set_sensitive(button, actions[i]->enabled());
    if (actions[i]->style() == AlertActionStyle::Destructive) gtk_widget_add_css_class(button, "destructive-action");
    // The button remembers its position in the alert's action list and not the action itself, and
    // tapAction looks it up.
    connectVoid(button, "clicked", [weakAlert, i] {
      if (auto a = weakAlert.lock()) a->tapAction(i);
    });
    gtk_box_append(GTK_BOX(buttons), button);
  }
  gtk_box_append(GTK_BOX(column), buttons);
  gtk_window_set_child(GTK_WINDOW(dialog), column);

  // Closing the dialog answers with the cancel action; without one it stays.
  onCloseRequest(dialog, [weakAlert] {
    auto a = weakAlert.lock();
    // The alert is already gone, so there is nobody to answer.
    if (!a) return;
    for (std::size_t i = 0; i < a->actions().size(); ++i) {
      if (a->actions()[i]->style() == AlertActionStyle::Cancel) {
        a->tapAction(i);
        return;
      }
    }
  });
  // Recorded by address, so that closeAlert and dialogFor can find the dialog from the alert
  // alone.
  dialogs_[alert.get()] = dialog;
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkRenderer::closeAlert(const AlertController& alert) {
  auto it = dialogs_.find(&alert);
  // Dismissing an alert that has no dialog, for instance one presented before this renderer
  // existed, is simply ignored.
  if (it == dialogs_.end()) return;
  gtk_window_destroy(GTK_WINDOW(it->second));
  dialogs_.erase(it);
}

GtkWidget* GtkRenderer::dialogFor(const AlertController& alert) const {
  auto it = dialogs_.find(&alert);
  return it == dialogs_.end() ? nullptr : it->second;
}

// ---- Screenshots ----

bool GtkRenderer::screenshot(const std::string& path, std::string* error) {
  // Reports the reason only when the caller passed a place for it, and gives the false that every
  // failing path returns.
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  // Applies changes still waiting, so the picture shows the present model. The queued block then
  // merely syncs once more.
  if (syncPending_) sync();
  if (!isReady()) return fail("the window is not on screen yet");
  int width = gtk_widget_get_width(overlay_), height = gtk_widget_get_height(overlay_);
  // In pixels of the simulated screen: its scale, as the phone's own screenshots.
  const double scale = Device::current().desktopWebView() ? 1.0 : std::max(1.0, Screen::mainScreen().scale());
  GdkPaintable* paintable = gtk_widget_paintable_new(overlay_);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  // Scaling the drawing commands, not a finished image, keeps text and lines sharp at the higher
  // resolution.
  gtk_snapshot_scale(snapshot, static_cast<float>(scale), static_cast<float>(scale));
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  g_object_unref(paintable);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  // The node is null when nothing was drawn, and the snapshot was already consumed by the call
  // above.
  if (!node) return fail("the window drew nothing");
  GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(overlay_));
  graphene_rect_t viewport;
  // The viewport is in scaled pixels rounded to whole ones: a window 375 wide at scale 2 gives an
  // image 750 wide.
  graphene_rect_init(&viewport, 0, 0, static_cast<float>(std::lround(width * scale)),
                     static_cast<float>(std::lround(height * scale)));
  GdkTexture* texture = renderer ? gsk_renderer_render_texture(renderer, node, &viewport) : nullptr;
  // Released before the result is checked, so that the failing path doesn't leak it.
  gsk_render_node_unref(node);
  if (!texture) return fail("the window could not be rendered");
  bool saved = gdk_texture_save_to_png(texture, path.c_str());
  g_object_unref(texture);
  return saved ? true : fail("the PNG file could not be written");
}

}  // namespace lumora::ui
