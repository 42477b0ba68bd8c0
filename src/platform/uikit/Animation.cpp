/*
 * Runs a block of changes, notes the old value of each animatable property it touches, then moves
 * those properties from old to new in timed steps. animate pushes a Recording on a stack,
 * recordChange fills the topmost one, and the tracks that really changed go to a Run. The Run
 * ticks on the main loop until a separate timer finishes it. A generation number in each track
 * tells whether a later change has taken the property over.
 */
#include "platform/uikit/Animation.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/foundation/Dispatch.h"

namespace lumora::ui {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameInterval = 1.0 / 60;

std::size_t& running() {
  static std::size_t count = 0;
  return count;
}

double mix(double a, double b, double t) { return a + (b - a) * t; }

AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to, double t) {
  if (auto* a = std::get_if<double>(&from)) return mix(*a, std::get<double>(to), t);
  if (auto* a = std::get_if<Rect>(&from)) {
    const Rect& b = std::get<Rect>(to);
    return Rect(mix(a->minX(), b.minX(), t), mix(a->minY(), b.minY(), t), mix(a->width(), b.width(), t),
                mix(a->height(), b.height(), t));
  }
  // At least one of the two colours is present, because animate drops tracks whose ends are equal.
  // From none to opaque red, t = 0.5 gives red with alpha 0.5.
  auto ca = std::get<std::optional<Color>>(from);
  auto cb = std::get<std::optional<Color>>(to);
  // A missing colour fades as the other colour made transparent.
  Color x = ca ? *ca : Color{cb->red, cb->green, cb->blue, 0};
  Color y = cb ? *cb : Color{x.red, x.green, x.blue, 0};
  return std::optional<Color>(
      Color{mix(x.red, y.red, t), mix(x.green, y.green, t), mix(x.blue, y.blue, t), mix(x.alpha, y.alpha, t)});
}

}  // namespace

struct Animation::Track {
  std::weak_ptr<View> view;
  // Used only to compare addresses in recordChange; access to the view goes through the weak
  // pointer.
  View* identity;
  AnimatableProperty property;
  AnimatableValue from, to;
  std::uint64_t generation = 0;
};

struct Animation::Recording {
  std::vector<Track> tracks;
};

std::vector<Animation::Recording*>& Animation::recordings() {
  static std::vector<Recording*> stack;
  return stack;
}

struct Animation::Run : std::enable_shared_from_this<Run> {
  std::vector<Track> tracks;
  Clock::time_point start;
  double delay = 0, duration = 0;
  std::function<void(bool)> completion;
  bool done = false;

  // A track still owns its property while no later change has come.
  static bool owns(const Track& track, std::shared_ptr<View>& view) {
    view = track.view.lock();
    return view && generationOf(*view, track.property) == track.generation;
  }

  void tick() {
    if (done) return;
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count() - delay;
    if (elapsed > 0 && duration > 0) {
      double t = std::clamp(elapsed / duration, 0.0, 1.0);
      // Slow at both ends: 0.25 becomes 0.0625 * 2.5 = 0.15625, while 0, 0.5 and 1 stay as they
      // are.
      t = t * t * (3 - 2 * t);  // ease in and out
      for (const auto& track : tracks) {
        std::shared_ptr<View> view;
        if (owns(track, view)) apply(*view, track.property, interpolate(track.from, track.to, t));
      }
    }
    // The pending timer keeps the run alive. Once finish has set done, the next tick returns
    // without a new timer and lets go of it.
    auto self = shared_from_this();
    dispatch::mainAfter(kFrameInterval, [self] { self->tick(); });
  }

  void finish() {
    done = true;
    bool finished = true;
    for (const auto& track : tracks) {
      std::shared_ptr<View> view;
      if (owns(track, view)) {
        apply(*view, track.property, track.to);
      } else {
        // Reached when the view is gone or the property was changed later; that later value is
        // left alone.
        finished = false;
      }
    }
    --running();
    if (completion) completion(finished);
  }
};

void Animation::recordChange(View& view, AnimatableProperty property) {
  auto& stack = recordings();
  if (stack.empty()) return;
  auto& tracks = stack.back()->tracks;
  for (const auto& t : tracks) {
    // The first record holds the true start: alpha going from 1 to 0.5 and then to 0 in one block
    // still animates from 1.
    if (t.identity == &view && t.property == property) return;
  }
  tracks.push_back(Track{view.weak_from_this(), &view, property, valueOf(view, property), {}, 0});
}

void Animation::animate(double duration, double delay, const std::function<void()>& changes,
                        std::function<void(bool)> completion) {
  duration = std::max(0.0, duration);
  delay = std::max(0.0, delay);
  if (duration == 0 && delay == 0) {
    if (changes) changes();
    if (completion) dispatch::mainAsync([completion = std::move(completion)] { completion(true); });
    return;
  }
  Recording recording;
  recordings().push_back(&recording);
  try {
    if (changes) changes();
  } catch (...) {
    // The recording is a local variable, so its pointer must leave the stack on a throw too, or
    // later changes would write to a dead object.
    recordings().pop_back();
    throw;
  }
  recordings().pop_back();

  auto run = std::make_shared<Run>();
  for (auto& track : recording.tracks) {
    auto view = track.view.lock();
    if (!view) continue;
    track.to = valueOf(*view, track.property);
    if (track.to == track.from) continue;
    apply(*view, track.property, track.from);
    // Read after the block has run and the old value is back, so the block's own changes do not
    // count as later ones.
    track.generation = generationOf(*view, track.property);
    run->tracks.push_back(std::move(track));
  }
  run->start = Clock::now();
  run->delay = delay;
  run->duration = duration;
  run->completion = std::move(completion);
  ++running();
  run->tick();
  dispatch::mainAfter(delay + duration, [run] { run->finish(); });
}

std::size_t Animation::runningCount() { return running(); }

}  // namespace lumora::ui
