// The plug-in SDK: a feature or meter library includes only this header.
#pragma once

#include <lm/AppState.h>
#include <lm/AsyncTriggerPayload.h>
#include <lm/DynamicLoader.h>
#include <lm/Export.h>
#include <lm/FeaturePayload.h>
#include <lm/FeatureState.h>
#include <lm/HostApi.h>
#include <lm/LMDBDataRow.h>
#include <lm/LMDBDataRowKey.h>
#include <lm/LMDBDataTable.h>
#include <lm/LMDatabase.h>
#include <lm/Log.h>
#include <lm/MetaMeter.h>
#include <lm/Meter.h>
#include <lm/MeterFwk.h>
#include <lm/MeterMgr.h>
#include <lm/ThreadHelper.h>
