/*
 * Registers the plugin with an empty body, adding no action names.
 */
#include "plugins/telephony/LMROverlayView.h"

LMR_REGISTER_PLUGIN(LMROverlayView) {}
