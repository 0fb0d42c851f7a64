// Mount detection for block devices, from /proc and /sys.
#pragma once

#include <sys/types.h>

#include <string>

// Whether the block device `rdev`, or one of its partitions, is mounted; `where` names the
// mount point found.
bool BlockDeviceMounted(dev_t rdev, std::string& where);
