// Gesture recognisers: attached to a view, they call their actions when the
// renderer (or a test) reports the gesture.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace lumora::ui {

class View;

enum class GestureRecognizerState { Possible, Began, Changed, Ended, Cancelled, Failed };

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  using Action = std::function<void(GestureRecognizer&)>;

  explicit GestureRecognizer(Action action = {});
  virtual ~GestureRecognizer() = default;
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  void addTarget(Action action) { actions_.push_back(std::move(action)); }
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  GestureRecognizerState state() const { return state_; }
  // The view it is attached to, or nothing.
  std::shared_ptr<View> view() const;

 protected:
  // Moves to `state` and, when the recogniser is enabled and on a view that takes
  // input, calls every action. Returns whether the actions ran.
  bool transition(GestureRecognizerState state);

 private:
  friend class View;
  void attach(View* view);
  std::vector<Action> actions_;
  bool enabled_ = true;
  GestureRecognizerState state_ = GestureRecognizerState::Possible;
  View* view_ = nullptr;  // the view owns its recognisers and detaches them when it goes
};

class TapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  int numberOfTapsRequired() const { return numberOfTapsRequired_; }
  void setNumberOfTapsRequired(int taps) { numberOfTapsRequired_ = taps; }
  // Reports `taps` taps; the gesture is recognised when they are enough.
  bool tap(int taps = 1);

 private:
  int numberOfTapsRequired_ = 1;
};

class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  double minimumPressDuration() const { return minimumPressDuration_; }
  void setMinimumPressDuration(double seconds) { minimumPressDuration_ = seconds; }
  double allowableMovement() const { return allowableMovement_; }
  void setAllowableMovement(double points) { allowableMovement_ = points; }
  // Reports a press held for `seconds` while the finger moved `movement` points:
  // long enough and still enough, the actions see Began and then Ended.
  bool press(double seconds, double movement = 0);

 private:
  double minimumPressDuration_ = 0.5;
  double allowableMovement_ = 10;
};

}  // namespace lumora::ui
