// The two limits that the real cutils/properties.h takes from bionic's <sys/system_properties.h>,
// which glibc lacks: the longest property name and value, each with its terminating NUL.
#pragma once

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92
