/*
 * Reads an ordered list of folders from a Markdown block and checks a source tree's quoted
 * includes against it. ReadFloors returns a vector whose index is the floor number, 0 at the
 * bottom, and FloorBreaches inverts it into a map from folder to number. It then collects the
 * source files, finds each one's folder with folderOf, and compares that floor with the floor of
 * each header quotedInclude finds. An empty list, which is how ReadFloors reports failure, would
 * make every source folder count as unplaced, so test for it first.
 */
#include "tests/floors/floors.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

Floors ReadFloors(const fs::path& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "can't read " + path.string();
    return {};
  }
  Floors floors;
  // Shared by all lines of the block, so a folder repeated within one line is refused too.
  std::set<std::string> seen;
  bool inBlock = false, found = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!inBlock) {
      if (line == "```floors") inBlock = found = true;
      continue;
    }
    // Only the first block is read; without a closing fence it runs to the end of the file.
    if (line.rfind("```", 0) == 0) break;
    std::istringstream words(line);
    std::vector<std::string> floor;
    for (std::string w; words >> w;) {
      if (!seen.insert(w).second) {
        error = path.string() + ": " + w + " is on two floors";
        return {};
      }
      floor.push_back(w);
    }
    // Blank lines add no floor, so they don't shift the numbers of those above.
    if (!floor.empty()) floors.push_back(floor);
  }
  if (!found || floors.empty()) {
    error = path.string() + ": no ```floors block";
    return {};
  }
  return floors;
}

namespace {

bool isSource(const fs::path& p) {
  static const std::set<std::string> kExtensions = {".h", ".hpp", ".c", ".cc", ".cpp"};
  return kExtensions.count(p.extension().string()) != 0;
}

bool skipped(const fs::directory_entry& dir) {
  const std::string name = dir.path().filename().string();
  return name.starts_with(".") || name.starts_with("build") || name == "node_modules" ||
         fs::exists(dir.path() / "CMakeCache.txt");
}

// The header a line includes in quotes ("x/y.h"), or nothing.
std::optional<std::string> quotedInclude(const std::string& line) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return std::nullopt;
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
  at = line.find_first_not_of(" \t", at + 7);
  if (at == std::string::npos || line[at] != '"') return std::nullopt;
  const size_t end = line.find('"', at + 1);
  if (end == std::string::npos || end == at + 1) return std::nullopt;
  return line.substr(at + 1, end - at - 1);
}

// The folder of a path from the root: the longest listed folder it lies in,
// else its first component.
std::string folderOf(const std::string& relative, const std::map<std::string, size_t>& level) {
  // The added slash keeps "low" from matching "lower/x.h". With high and high/shared both listed,
  // "high/shared/s.h" matches both and the longer wins.
  std::string best;
  for (const auto& [folder, floor] : level)
    if (relative.starts_with(folder + "/") && folder.size() > best.size()) best = folder;
  if (!best.empty()) return best;
  return relative.substr(0, relative.find('/'));
}

}  // namespace

std::vector<std::string> FloorBreaches(const fs::path& root, const Floors& floors) {
  std::map<std::string, size_t> level;
  for (size_t i = 0; i < floors.size(); ++i)
    for (const std::string& folder : floors[i]) level[folder] = i;

  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory()) {
      if (skipped(*it)) it.disable_recursion_pending();
      continue;
    }
    const fs::path relative = fs::relative(it->path(), root);
    // Files directly in the root have no folder to place, so they are left out.
    if (it->is_regular_file() && isSource(relative) && relative.has_parent_path())
      files.push_back(relative.generic_string());
  }
  // Directory iteration has no set order; sorting makes the report repeatable.
  std::sort(files.begin(), files.end());

  std::vector<std::string> breaches;
  std::set<std::string> unplaced;
  for (const std::string& file : files) {
    const std::string from = folderOf(file, level);
    const auto fromFloor = level.find(from);
    // Reported once, at the folder's first file; its includes go unchecked, as there is no floor
    // to compare with.
    if (fromFloor == level.end()) {
      if (unplaced.insert(from).second) breaches.push_back(from + ": no floor holds this folder");
      continue;
    }
    std::ifstream in(root / file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::optional<std::string> included = quotedInclude(line);
      if (!included) continue;
      std::string target = *included;
      // In low/b.cpp, "../high/a.h" becomes low/../high/a.h and then high/a.h. This works on the
      // text alone, so the header need not exist.
      if (target.find('/') == std::string::npos || target.starts_with("./") || target.starts_with("../"))
        target = (fs::path(file).parent_path() / target).lexically_normal().generic_string();
      const std::string to = folderOf(target, level);
      if (to == from) continue;
      const std::string where = file + ":" + std::to_string(number) + ": " + *included;
      const auto toFloor = level.find(to);
      if (toFloor == level.end())
        breaches.push_back(where + " is in " + to + ", which no floor holds");
      else if (toFloor->second > fromFloor->second)
        breaches.push_back(where + " runs up, from " + from + " to " + to);
      else if (toFloor->second == fromFloor->second)
        breaches.push_back(where + " runs sideways, from " + from + " to " + to);
    }
  }
  return breaches;
}
