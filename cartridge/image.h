// The cartridge's image and its header record: the file read whole, its
// checks, and its 16 KiB banks as the mappers map them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct rom_header {
  std::string title;  // 15 bytes exactly as in the image, zero bytes included
  uint8_t cart_type;
  uint8_t rom_size;
  uint8_t ram_size;
  uint8_t header_checksum;
  uint8_t version;
};

extern std::vector<uint8_t> RomData;  // the whole image, kept for the run
extern uint64_t RomHash;  // FNV-1a of RomData, taken as it is loaded; names a state's cartridge
extern rom_header Head;  // the image's header fields, 0x0134-0x014D

inline constexpr size_t kBankSize = 0x4000;
inline constexpr size_t kHeaderEnd = 0x150;  // the header ends where the program starts
inline constexpr size_t kMaxImageSize = 8u << 20;  // the largest cartridges hold 8 MiB

// ReadImage reads the file whole into image (a regular file larger than any
// cartridge is refused unread; anything else is read to its end, or a little
// past 8 MiB); it returns the system's reason when the file can't be read.
// CheckImage returns why an image can't be used (too short, too long, banks
// 0 and 1), empty when LoadImage (cartridge/rom.h) would take it.
// An open or read that a signal interrupts is tried again, unless stop is
// given and returns true: then ReadImage ends with "read PATH: interrupted"
// (a host that waits on a pipe lets its user break off that way).
std::string ReadImage(const std::string& path, std::vector<uint8_t>& image,
                      bool (*stop)() = nullptr);
std::string CheckImage(const std::vector<uint8_t>& image, const std::string& name);

// Takes image as the cartridge's (RomData, RomHash, Head); maps nothing.
void TakeImage(std::vector<uint8_t> image);

// Image bank n as it is mapped at 0x4000-0x7FFF. A number beyond the image
// wraps round the banks it holds (a partial last bank counts as one), and
// what lies past the image's end reads as 0xFF, as an unconnected ROM line
// would.
const uint8_t* romBankData(unsigned n);

// Header as the start-up line prints it: {title:T cart_type:N ... version:N}.
std::string HeaderText(const rom_header& header);

// The title as a cartridge's name, for a host to show: its bytes up to the
// first zero byte (the rest of the field is padding, or on later
// cartridges a maker's code), at most 15, each byte outside printable
// ASCII (0x20-0x7E) shown as '?'.
std::string TitleText(const rom_header& header);
