// The one WebKit process pool that every web view of the built-in engine (and the
// in-app browser) uses, so that they all share one web content process (and its
// cookies and caches).
#pragma once

#include "platform/webkit/ProcessPoolFactory.h"

struct LMRWebViewProcessPoolKind;
using LMRWebViewProcessPoolFactory = lumora::webkit::ProcessPoolFactory<LMRWebViewProcessPoolKind>;
