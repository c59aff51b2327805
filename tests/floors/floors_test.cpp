/*
 * Runs the floor check on the project's own tree, then on small made-up trees whose breaches are
 * known. Each parameterized case writes its files and a shared floor list into a fresh Tree, reads
 * the list back with ReadFloors, and compares the output of FloorBreaches line by line. The last
 * test covers the lists that ReadFloors refuses.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tests/floors/floors.h"

namespace fs = std::filesystem;

TEST(Floors, TheSourceTreeKeepsItsFloors) {
  const fs::path root = LUMACART_SOURCE_DIR;
  std::string error;
  const Floors floors = ReadFloors(root / "docs" / "architecture.md", error);
  ASSERT_FALSE(floors.empty()) << error;
  std::string all;
  // Joined into one string, so a failure shows all the breaches at once.
  for (const std::string& b : FloorBreaches(root, floors)) all += b + "\n";
  EXPECT_EQ(all, "");
}

namespace {

// A small tree in a folder of its own, removed at the end.
class Tree {
 public:
  Tree() {
    std::random_device seed;
    // The random number keeps trees of test processes running at the same time apart.
    root_ = fs::temp_directory_path() / ("lumacart-floors-" + std::to_string(seed()));
    fs::create_directories(root_);
  }
  ~Tree() { fs::remove_all(root_); }
  void write(const std::string& path, const std::string& text) const {
    // An ofstream creates no folders, so the parents come first. The temporary stream closes at
    // the end of its statement, leaving the file complete for the next reader.
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Gives low floor 0, left and right 1, high/shared 2 and high 3; the subfolder sits below its
// parent, so high may include it but not the reverse.
constexpr const char* kFloors = "# Floors\n\n```floors\nlow\nleft right\nhigh/shared\nhigh\n```\n";

struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  // Compared as a whole, so the order counts: by file path, then by line.
  std::vector<std::string> breaches;
};
// GoogleTest finds this by its name and prints the case's name in place of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace

class FloorCases : public testing::TestWithParam<Case> {};

TEST_P(FloorCases, FindsWhatBreaksTheFloors) {
  Tree tree;
  tree.write("floors.md", kFloors);
  for (const auto& [path, text] : GetParam().files) tree.write(path, text);
  std::string error;
  const Floors floors = ReadFloors(tree.root() / "floors.md", error);
  // Stops here if the list was misread, since the breaches would then mean nothing.
  ASSERT_EQ(floors.size(), 4u) << error;
  EXPECT_EQ(FloorBreaches(tree.root(), floors), GetParam().breaches);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, FloorCases,
    testing::Values(
        Case{"down_and_within",
             {{"high/a.cpp", "#include \"high/a.h\"\n#include \"left/l.h\"\n #  include \"low/b.h\"\n"},
              {"left/l.h", "#include <vector>\n#include \"low/b.h\"\n#include \"l2.h\"\n"},
              {"low/b.h", "// #include \"high/a.h\" is a comment\n"},
              {"low/notes.txt", "#include \"high/a.h\"\n"}},
             {}},
        Case{"up",
             {{"low/b.cpp", "#include \"low/b.h\"\n\n#include \"left/l.h\"\n"}},
             {"low/b.cpp:3: left/l.h runs up, from low to left"}},
        Case{"sideways", {{"left/l.cpp", "#include \"right/r.h\"\n"}},
             {"left/l.cpp:1: right/r.h runs sideways, from left to right"}},
        Case{"relative_paths_count_too",
             {{"low/b.cpp", "#include \"../high/a.h\"\n#include \"./b.h\"\n"}},
             {"low/b.cpp:1: ../high/a.h runs up, from low to high"}},
        Case{"a_listed_subfolder_stands_apart",
             {{"high/shared/s.h", "#include \"high/a.h\"\n"}, {"high/a.cpp", "#include \"high/shared/s.h\"\n"}},
             {"high/shared/s.h:1: high/a.h runs up, from high/shared to high"}},
        Case{"folders_without_a_floor",
             {{"stray/x.cpp", "#include \"low/b.h\"\n"},
              {"stray/y.h", ""},
              {"low/b.cpp", "#include \"other/o.h\"\n"}},
             {"low/b.cpp:1: other/o.h is in other, which no floor holds",
              "stray: no floor holds this folder"}},
        Case{"build_and_hidden_folders_are_not_sources",
             {{"out/CMakeCache.txt", ""},
              {"out/gen/g.cpp", "#include \"high/a.h\"\n"},
              {"build-web/w.cpp", ""},
              {".git/x.h", ""},
              {"web/node_modules/m.h", ""}},
             {}}),
    [](const testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

TEST(Floors, RefusesAListItCannotUse) {
  Tree tree;
  tree.write("none.md", "# Floors\n\nbase\n");
  tree.write("twice.md", "```floors\nlow\nhigh low\n```\n");
  // One string serves all three calls, as each refusal overwrites it.
  std::string error;
  EXPECT_TRUE(ReadFloors(tree.root() / "none.md", error).empty());
  EXPECT_NE(error.find("no ```floors block"), std::string::npos) << error;
  EXPECT_TRUE(ReadFloors(tree.root() / "twice.md", error).empty());
  EXPECT_NE(error.find("low is on two floors"), std::string::npos) << error;
  EXPECT_TRUE(ReadFloors(tree.root() / "absent.md", error).empty());
  EXPECT_NE(error.find("can't read"), std::string::npos) << error;
}
