// Reading a source tree's floors and the includes that break them.
//
// The floors are the lines of the ```floors block of a Markdown file, bottom
// first, each naming one or more folders (a folder may be a path, such as
// tests/support, which then stands apart from its parent). A file's folder
// is the longest listed folder its path starts with, else its first path
// component. An include in quotes names a header by its path from the root
// (or from the including file's folder, for a bare name or one starting with
// ./ or ../); it may name a header of its own folder or of a folder on a
// lower floor. Files are the C and C++ sources (.h .hpp .c .cc .cpp) under
// the root, outside hidden folders, node_modules and build folders (those
// holding a CMakeCache.txt, or named build*).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

using Floors = std::vector<std::vector<std::string>>;

// The floors of the Markdown file at path; empty, with why in error, when
// it can't be read or has no floors block, or names a folder twice.
Floors ReadFloors(const std::filesystem::path& path, std::string& error);

// Each include under root that runs up or sideways, and each folder of
// sources that no floor holds, one line each: "FILE:LINE: ..." or "FOLDER: ...".
std::vector<std::string> FloorBreaches(const std::filesystem::path& root, const Floors& floors);
