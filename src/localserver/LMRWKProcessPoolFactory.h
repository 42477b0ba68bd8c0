// The one WebKit process pool that every web view of the local-server engine shares.
#pragma once

#include "platform/webkit/ProcessPoolFactory.h"

struct LMRWKProcessPoolKind;
using LMRWKProcessPoolFactory = lumora::webkit::ProcessPoolFactory<LMRWKProcessPoolKind>;
