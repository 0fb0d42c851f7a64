/*
 * Collects the "major:minor" strings of a device and its partitions, then scans this process's
 * mount table for the first entry carrying one of them.
 */
#include "platform/mounts.h"

#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

// `where` is written only when the result is true. If the sysfs path does not resolve, only the
// device's own number is compared.
bool BlockDeviceMounted(dev_t rdev, std::string& where) {
  std::vector<std::string> devs;
  devs.push_back(std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
  // Partitions of a whole disk appear as /sys/dev/block/M:m/<name>/dev.
  std::string sys = "/sys/dev/block/" + devs[0];
  std::string line;
  char buf[256];
  if (realpath(sys.c_str(), buf)) {
    std::string base = buf;
    std::ifstream pin("/proc/partitions");
    unsigned ma = 0, mi = 0;
    unsigned long long blocks = 0;
    std::string name;
    // Drops the column header, which would fail the numeric reads below and end the loop at once.
    std::getline(pin, line);
    while (pin >> ma >> mi >> blocks >> name) {
      char pbuf[256];
      std::string p = "/sys/dev/block/" + std::to_string(ma) + ":" + std::to_string(mi);
      // The added slash keeps disk sda from claiming sdaa.
      if (realpath(p.c_str(), pbuf) && std::string(pbuf).rfind(base + "/", 0) == 0)
        devs.push_back(std::to_string(ma) + ":" + std::to_string(mi));
    }
  }
  std::ifstream mi("/proc/self/mountinfo");
  while (std::getline(mi, line)) {
    std::istringstream ls(line);
    std::string id, parent, majmin, root, point;
    ls >> id >> parent >> majmin >> root >> point;
    for (const auto& d : devs)
      if (majmin == d) {
        where = point;
        return true;
      }
  }
  return false;
}
