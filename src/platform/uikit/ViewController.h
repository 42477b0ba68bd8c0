// View controllers: a lazily loaded view with its life cycle, child controllers,
// modal presentation and the questions the system asks a screen (orientations,
// status bar).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/Screen.h"
#include "platform/uikit/View.h"

namespace lumora::ui {

class ViewController;
class Window;

// Posted with the presented controller (a std::shared_ptr<ViewController>) as
// object when a presentation starts and when its dismissal starts; the renderer
// shows alerts from these.
inline constexpr const char* kViewControllerWillPresentNotification = "LumoraViewControllerWillPresent";
inline constexpr const char* kViewControllerWillDismissNotification = "LumoraViewControllerWillDismiss";

enum class ModalPresentationStyle {
  Automatic,  // a sheet over the presenter, which stays visible
  FullScreen,
  PageSheet,
  FormSheet,
  CurrentContext,
  OverFullScreen,
  OverCurrentContext,
};

// How a presented controller comes on screen (kept; the renderer shows every
// presentation at once).
enum class ModalTransitionStyle { CoverVertical, FlipHorizontal, CrossDissolve, PartialCurl };

enum class StatusBarStyle { Default = 0, LightContent = 1, DarkContent = 3 };

// Told when the user swipes a sheet away.
class AdaptivePresentationControllerDelegate {
 public:
  virtual ~AdaptivePresentationControllerDelegate() = default;
  virtual void presentationControllerWillDismiss(ViewController& presented) {}
  virtual void presentationControllerDidDismiss(ViewController& presented) {}
};

// Handed to viewWillTransitionToSize: work to run with the size change and after it.
class TransitionCoordinator {
 public:
  explicit TransitionCoordinator(double duration) : duration_(duration) {}
  double transitionDuration() const { return duration_; }
  void animateAlongsideTransition(std::function<void()> animation, std::function<void()> completion = {});

 private:
  friend class Window;
  double duration_;
  std::vector<std::function<void()>> animations_, completions_;
};

class ViewController : public ViewLayoutDelegate, public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The view, loaded on first use (loadView, then viewDidLoad).
  std::shared_ptr<View> view();
  std::shared_ptr<View> viewIfLoaded() const { return view_; }
  bool isViewLoaded() const { return view_ != nullptr; }
  void loadViewIfNeeded() { view(); }
  // Sets the view (viewDidLoad does not run for a view set this way).
  void setView(std::shared_ptr<View> view);
  // The window the view is in, or nothing.
  std::shared_ptr<Window> window() const;

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  // Life cycle. The base versions do nothing; the controller forwards the
  // appearance calls to its children itself.
  virtual void loadView();  // a plain view of the screen's bounds, flexible size
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}
  void viewWillLayoutSubviews() override {}
  void viewDidLayoutSubviews() override {}
  // The window is about to take `size`; the base version passes the call on to
  // the children and the presented controller.
  virtual void viewWillTransitionToSize(Size size, TransitionCoordinator& coordinator);
  virtual void didReceiveMemoryWarning() {}
  // Whether the view is on screen (between did-appear and will-disappear).
  bool isViewVisible() const { return appearance_ == Appearance::Appeared; }

  // Child controllers.
  void addChildViewController(const std::shared_ptr<ViewController>& child);
  void removeFromParentViewController();
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
  std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
  virtual void willMoveToParentViewController(ViewController* parent) {}
  virtual void didMoveToParentViewController(ViewController* parent) {}

  // Modal presentation. A controller presents one controller at a time; its view
  // goes on top of the window. Animated transitions end at the next turn of the
  // main loop, where the did-appear calls and `completion` run.
  virtual void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                     std::function<void()> completion = {});
  // Dismisses what this controller presents or, when it presents nothing, this
  // controller from its presenter. `completion` runs in every case.
  virtual void dismissViewController(bool animated, std::function<void()> completion = {});
  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
  ModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle style) { modalPresentationStyle_ = style; }
  ModalTransitionStyle modalTransitionStyle() const { return modalTransitionStyle_; }
  void setModalTransitionStyle(ModalTransitionStyle style) { modalTransitionStyle_ = style; }
  void setPresentationControllerDelegate(std::weak_ptr<AdaptivePresentationControllerDelegate> delegate) {
    presentationDelegate_ = std::move(delegate);
  }
  // The user swipes this presented sheet down: the presentation delegate hears
  // will-dismiss, the sheet is dismissed, then the delegate hears did-dismiss.
  // Full-screen presentations cannot be swiped away (returns false).
  bool swipeToDismiss();

  // Orientation questions.
  virtual unsigned supportedInterfaceOrientations() const { return InterfaceOrientationMaskAllButUpsideDown; }
  virtual bool shouldAutorotate() const { return true; }

  // Status bar questions, asked when the appearance is updated.
  virtual bool prefersStatusBarHidden() const { return false; }
  virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
  void setNeedsStatusBarAppearanceUpdate();

  // The controller whose status bar wishes count: the last one presented over
  // this one, unless that presentation is a sheet or an alert.
  std::shared_ptr<ViewController> statusBarController();

 protected:
  // Whether a presentation puts this controller's view into the window. Alerts
  // show their own way.
  virtual bool presentsViewInWindow() const { return true; }

 private:
  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
  void beginAppearance(bool appearing, bool animated);
  void endAppearance();
  bool coversPresenter() const;
  void forEachVisibleChild(const std::function<void(ViewController&)>& fn);

  std::shared_ptr<View> view_;
  bool loadingView_ = false;
  std::string title_;
  Appearance appearance_ = Appearance::Disappeared;
  bool appearanceAnimated_ = false;
  std::vector<std::shared_ptr<ViewController>> children_;
  std::weak_ptr<ViewController> parent_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  ModalPresentationStyle modalPresentationStyle_ = ModalPresentationStyle::Automatic;
  ModalTransitionStyle modalTransitionStyle_ = ModalTransitionStyle::CoverVertical;
  std::weak_ptr<AdaptivePresentationControllerDelegate> presentationDelegate_;

  friend class Window;
  friend class Application;
  friend class NavigationController;
};

}  // namespace lumora::ui
