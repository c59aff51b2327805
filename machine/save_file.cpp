/*
 * Moves the cartridge's save between a file and the emulated machine, with the writable flag set
 * by the read deciding whether the later write happens at all.
 */
#include "machine/save_file.h"

#include <vector>

#include "cartridge/cartridge_ram.h"
#include "hostfiles/host_files.h"

std::string ReadSaveRamFile(SaveRamFile& file, const std::string& path, int64_t nowUnixSeconds) {
  file.path = path;
  // Cleared first, so every error return below leaves the file protected, even when the struct is
  // reused.
  file.writable = false;
  if (!CartridgeSaveFileSize()) return "";  // nothing kept: no file is read or written
  if (PathIsMissing(path)) {
    file.writable = true;
    return "";
  }
  std::vector<uint8_t> bytes;
  const ReadRules rules{kCartRamMaxFile, "a save file", "is larger than any save (at most 131120)",
                        true};
  if (std::string error = ReadWholeFile(path, bytes, rules); !error.empty()) return error;
  // The loader gets only bytes, so the path is put before its error here.
  if (std::string error = LoadCartridgeSaveFile(bytes.data(), bytes.size(), nowUnixSeconds);
      !error.empty())
    return path + ": " + error;
  file.writable = true;
  return "";
}

std::string WriteSaveRamFile(const SaveRamFile& file) {
  // A SaveRamFile never passed through ReadSaveRamFile keeps its default false and writes nothing,
  // which counts as success.
  if (!file.writable || !CartridgeSaveFileSize()) return "";
  const std::vector<uint8_t> bytes = CartridgeSaveFile();
  return ReplaceFile(file.path, bytes.data(), bytes.size(), true);
}
