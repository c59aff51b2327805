#include "tools/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostfiles/host_files.h"

namespace {

constexpr int kMaxOutputs = 8;

struct Slot {
  OutputFile file;
  Replacement replacement;  // the temporary file that becomes the output
  std::FILE* stream = nullptr;
  bool inPlace = false;  // written straight to the path (not a regular file)
  bool regular = false;  // the path written in place is a regular file
};

Slot slots[kMaxOutputs];
int slotCount = 0;

struct Input {
  std::string what, path;
  bool written;  // the run writes it itself at the end
};
std::vector<Input> inputs;

// Which file a path names: its device and inode when it is there, else its
// folder's and its name.
struct Identity {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  bool device = false;  // a character device (/dev/null): several outputs may share it

  bool operator==(const Identity& o) const {
    return known && o.known && dev == o.dev && ino == o.ino && name == o.name;
  }
};

Identity ofStat(const struct stat& st, std::string name = "") {
  return {true, st.st_dev, st.st_ino, std::move(name), S_ISCHR(st.st_mode)};
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Identity identityOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return ofStat(st);
  const std::string name = nameOf(path);
  if (errno != ENOENT || name.empty() || stat(FolderOf(path).c_str(), &st) != 0) return {};
  return ofStat(st, name);
}

std::string cannotWrite(const char* path, int error) {
  return std::string("cannot write ") + path + ": " + std::strerror(error);
}

void closeSlot(Slot& slot) {
  if (slot.stream != nullptr) {
    std::fclose(slot.stream);
    slot.replacement.fd = -1;  // closed with its stream
  }
  slot.stream = nullptr;
  AbandonReplacement(slot.replacement);
}

std::string openInPlace(Slot& slot) {
  // Not blocking on a pipe without a reader: that fails at once (ENXIO).
  const int fd = open(slot.file.path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return cannotWrite(slot.file.path, errno);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat st;
  slot.regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  slot.inPlace = true;
  if ((slot.stream = fdopen(fd, "wb")) == nullptr) {
    const int error = errno;
    close(fd);
    return cannotWrite(slot.file.path, error);
  }
  return "";
}

std::string openSlot(Slot& slot) {
  const char* path = slot.file.path;
  bool notRegular = false;
  if (const int error = BeginReplacement(path, slot.replacement, notRegular); error != 0) {
    // A file that may be written in a folder that may not: written in place.
    if (error == EACCES && !PathIsMissing(path) && access(path, W_OK) == 0)
      return openInPlace(slot);
    return cannotWrite(path, error);
  }
  if (notRegular) return openInPlace(slot);
  if ((slot.stream = fdopen(slot.replacement.fd, "wb")) == nullptr) {
    const int error = errno;
    AbandonReplacement(slot.replacement);
    return cannotWrite(path, error);
  }
  return "";
}

// Every file the run names: the outputs, the files it reads (some of which it
// also writes itself) and standard output and error where they are files.
// No file written may be any other of them.
std::string sameFileReason() {
  struct Named {
    std::string label;
    Identity identity;
    bool written;
  };
  std::vector<Named> named;
  for (int i = 0; i < slotCount; ++i)
    if (const OutputFile& f = slots[i].file; f.wanted())
      named.push_back({std::string(f.option) + " " + f.path, identityOf(f.path), true});
  for (const Input& input : inputs)
    named.push_back({input.written ? input.what + " " + input.path : input.what,
                     identityOf(input.path), input.written});
  const char* streams[] = {"standard output", "standard error"};
  for (int fd = 1; fd <= 2; ++fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      named.push_back({streams[fd - 1], ofStat(st), false});
  }
  for (size_t i = 0; i < named.size(); ++i) {
    for (size_t j = i + 1; j < named.size(); ++j) {
      const Named &a = named[i], &b = named[j];
      if ((!a.written && !b.written) || !(a.identity == b.identity) || a.identity.device) continue;
      if (a.written && b.written) return a.label + " and " + b.label + " are the same file";
      return (a.written ? a.label : b.label) + " is " + (a.written ? b.label : a.label);
    }
  }
  return "";
}

Slot* slotOf(const OutputFile& file) {
  for (int i = 0; i < slotCount; ++i)
    if (&slots[i].file == &file) return &slots[i];
  return nullptr;
}

}  // namespace

OutputFile& AddOutput(const char* option) {
  if (slotCount == kMaxOutputs) std::abort();  // a fixed table: raise kMaxOutputs
  Slot& slot = slots[slotCount++];
  slot.file.option = option;
  return slot.file;
}

void AddInput(const char* what, const char* path) { inputs.push_back({what, path, false}); }

void AddWrittenInput(const char* option, const char* path) {
  inputs.push_back({option, path, true});
}

std::string OpenOutputs() {
  if (const std::string reason = sameFileReason(); !reason.empty()) return reason;
  for (int i = 0; i < slotCount; ++i) {
    if (!slots[i].file.wanted()) continue;
    if (const std::string reason = openSlot(slots[i]); !reason.empty()) {
      DiscardOutputs();
      return reason;
    }
  }
  return "";
}

std::string WriteOutput(OutputFile& file, const std::function<std::string(std::FILE*)>& write) {
  Slot& slot = *slotOf(file);
  std::string what;
  int error = 0;
  errno = 0;
  if (slot.inPlace && slot.regular && ftruncate(fileno(slot.stream), 0) != 0)
    error = errno;
  else
    what = write(slot.stream);
  if (what.empty() && error == 0 && (std::fflush(slot.stream) != 0 || std::ferror(slot.stream)))
    error = errno != 0 ? errno : EIO;
  if (!what.empty() && error == 0) error = errno;
  const bool closed = std::fclose(slot.stream) == 0;
  slot.stream = nullptr;
  slot.replacement.fd = -1;
  if (what.empty() && error == 0 && !closed) error = errno;
  if (what.empty() && error == 0 && slot.replacement.slot >= 0)
    error = FinishReplacement(slot.replacement, false);
  AbandonReplacement(slot.replacement);
  if (error != 0) return cannotWrite(file.path, error);
  return what;
}

std::FILE* TemporaryStream(OutputFile& file) {
  const Slot& slot = *slotOf(file);
  return slot.replacement.slot >= 0 ? slot.stream : nullptr;
}

void DiscardOutputs() {
  for (int i = 0; i < slotCount; ++i) closeSlot(slots[i]);
}

void ClearOutputs() {
  DiscardOutputs();
  for (int i = 0; i < slotCount; ++i) slots[i] = Slot{};
  slotCount = 0;
  inputs.clear();
}
