// Battery save files on disk, for the hosts that keep them as files (the
// headless runner, the Python module).
//
// A host reads the file when its cartridge starts and writes it at the end.
// A missing file is a fresh start. A file that can't be read, that is of the
// wrong size, or that is not a regular file (a pipe is refused unopened) is
// refused: the game starts with fresh RAM and that file is never written
// over (writable stays false), so nothing the player had is lost. A
// cartridge that keeps nothing has no file, read or written. A write
// replaces the file whole, flushed to the disk, as hostfiles/host_files.h
// says: an interrupted or failed run leaves the old file whole, a link
// stays a link and the file keeps its mode.
#pragma once

#include <cstdint>
#include <string>

struct SaveRamFile {
  std::string path;
  bool writable = false;  // whether the end of the run may write it
};

// Binds file to path and loads it into the running cartridge; the clock is
// moved on to nowUnixSeconds (left alone when negative). Returns why the file
// was refused, empty when it was loaded or does not exist.
std::string ReadSaveRamFile(SaveRamFile& file, const std::string& path, int64_t nowUnixSeconds);

// Writes the running cartridge's save file to the bound path, when writable
// and the cartridge has a battery. Returns why it could not, empty otherwise.
std::string WriteSaveRamFile(const SaveRamFile& file);
