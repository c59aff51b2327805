#include "cartridge/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::vector<uint8_t> RomData;
uint64_t RomHash = 0;
rom_header Head;

namespace {

std::string sysError(const char* op, const std::string& path) {
  return std::string(op) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

const uint8_t* romBankData(unsigned n) {
  static uint8_t partial[kBankSize];
  const size_t banks = (RomData.size() + kBankSize - 1) / kBankSize;
  const size_t start = (n % banks) * kBankSize;
  const size_t avail = std::min(kBankSize, RomData.size() - start);
  if (avail == kBankSize) return RomData.data() + start;
  std::memcpy(partial, RomData.data() + start, avail);
  std::memset(partial + avail, 0xFF, kBankSize - avail);
  return partial;
}

std::string CheckImage(const std::vector<uint8_t>& image, const std::string& name) {
  const size_t size = image.size();
  if (size > kMaxImageSize)
    return name + ": image of " + std::to_string(size) +
           " bytes is larger than any cartridge (at most 8388608)";
  if (size < kBankSize)
    return name + ": image of " + std::to_string(size) +
           " bytes is shorter than the 16384 bytes of bank 0";
  const uint8_t type = image[0x0147];
  if (type != 0 && size < 2 * kBankSize)
    return name + ": image of " + std::to_string(size) + " bytes of cartridge type " +
           std::to_string(type) + " is shorter than the 32768 bytes of banks 0 and 1";
  return "";
}

void TakeImage(std::vector<uint8_t> image) {
  RomData = std::move(image);
  RomHash = 0xCBF29CE484222325ull;
  for (const uint8_t b : RomData) RomHash = (RomHash ^ b) * 0x100000001B3ull;
  Head.title.assign(reinterpret_cast<const char*>(&RomData[0x0134]), 15);
  Head.cart_type = RomData[0x0147];
  Head.rom_size = RomData[0x0148];
  Head.ram_size = RomData[0x0149];
  Head.header_checksum = RomData[0x014D];
  Head.version = RomData[0x014C];
}

std::string ReadImage(const std::string& path, std::vector<uint8_t>& image, bool (*stop)()) {
  image.clear();
  const std::string interrupted = "read " + path + ": interrupted";
  int fd;
  while ((fd = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR)
    if (stop != nullptr && stop()) return interrupted;
  if (fd < 0) return sysError("open", path);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    std::string err = sysError("stat", path);
    close(fd);
    return err;
  }
  if (S_ISREG(st.st_mode)) {
    if (static_cast<uintmax_t>(st.st_size) > kMaxImageSize) {
      close(fd);
      return path + ": image of " + std::to_string(st.st_size) +
             " bytes is larger than any cartridge (at most 8388608)";
    }
    image.reserve(static_cast<size_t>(st.st_size));
  }
  // Read to the end rather than trusting the size: pipes and devices have none.
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        if (stop == nullptr || !stop()) continue;
        close(fd);
        image.clear();
        return interrupted;
      }
      std::string err = sysError("read", path);
      close(fd);
      return err;
    }
    if (n == 0) break;
    image.insert(image.end(), buf, buf + n);
    if (image.size() > kMaxImageSize) break;  // CheckImage refuses it without reading further
  }
  close(fd);
  return "";
}

std::string TitleText(const rom_header& header) {
  return header.title.substr(0, header.title.find('\0'));
}

std::string HeaderText(const rom_header& header) {
  return "{title:" + header.title + " cart_type:" + std::to_string(header.cart_type) +
         " rom_size:" + std::to_string(header.rom_size) +
         " ram_size:" + std::to_string(header.ram_size) +
         " header_checksum:" + std::to_string(header.header_checksum) +
         " version:" + std::to_string(header.version) + "}";
}
