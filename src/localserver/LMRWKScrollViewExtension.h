// The scroll view rule of the local-server engine: scroll views that WebKit makes
// never get automatic content insets (the web application lays itself out around
// the safe area), while scroll views made by the application keep the default.
// Installed on the platform's scroll view creation hook when the program loads,
// once; lmr_installScrollViewExtension installs it again (after a reset).
#pragma once

// The name the rule is installed under.
inline constexpr const char* kLMRWKScrollViewExtensionName = "xxx_init";

void lmr_installScrollViewExtension();
