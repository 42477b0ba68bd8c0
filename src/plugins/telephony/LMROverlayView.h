// A plugin that only exists: it has no actions and no state.
#pragma once

#include "bridge/LMRPlugin.h"

class LMROverlayView : public LMRPlugin {};
