// The runtime headers online/ uses, in one place: its files include Core/
// headers through this header only, apart from the interpreter's lua.h and
// lauxlib.h (the source_seam test checks it). One per room, so that a change
// to a runtime header recompiles only the rooms that use it.
#pragma once
#include "foundation/allocator.h"
#include "system/device_identity.h"
#include "system/settings.h"
#include "system/system.h"
#include "system/system_api_services.h"
#include "system/web/network.h"
#include "system/web/network_host.h"
#include "system/web/sysweb.h"
