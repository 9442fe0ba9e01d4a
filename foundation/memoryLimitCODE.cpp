#include "foundation/memoryLimit.h"

#include <algorithm>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/outputControlDEF.h"

namespace memoryLimit {

Count count;

namespace {

constexpr const char* variableName = "TARVOLEN_MEMORY_LIMIT";

// Answers the number at the start of the first line of the file at `path`; none when the
// file cannot be read or does not start with a number (cgroup v2 writes "max" for none).
std::optional<std::size_t> numberInFile(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line) || line.empty() || line[0] < '0' || line[0] > '9') return std::nullopt;
  errno = 0;
  const unsigned long long value = std::strtoull(line.c_str(), nullptr, 10);
  if (errno != 0) return std::nullopt;
  return static_cast<std::size_t>(value);
}

// The smallest limit in `file` of the group directory `dir` and of its ancestors up to the
// hierarchy's mount point `top`.
std::optional<std::size_t> smallestUpTo(std::string dir, const std::string& top, const char* file) {
  std::optional<std::size_t> smallest;
  for (;;) {
    const std::optional<std::size_t> here = numberInFile(dir + "/" + file);
    if (here && (!smallest || *here < *smallest)) smallest = here;
    if (dir.size() <= top.size()) break;
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash < top.size()) break;
    dir.resize(slash);
  }
  return smallest;
}

// Answers the smallest memory limit of the control groups of the process, none where no
// group sets one. Reads the group paths from /proc/self/cgroup and the mount points of the
// hierarchies from /proc/self/mountinfo (a v2 hierarchy may stand at /sys/fs/cgroup or, beside
// v1 ones, at /sys/fs/cgroup/unified).
std::optional<std::size_t> controlGroupLimit() {
  std::string v2Path;
  std::string v1Path;
  bool haveV2 = false;
  bool haveV1 = false;
  {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
      // id:controllers:path
      const std::size_t first = line.find(':');
      const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      const std::string path = line.substr(second + 1);
      if (controllers.empty()) {
        v2Path = path;
        haveV2 = true;
      } else {
        std::stringstream names(controllers);
        std::string name;
        while (std::getline(names, name, ',')) {
          if (name == "memory") {
            v1Path = path;
            haveV1 = true;
          }
        }
      }
    }
  }
  std::optional<std::size_t> smallest;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // id parent major:minor root mountpoint options [optional fields] - type source superoptions
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::stringstream before(line.substr(0, dash));
    std::stringstream after(line.substr(dash + 3));
    std::string id, parent, device, root, mountPoint, type, source, superOptions;
    before >> id >> parent >> device >> root >> mountPoint;
    after >> type >> source >> superOptions;
    const std::string* groupPath = nullptr;
    const char* file = nullptr;
    if (type == "cgroup2" && haveV2) {
      groupPath = &v2Path;
      file = "memory.max";
    } else if (type == "cgroup" && haveV1 && ("," + superOptions + ",").find(",memory,") != std::string::npos) {
      groupPath = &v1Path;
      file = "memory.limit_in_bytes";
    }
    if (groupPath == nullptr) continue;
    // The group's path is relative to the root of the hierarchy; where the mount shows
    // another part of it (a namespace), the mount point is the process's group.
    std::string dir = mountPoint;
    if (root == "/") {
      if (*groupPath != "/") dir += *groupPath;
    } else if (groupPath->compare(0, root.size(), root) == 0) {
      dir += groupPath->substr(root.size());
    }
    const std::optional<std::size_t> here = smallestUpTo(dir, mountPoint, file);
    if (here && (!smallest || *here < *smallest)) smallest = here;
  }
  return smallest;
}

std::size_t percentOf(std::size_t whole, double percent) {
  return static_cast<std::size_t>(static_cast<long double>(whole) * percent / 100.0L);
}

}  // namespace

void noMemory() {
  std::new_handler handler = std::get_new_handler();
  if (handler == nullptr) throw std::bad_alloc();
  handler();
}

void setLimit(std::size_t bytes) {
  count.limit = bytes;
  count.soft = bytes;
}

void reserveForQuery(bool on) {
  count.passed.store(false, std::memory_order_relaxed);
  if (!on || count.limit == SIZE_MAX) {
    count.soft = count.limit;
    return;
  }
  constexpr std::size_t largestReserve = std::size_t{256} << 20;
  const std::size_t reserve = std::min(count.limit / 8, largestReserve);
  count.soft = count.limit - reserve;
}

const char* variable() { return variableName; }

std::size_t availableMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  std::size_t physical = SIZE_MAX;
  if (pages > 0 && pageSize > 0) physical = static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
  const std::optional<std::size_t> group = controlGroupLimit();
  if (group && *group > 0 && *group < physical) return *group;
  return physical;
}

std::optional<std::size_t> parseSize(std::string_view text, std::size_t available) {
  std::size_t at = 0;
  std::string digits;
  bool fraction = false;
  while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || (text[at] == '.' && !fraction))) {
    if (text[at] == '.') fraction = true;
    digits += text[at++];
  }
  if (digits.empty() || digits == ".") return std::nullopt;
  const double number = std::strtod(digits.c_str(), nullptr);
  const std::string_view rest = text.substr(at);
  long double bytes = 0;
  if (rest == "%") {
    if (number <= 0 || number > 100) return std::nullopt;
    return percentOf(available, number);
  }
  static constexpr std::string_view units = "KMGT";
  long double scale = 1;
  if (!rest.empty()) {
    const char unit = static_cast<char>(rest[0] & ~0x20);
    const std::size_t power = units.find(unit);
    if (power == std::string_view::npos) return std::nullopt;
    const std::string_view after = rest.substr(1);
    if (!after.empty() && after != "B" && after != "b") return std::nullopt;
    scale = std::pow(1024.0L, static_cast<long double>(power + 1));
  }
  bytes = static_cast<long double>(number) * scale;
  if (bytes < 1 || bytes >= 18446744073709551616.0L) return std::nullopt;
  return static_cast<std::size_t>(bytes);
}

void setUp() {
  const std::size_t available = availableMemory();
  const std::size_t byDefault = percentOf(available, defaultPercent);
  const char* value = std::getenv(variableName);
  if (value == nullptr || *value == '\0') {
    setLimit(byDefault);
    return;
  }
  const std::optional<std::size_t> bytes = parseSize(value, available);
  if (bytes && *bytes >= smallestLimit) {
    setLimit(*bytes);
    return;
  }
  setLimit(byDefault);
  if (bytes) {
    // A run under such a limit would end at once with only "(* Out of memory *)".
    screen() << "(* " << variableName << "=" << value << " is too small a memory limit (" << *bytes
             << (*bytes == 1 ? " byte" : " bytes") << ", less than the " << (smallestLimit >> 20) << " MiB a run needs): the limit is "
             << defaultPercent << "% of memory *)\n";
    return;
  }
  screen() << "(* " << variableName << "=" << value << " is not a memory size (such as 4G, 500M or 75%): the limit is "
           << defaultPercent << "% of memory *)\n";
}

}  // namespace memoryLimit
