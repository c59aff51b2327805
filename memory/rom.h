// The cartridge: its image, its header record and ROM-bank switching.
// Banks are mapped by copying: ram holds bank 0 at 0x0000-0x3FFF and a copy of
// the selected bank at 0x4000-0x7FFF, so reading ROM needs no translation.
// Types 1 to 3 bank like MBC1; every other type is an unbanked 32 KiB cartridge.
#pragma once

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
extern rom_header Head;
extern uint8_t romBank;  // bank last selected for 0x4000-0x7FFF
extern uint8_t ramBank;  // cartridge RAM bank last selected; recorded only
extern bool bankMode;    // false: ROM banking mode, true: RAM banking mode

inline constexpr size_t kBankSize = 0x4000;
inline constexpr size_t kHeaderEnd = 0x150;  // the header ends where the program starts
inline constexpr size_t kMaxImageSize = 8u << 20;  // the largest cartridges hold 8 MiB

// Reads the image at path, fills Head and maps banks 0 and 1. Returns an empty
// string on success, otherwise why the image can't be used (a read error with
// the system's reason, or an image too short or too long); nothing is mapped
// then. A ROM-only image shorter than two banks is mapped as far as it goes
// and reported through loaderMessage.
std::string Load_rom(const std::string& path);

// Where the loader's report of a short ROM-only image goes, one line without
// its newline: by default standard output, the window program's console. A
// host that keeps standard output for other things sets its own sink (its
// error stream, its frontend's log) before it loads an image.
extern void (*loaderMessage)(const std::string& line);

// Same checks and mapping, on an image already in memory; name is used in messages.
std::string LoadImage(std::vector<uint8_t> image, const std::string& name);

// Load_rom's two halves. ReadImage reads the file whole into image (a regular
// file larger than any cartridge is refused unread; anything else is read to
// its end, or a little past 8 MiB); it returns the system's reason when the
// file can't be read. CheckImage returns why an image can't be used (too
// short, too long, banks 0 and 1), empty when LoadImage would take it.
// An open or read that a signal interrupts is tried again, unless stop is
// given and returns true: then ReadImage ends with "read PATH: interrupted"
// (a host that waits on a pipe lets its user break off that way).
std::string ReadImage(const std::string& path, std::vector<uint8_t>& image,
                      bool (*stop)() = nullptr);
std::string CheckImage(const std::vector<uint8_t>& image, const std::string& name);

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

void changeLRomBank(uint8_t value);       // a write to 0x2000-0x3FFF
void changeHRomOrRamBank(uint8_t value);  // a write to 0x4000-0x5FFF

// The same two, and the mode register at 0x6000-0x7FFF, without the copy: a
// write below 0x8000 sets the bank registers and returns true when the bank
// selected for 0x4000-0x7FFF changed, which mapRomBank then copies into ram.
// The frame loop's fast steps read the selected bank in place meanwhile
// (selectedRomBank: its 16 KiB, 0xFF past the image's end) and copy only the
// last one they selected.
// Under the full setting the bank controllers of memory/mappers.h take the
// writes and choose the bank.
bool writeBankRegister(uint16_t address, uint8_t value);
const uint8_t* selectedRomBank();
void mapRomBank();
