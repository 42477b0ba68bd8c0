/*
 * Keeps status bar wishes in one process-wide map keyed by controller address, with a weak owner
 * in each entry to prove that the address still belongs to the same object. The setters go through
 * wishesFor, which installs the adjuster and creates or renews the entry. The getters and the
 * adjuster go through wishesOf, which only reads.
 */
#include "plugins/statusbar/LMRViewControllerStatusBar.h"

#include <map>
#include <memory>

#include "bridge/LMRViewController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ViewController.h"

namespace {

struct Wishes {
  std::weak_ptr<const lumora::ui::ViewController> owner;
  std::optional<bool> hide;
  std::optional<int> style;
};

// Controller -> its wishes. Entries of controllers that are gone are dropped on
// the next store.
std::map<const lumora::ui::ViewController*, Wishes>& attached() {
  static std::map<const lumora::ui::ViewController*, Wishes> values;
  return values;
}

const Wishes* wishesOf(const lumora::ui::ViewController& controller) {
  auto& values = attached();
  auto it = values.find(&controller);
  if (it == values.end()) return nullptr;
  auto owner = it->second.owner.lock();
  if (owner.get() != &controller) return nullptr;  // a new controller at a dead one's address
  return &it->second;
}

void installAdjuster() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  lumora::ui::Application::sharedApplication().setStatusBarAppearanceAdjuster(
      [](const lumora::ui::ViewController& controller, bool& hidden, lumora::ui::StatusBarStyle& style) {
        const Wishes* wishes = wishesOf(controller);
        // Without an entry, a controller of another class keeps the values passed in, while an
        // LMRViewController gets visible and style 0.
        if (!wishes && !dynamic_cast<const LMRViewController*>(&controller)) return;
        hidden = wishes && wishes->hide ? *wishes->hide : false;
        style = static_cast<lumora::ui::StatusBarStyle>(wishes && wishes->style ? *wishes->style : 0);
      });
}

Wishes& wishesFor(lumora::ui::ViewController& controller) {
  installAdjuster();
  auto& values = attached();
  for (auto it = values.begin(); it != values.end();) {
    // erase returns the following iterator, so the loop never advances one that was just
    // invalidated.
    it = it->second.owner.expired() ? values.erase(it) : std::next(it);
  }
  Wishes& wishes = values[&controller];
  // A new entry has an empty owner and fails this test too, so it is filled here. A live owner
  // keeps its entry, so storing a style leaves an earlier hide wish intact. The controller must be
  // held by a shared_ptr, or weak_from_this gives an empty owner and wishesOf finds nothing.
  if (wishes.owner.lock().get() != &controller) wishes = Wishes{controller.weak_from_this(), {}, {}};
  return wishes;
}

}  // namespace

std::optional<bool> sb_hideStatusBar(const lumora::ui::ViewController& controller) {
  const Wishes* wishes = wishesOf(controller);
  return wishes ? wishes->hide : std::nullopt;
}

void setSb_hideStatusBar(lumora::ui::ViewController& controller, bool hidden) {
  wishesFor(controller).hide = hidden;
}

std::optional<int> sb_statusBarStyle(const lumora::ui::ViewController& controller) {
  const Wishes* wishes = wishesOf(controller);
  return wishes ? wishes->style : std::nullopt;
}

void setSb_statusBarStyle(lumora::ui::ViewController& controller, int style) {
  wishesFor(controller).style = style;
}
