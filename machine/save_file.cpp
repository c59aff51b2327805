#include "machine/save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cartridge/cartridge_ram.h"

namespace {

std::string sysError(const char* op, const std::string& path) {
  return std::string(op) + " " + path + ": " + std::strerror(errno);
}

// The folder a path's file lies in, for the rename's flush.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string ReadSaveRamFile(SaveRamFile& file, const std::string& path, int64_t nowUnixSeconds) {
  file.path = path;
  file.writable = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      file.writable = true;
      return "";
    }
    return sysError("open", path);
  }
  struct stat st;
  std::string error;
  if (fstat(fd, &st) != 0) error = sysError("stat", path);
  else if (S_ISDIR(st.st_mode)) error = path + ": a folder, not a save file";
  else if (!S_ISREG(st.st_mode)) error = path + ": not a regular file";
  if (!error.empty()) {
    close(fd);
    return error;
  }
  const size_t limit = kCartRamMaxFile;
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = sysError("read", path);
      close(fd);
      return error;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
    if (bytes.size() > limit) break;  // larger than any save: refused for its size
  }
  close(fd);
  error = LoadCartridgeSaveFile(bytes.data(), bytes.size(), nowUnixSeconds);
  if (!error.empty()) return path + ": " + error;
  file.writable = true;
  return "";
}

std::string WriteSaveRamFile(const SaveRamFile& file) {
  if (!file.writable || !CartridgeHasBattery()) return "";
  const std::vector<uint8_t> bytes = CartridgeSaveFile();
  std::string temp = file.path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return sysError("create a file beside", file.path);
  fchmod(fd, 0644);
  if (!writeAll(fd, bytes.data(), bytes.size()) || fsync(fd) != 0) {
    const std::string error = sysError("write", temp);
    close(fd);
    unlink(temp.c_str());
    return error;
  }
  if (close(fd) != 0) {
    const std::string error = sysError("close", temp);
    unlink(temp.c_str());
    return error;
  }
  if (rename(temp.c_str(), file.path.c_str()) != 0) {
    const std::string error = sysError("rename", temp);
    unlink(temp.c_str());
    return error;
  }
  if (const int dir = open(folderOf(file.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return "";
}
