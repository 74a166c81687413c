// Everything the platform layer offers, in one include.
#pragma once

#include "platform/Dialogs.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Launcher.h"
#include "platform/Listing.h"
#include "platform/Paths.h"
#include "platform/Progress.h"
#include "platform/Shell.h"
#include "platform/Signals.h"
#include "platform/Threads.h"
#include "platform/Time.h"
#include "platform/Types.h"
#include "platform/Volumes.h"
