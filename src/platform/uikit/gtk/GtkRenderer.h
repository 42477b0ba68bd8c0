// Shows a window of the model in a GTK window: every view becomes a widget at its
// frame, with its background colour, hidden flag and alpha; labels, toolbars,
// indicators and images get GTK widgets of their kind; views with a native widget
// (the web view) show it. Alerts presented anywhere open as modal dialogs. The
// application's other visible windows (the in-app browser's) are drawn over the
// window, by level. The widgets follow the model at the next turn of the main
// loop after a change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/uikit/Window.h"

typedef struct _GtkWidget GtkWidget;

namespace lumora::ui {

class AlertController;

class GtkRenderer {
 public:
  // Opens the display; false when there is none. The constructor needs it.
  static bool initialize();

  // A GTK window of the model window's size (not shown yet). Throws
  // std::runtime_error without a display.
  explicit GtkRenderer(std::shared_ptr<Window> window);
  ~GtkRenderer();
  GtkRenderer(const GtkRenderer&) = delete;
  GtkRenderer& operator=(const GtkRenderer&) = delete;

  void show();
  GtkWidget* gtkWindow() const { return gtkWindow_; }
  std::shared_ptr<Window> window() const { return window_; }

  // Closing the GTK window calls this; by default the application terminates.
  void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

  // Brings the widgets up to date with the model at once.
  void sync();
  // Whether the window is on screen with its size, so that a screenshot can be taken.
  bool isReady() const;
  // Renders the window's content (views and status bar) into a PNG file.
  bool screenshot(const std::string& path, std::string* error = nullptr);

  // The dialog showing `alert`, or nullptr.
  GtkWidget* dialogFor(const AlertController& alert) const;

 private:
  struct Node;
  void scheduleSync();
  GtkWidget* syncView(View& view, GtkWidget* parentBox, GtkWidget* previous);
  Node& nodeFor(View& view);
  void updateContent(View& view, Node& node);
  void updateGestures(View& view, Node& node);
  void destroyNode(Node& node);
  void syncStatusBar();
  void syncOtherWindows();
  void showAlert(const std::shared_ptr<AlertController>& alert);
  void closeAlert(const AlertController& alert);

  std::shared_ptr<Window> window_;
  GtkWidget* gtkWindow_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* statusBar_ = nullptr;
  std::unordered_map<const View*, std::unique_ptr<Node>> nodes_;
  std::map<const AlertController*, GtkWidget*> dialogs_;
  std::uint64_t generation_ = 0;
  std::uint64_t statusBarObserver_ = 0;
  // The other windows drawn over the window, which this renderer listens to.
  std::vector<std::weak_ptr<Window>> otherWindows_;
  bool syncPending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::function<void()> closeHandler_;
};

}  // namespace lumora::ui
