// lumacart: the emulator as a Python module, for scripts, bots and research.
//
// The module is one more host of the core's frame loop: run() is one
// RunLcdFrame per frame, run_cycles() is RunCycles, and the host's hooks take
// the serial port's bytes after every instruction; screen is a copy of the
// core's last finished frame (LastFrame), made at the end of each run and
// state load, so it is the same however the runs are cut. The machine's state is
// global in the core, so one Machine is open in a process at a time; closing
// it (close(), the end of a with block, or the garbage collector) clears the
// machine for the next one.
//
// lumacart.Machines (machines.py) runs one Machine a worker process; the
// worker's loop (Machine._serve) waits for the parent's commands in shared
// memory (shared::Control) and runs them without coming back to Python.
//
// Threads: run() and run_cycles() let go of the GIL while the machine runs.
// Every call that touches the machine takes one lock first, so a call from
// another thread waits for the run to end; the NumPy views (screen,
// raw_memory) read the memory directly and see a running machine mid-step.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "docstrings.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The core is linked into the module and seen by nothing outside it: its
// globals addressed directly, not through the global offset table.
#pragma GCC visibility push(hidden)
#include "audio/sound.h"
#include "cartridge/cartridge_ram.h"
#include "cartridge/rom.h"
#include "cpu/cpu.h"
#include "cpu/interrupts.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "machine/save_file.h"
#include "machine/save_state.h"
#include "machine/serial.h"
#include "machine/version.h"
#include "memory/memory.h"
#include "video/video.h"
#pragma GCC visibility pop

namespace py = pybind11;

namespace {

// The docstring of key (see python/docstrings.py); a key the stubs lack stops the import.
const char* doc(std::string_view key) {
  for (const Docstring& d : kDocstrings)
    if (key == d.key) return d.text;
  throw std::logic_error("lumacart: no docstring for " + std::string(key) + " in the stubs");
}

}  // namespace

namespace {

// The buttons in the order of their bits in keys.
constexpr const char* kButtonNames[8] = {"a",     "b",    "select", "start",
                                         "right", "left", "up",     "down"};

// What the serial port has sent and nobody has taken yet; beyond this the
// oldest bytes go, so a cartridge that never stops sending can't fill the host.
constexpr size_t kSerialKept = 1 << 20;

// Runs give the signal handlers (Ctrl-C) a look this often.
constexpr int64_t kFramesBetweenSignalChecks = 64;
// With the 70224 cycles a frame that run() documents, 64 frames come to 4494336 cycles, a little
// over one second of machine time, so both kinds of run look at signals equally often.
constexpr int64_t kCyclesBetweenSignalChecks = 64 * kLcdFrameCycles;

// The last frame the LCD finished, one brightness byte a pixel: what screen shows.
uint8_t screenGrey[kScreenHeight][kScreenWidth];

// One lock for the one machine, and the thread that holds it.
std::mutex machineLock;
// Atomic because Locked reads it without holding the lock, just after finding the lock taken. The
// default id, which no running thread has, means nobody holds it.
std::atomic<std::thread::id> machineLockOwner;

// The open machine's number; 0 while none is open. Views made from a Machine
// (memory, registers) hold its number and refuse to work once it is closed.
uint64_t openMachine = 0;
// Goes up by one for each machine opened and is not set back at close, so a number is not used
// twice: a Memory made from machine 1 still fails after machine 2 opens.
uint64_t machinesStarted = 0;

// The caller holds the machine's lock but not always the GIL: the runs call this with the GIL
// released, so nothing in here may touch a Python object.
void copyScreen() {
  const uint8_t* const frame = LastFrame();
  for (int y = 0; y < kScreenHeight; ++y) {
    // Rows lie kPitch bytes apart and pixels four bytes apart, so the pixel at x = 3 starts at
    // byte 12 of its row. One byte of the three equal colours is enough.
    const uint8_t* row = frame + y * kPitch;
    for (int x = 0; x < kScreenWidth; ++x) screenGrey[y][x] = row[4 * x];  // B = G = R
  }
}

// The module's side of the frame loop, one for each run: what lasts from
// run to run (the serial bytes kept) is moved in before it and out after.
struct Host : FrameHost {
  static constexpr Watches kExecutedWatches = Watches::ioRegisters;  // the serial control register
  std::string serial;

  void executed() {
    // A negative result means that no transfer ended with this instruction, by far the usual case.
    // Anything else is the byte that went out.
    const int sent = EndSerialTransfer();
    if (sent < 0) [[likely]]
      return;
    // At 1048576 bytes the oldest 524288 are dropped in one go and the newest 524288 stay. Cutting
    // half, not one byte, matters: erasing at the front moves all that is left, and this way that
    // happens at most once per 524288 bytes sent, not for each byte.
    if (serial.size() >= kSerialKept) serial.erase(0, serial.size() - kSerialKept / 2);
    serial.push_back(static_cast<char>(sent));
  }
};

// Takes the machine's lock, letting go of the GIL while another thread holds
// it. The thread that holds it can only come back here from Python code run
// during a run (a signal handler), which must not wait for itself.
class Locked {
 public:
  // Has to be called with the GIL held, since the waiting path releases it. A free lock is taken
  // by the first try, without giving up the GIL.
  Locked() {
    if (!machineLock.try_lock()) {
      if (machineLockOwner.load() == std::this_thread::get_id())
        throw std::runtime_error("the machine is in the middle of a run on this thread");
      // Waiting with the GIL held would deadlock: the thread that runs the machine needs the GIL
      // for its signal checks and again at the end of its run, before it gives up this lock. The
      // GIL is taken back at the end of this block, with the machine's lock already held; that
      // can't block for good, because whoever waits for the lock has let go of the GIL.
      py::gil_scoped_release release;
      machineLock.lock();
    }
    // Set after the lock is held, on both paths, so that the id names the thread that really has
    // it.
    machineLockOwner = std::this_thread::get_id();
  }
  ~Locked() {
    // The owner is cleared before the unlock. The other way round, the next thread could take the
    // lock and write its id, and this line would then wipe it out.
    machineLockOwner = std::thread::id();
    machineLock.unlock();
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// The test for 0 is needed on its own: while no machine is open openMachine is 0 too, and a number
// of 0 would otherwise match it. Methods that read or change the machine call this after taking
// the lock, so that no other thread can close the machine between the check and the use.
void requireOpen(uint64_t number) {
  if (number == 0 || number != openMachine)
    throw std::runtime_error("this lumacart.Machine is closed");
}

// Gives the bit's index, not its mask: "start" gives 3, which the callers shift to 0x08. The match
// is exact, so "Start" raises ValueError.
int buttonBit(const std::string& name) {
  for (int i = 0; i < 8; ++i)
    if (name == kButtonNames[i]) return i;
  throw py::value_error("unknown button '" + name +
                        "'; the buttons are a, b, select, start, right, left, up, down");
}

// The bytes of a bytes-like object (bytes, bytearray, memoryview, a NumPy array).
std::vector<uint8_t> bytesOf(const py::handle& object, const char* what) {
  // PyBUF_SIMPLE asks for one contiguous run of bytes. An array with gaps, such as a NumPy slice
  // with a step of 2, can't supply that and ends in the TypeError below as well.
  Py_buffer view;
  if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_SIMPLE) != 0) {
    // The error that the failed request left behind is dropped first, so that the TypeError with
    // the argument's name takes its place.
    PyErr_Clear();
    throw py::type_error(std::string(what) + " must be bytes-like, not " +
                         std::string(py::str(py::type::handle_of(object).attr("__name__"))));
  }
  // The bytes are copied so that the buffer can be released at once. What the caller does to the
  // object later, or what another thread does while the GIL is released, can't change what is
  // used.
  const auto* data = static_cast<const uint8_t*>(view.buf);
  std::vector<uint8_t> bytes(data, data + view.len);
  PyBuffer_Release(&view);
  return bytes;
}

// One element of a collection the caller gave: a button name, a byte.
std::string nameOf(const py::handle& item) {
  // Checked before the cast because pybind11's string conversion would take a bytes object as
  // well.
  if (!py::isinstance<py::str>(item))
    throw py::type_error("a button name is a str, not " +
                         std::string(py::str(py::type::handle_of(item).attr("__name__"))));
  return item.cast<std::string>();
}

int64_t intOf(const py::handle& item) {
  // A bool passes, being a subclass of int. A NumPy integer is not one and is refused here, while
  // registerValue() takes it.
  if (!py::isinstance<py::int_>(item))
    throw py::type_error("a memory cell takes an int, not " +
                         std::string(py::str(py::type::handle_of(item).attr("__name__"))));
  return item.cast<int64_t>();
}

// A single address does not count from the end as a list index does: memory[-1] raises IndexError.
// Slices follow Python's own rules instead, so memory[-2:] is 0xFFFE and 0xFFFF.
uint16_t checkedAddress(int64_t address) {
  if (address < 0 || address > 0xFFFF)
    throw py::index_error("address " + std::to_string(address) + " is outside 0x0000-0xFFFF");
  return static_cast<uint16_t>(address);
}

// The check comes before the narrowing cast, which would otherwise turn 256 into 0 without a word.
// The text in what begins the error message.
uint8_t checkedByte(int64_t value, const std::string& what) {
  if (value < 0 || value > 0xFF)
    throw py::value_error(what + " takes 0-255, not " + std::to_string(value));
  return static_cast<uint8_t>(value);
}

// A NumPy view of memory that lives as long as the process; the capsule stands
// in as its owner so that a view does not keep a Machine alive.
py::array viewOf(uint8_t* data, std::vector<py::ssize_t> shape, std::vector<py::ssize_t> strides,
                 bool writable) {
  // The capsule is also what makes this a view: given data without an owner, pybind11 copies it
  // into a new array. Its destructor does nothing because the memory is not the array's to free.
  py::array view(py::dtype::of<uint8_t>(), std::move(shape), std::move(strides), data,
                 py::capsule(data, [](void*) {}));
  // pybind11 makes such an array writable, so a read-only view needs the flag taken away
  // afterwards.
  if (!writable) view.attr("setflags")(py::arg("write") = false);
  return view;
}

// The address space through the bus, as the debug console's "show" reads it.
struct Memory {
  uint64_t machine;

  uint8_t get(int64_t address) const {
    Locked lock;
    requireOpen(machine);
    return readByte(checkedAddress(address));
  }
  py::bytes getSlice(const py::slice& slice) const {
    size_t start, stop, step, length;
    // Clips the slice to the 65536 cells as Python does for a list: 0xFFFE:0x20000 becomes start
    // 65534 and length 2. A step of 0 or a bound that is no integer fails, with the Python error
    // already set.
    if (!slice.compute(0x10000, &start, &stop, &step, &length)) throw py::error_already_set();
    std::string out(length, '\0');
    Locked lock;
    requireOpen(machine);
    // A negative step arrives as a huge unsigned number, and the sum wraps round to the right
    // address: for the slice 3:0:-1 the start is 3 and the steps lead to 2 and 1. The lock is held
    // over the whole loop, so no run comes between two of the bytes.
    for (size_t i = 0; i < length; ++i)
      out[i] = static_cast<char>(readByte(static_cast<uint16_t>(start + i * step)));
    return py::bytes(out);
  }
  void set(int64_t address, int64_t value) const {
    // Both arguments are checked before the lock is taken, so a bad one neither waits for a run
    // nor writes anything.
    const uint16_t at = checkedAddress(address);
    const uint8_t byte = checkedByte(value, "a memory cell");
    Locked lock;
    requireOpen(machine);
    writeByte(at, byte);
  }
  void setSlice(const py::slice& slice, const py::object& values) const {
    size_t start, stop, step, length;
    if (!slice.compute(0x10000, &start, &stop, &step, &length)) throw py::error_already_set();
    std::vector<uint8_t> bytes;
    // A buffer is taken as raw bytes, so a NumPy array counts by its bytes and not by its
    // elements: two int64 values are 16 bytes and don't fit a slice of two cells. A list or a
    // generator goes the other way, one int at a time.
    if (PyObject_CheckBuffer(values.ptr())) {
      bytes = bytesOf(values, "the values");
    } else {
      // Walking the collection may run the caller's Python code, for example a generator that
      // itself reads this machine's memory. That works because the lock is not taken until all the
      // values are in hand.
      for (const py::handle v : values) bytes.push_back(checkedByte(intOf(v), "a memory cell"));
    }
    // An address space can't grow or shrink as a list does, so the counts must be equal. The check
    // stands before the first write, so that a wrong count leaves the machine untouched.
    if (bytes.size() != length)
      throw py::value_error("the slice covers " + std::to_string(length) + " cells but " +
                            std::to_string(bytes.size()) + " values were given");
    Locked lock;
    requireOpen(machine);
    // The order of the writes is part of the result: each goes through the bus and may have an
    // effect, such as a bank switch, that the next one meets.
    for (size_t i = 0; i < length; ++i)
      writeByte(static_cast<uint16_t>(start + i * step), bytes[i]);
  }
};

// The register file, ime and halted.
struct Registers {
  uint64_t machine;
};

// A register's new value: an int (a bool, a NumPy integer: anything with
// __index__, but no float) in 0-limit.
int64_t registerValue(const py::handle& value, const std::string& name, int64_t limit) {
  // PyIndex_Check only looks whether the type has __index__, so the refusal can name the register
  // and the type that was given.
  if (py::isinstance<py::float_>(value) || !PyIndex_Check(value.ptr()))
    throw py::type_error("register " + name + " takes an int, not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  // This may run a Python __index__ method, which is why the callers convert the value before they
  // take the machine's lock.
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  // A number too large for long long sets overflow without raising, so 2**70 gets the same
  // ValueError as 256 does for an 8-bit register.
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || v < 0 || v > limit)
    throw py::value_error("register " + name + " takes 0-" + std::to_string(limit) + ", not " +
                          std::string(py::str(index)));
  return v;
}

// Field is a pointer to a member of regs, so one getter and one setter serve registers of both
// widths. The lambdas keep the name pointer itself, not a copy of the text, so it must last as
// long as the module; the callers pass string literals.
template <class Field>
void addRegister(py::class_<Registers>& cls, const char* name, Field field, int64_t limit,
                 const char* doc) {
  cls.def_property(
      name,
      [field](const Registers& r) -> int64_t {
        Locked lock;
        requireOpen(r.machine);
        return regs.*field;
      },
      [field, name, limit](const Registers& r, const py::object& value) {
        // The value is converted and checked first: an __index__ method may use the machine, and a
        // refused value leaves the register as it was.
        const int64_t v = registerValue(value, name, limit);
        Locked lock;
        requireOpen(r.machine);
        // Casts to the register's own type. Nothing is lost as long as limit is no more than the
        // field can hold: 0xFF for the 8-bit ones, 0xFFFF for sp and pc.
        regs.*field = static_cast<std::remove_reference_t<decltype(regs.*field)>>(v);
      },
      doc);
}

// The hardware setting of that name, or ValueError.
Hardware settingNamed(const std::string& name) {
  const std::optional<Hardware> setting = HardwareNamed(name);
  if (!setting) throw py::value_error("hardware is \"basic\" or \"full\", not \"" + name + "\"");
  return *setting;
}

void checkSampleRate(int rate) {
  if (rate < kMinSoundRate || rate > kMaxSoundRate)
    throw py::value_error("sample_rate takes " + std::to_string(kMinSoundRate) + "-" +
                          std::to_string(kMaxSoundRate) + ", not " + std::to_string(rate));
}

// ValueError with the core's reason, which names a path as the file system has it.
[[noreturn]] void refuseImage(const std::string& error) {
  PyErr_SetObject(PyExc_ValueError,
                  py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(error.c_str())).ptr());
  throw py::error_already_set();
}

// A cartridge as the caller gave it: its bytes and the name its messages use.
struct CartridgeImage {
  std::vector<uint8_t> image;
  std::string path;  // as the file system has it; empty for an image in bytes
  std::string name() const { return path.empty() ? "cartridge bytes" : path; }
};

CartridgeImage readCartridge(const py::object& cartridge) {
  CartridgeImage read;
  if (PyObject_CheckBuffer(cartridge.ptr())) {
    read.image = bytesOf(cartridge, "the cartridge");
    return read;
  }
  if (!py::isinstance<py::str>(cartridge) && !py::hasattr(cartridge, "__fspath__"))
    throw py::type_error("the cartridge is a path (str or os.PathLike) or its bytes, not " +
                         std::string(py::str(py::type::handle_of(cartridge).attr("__name__"))));
  const py::module_ os = py::module_::import("os");
  read.path = os.attr("fsencode")(cartridge).cast<std::string>();
  if (read.path.find('\0') != std::string::npos) throw py::value_error("a path holds no zero byte");
  // The window program's loader reads the file below; opening it here
  // first turns a path that can't be read into the system's OSError.
  py::module_::import("io").attr("open")(cartridge, "rb").attr("close")();
  // A pipe may keep the read waiting: the other threads run meanwhile,
  // and Ctrl-C ends it with KeyboardInterrupt.
  std::string error;
  {
    py::gil_scoped_release release;
    error = ReadImage(read.path, read.image, [] {
      py::gil_scoped_acquire acquire;
      return PyErr_CheckSignals() != 0;
    });
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  if (!error.empty()) refuseImage(error);
  return read;
}

// The shared memory of lumacart.Machines: a header, then one slot a machine,
// then each machine's frames finished (int64), screen (144x160 bytes) and
// watched cells (k bytes), then the k watched addresses (uint16). The parent
// gives a command by writing a slot and counting its seq up, then counts the
// generation up, which every worker waits on (one wake-up for all); the worker
// counts taken up to seq, does it, and (for a run) counts pending down, which
// the parent waits on. Waiting is a spin, then a futex on the word, shared
// between the processes.
namespace shared {

enum Command : uint32_t { kRun = 1, kPython = 2, kQuit = 3 };

struct alignas(64) Header {
  uint32_t pending;   // runs not yet done
  uint32_t sleeping;  // the parent waits in the kernel
  alignas(64) uint32_t generation;  // counted up with every command given
  uint32_t sleepers;                // workers waiting in the kernel
};
struct alignas(64) Slot {
  uint32_t seq, taken;
  uint32_t command;
  int64_t frames;
  int32_t buttons;  // the buttons to hold, one bit each as BUTTONS orders them; -1 keeps them
};

struct Layout {
  size_t slots, finished, screens, watched, addresses, size;
  Layout(size_t count, size_t k) {
    auto up = [](size_t n) { return (n + 63) & ~size_t{63}; };
    slots = sizeof(Header);
    finished = slots + count * sizeof(Slot);
    screens = up(finished + 8 * count);
    watched = up(screens + count * kScreenWidth * kScreenHeight);
    addresses = up(watched + count * k);
    size = up(addresses + 2 * k);
  }
};

// A spin at least this long before the futex: longer than a short run, short
// enough not to take a core from a machine that has work. A wait for a run,
// or for the command after one, spins about as long as the last run took (at
// most kLongestSpin): the machines end their runs at different moments, and a
// wake from the futex costs tens of microseconds, as much as a frame.
constexpr std::chrono::microseconds kShortestSpin{50};
constexpr std::chrono::microseconds kLongestSpin{2000};
inline std::chrono::microseconds spinFor(std::chrono::steady_clock::duration lastRun) {
  return std::clamp(std::chrono::duration_cast<std::chrono::microseconds>(2 * lastRun), kShortestSpin,
                    kLongestSpin);
}
long futex(uint32_t* word, int op, uint32_t value, const timespec* timeout = nullptr) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}
uint32_t load(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }
void store(uint32_t* word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_SEQ_CST); }
void wake(uint32_t* word, const uint32_t* sleepers) {
  if (load(sleepers)) futex(word, FUTEX_WAKE, INT_MAX);
}

// Waits until done() or timeout; true when done. A short spin first, since a
// command or a run of a few frames ends within microseconds; it yields the
// core now and then, so that on a busy host a worker with work is not kept
// off it by the ones that wait.
template <class Done>
bool waitFor(uint32_t* word, uint32_t* sleepers, std::chrono::microseconds timeout, Done done,
             std::chrono::microseconds spin = kShortestSpin) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (int i = 0;; ++i) {
    if (done()) return true;
    if ((i & 255) == 255 && Clock::now() - start > spin) break;
    if ((i & 63) == 63)
      sched_yield();
    else
      __builtin_ia32_pause();
  }
  for (;;) {
    const uint32_t seen = load(word);
    if (done()) return true;
    const auto left = timeout - std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    if (left.count() <= 0) return false;
    const timespec wait{static_cast<time_t>(left.count() / 1000000),
                        static_cast<long>(left.count() % 1000000 * 1000)};
    __atomic_add_fetch(sleepers, 1, __ATOMIC_SEQ_CST);
    if (!done()) futex(word, FUTEX_WAIT, seen, &wait);
    __atomic_sub_fetch(sleepers, 1, __ATOMIC_SEQ_CST);
  }
}

// A view of the shared memory that a caller gave as a writable buffer.
class Mapping {
 public:
  Mapping(const py::object& buffer, size_t count, size_t k) : layout_(count, k), count_(count), k_(k) {
    if (PyObject_GetBuffer(buffer.ptr(), &view_, PyBUF_WRITABLE) != 0) throw py::error_already_set();
    if (static_cast<size_t>(view_.len) < layout_.size) {
      PyBuffer_Release(&view_);
      throw py::value_error("the shared memory is smaller than its layout");
    }
    base_ = static_cast<uint8_t*>(view_.buf);
  }
  ~Mapping() { release(); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  void release() {
    if (base_) PyBuffer_Release(&view_);
    base_ = nullptr;
  }
  void require() const {
    if (!base_) throw std::runtime_error("the shared memory is released");
  }
  Header& header() const { return *reinterpret_cast<Header*>(base_); }
  Slot& slot(size_t i) const { return reinterpret_cast<Slot*>(base_ + layout_.slots)[i]; }
  int64_t* finished() const { return reinterpret_cast<int64_t*>(base_ + layout_.finished); }
  uint8_t* screen(size_t i) const { return base_ + layout_.screens + i * kScreenWidth * kScreenHeight; }
  uint8_t* watched(size_t i) const { return base_ + layout_.watched + i * k_; }
  const uint16_t* addresses() const { return reinterpret_cast<const uint16_t*>(base_ + layout_.addresses); }
  size_t count() const { return count_; }
  size_t k() const { return k_; }

 private:
  Layout layout_;
  size_t count_, k_;
  Py_buffer view_{};
  uint8_t* base_ = nullptr;
};

// The parent's side: commands given to the workers, and the wait for their runs.
class Control {
 public:
  Control(const py::object& buffer, size_t count, size_t k) : map_(buffer, count, k) {}

  // A run of frames on every machine; buttons: an int32 array of one held
  // mask a machine (-1 keeps its buttons), or None.
  void run(int64_t frames, const py::object& buttons) {
    map_.require();
    const size_t count = map_.count();
    std::optional<py::array_t<int32_t, py::array::c_style | py::array::forcecast>> masks;
    if (!buttons.is_none()) {
      masks.emplace(buttons);
      if (static_cast<size_t>(masks->size()) != count)
        throw py::value_error("one set of buttons a machine: " + std::to_string(count) + ", not " +
                              std::to_string(masks->size()));
    }
    runStarted_ = std::chrono::steady_clock::now();
    store(&map_.header().pending, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
      Slot& slot = map_.slot(i);
      slot.command = kRun;
      slot.frames = frames;
      slot.buttons = masks ? masks->data()[i] : -1;
      __atomic_add_fetch(&slot.seq, 1, __ATOMIC_SEQ_CST);
    }
    wakeWorkers();
  }
  // Machine i leaves its loop for the Python side of its worker (command
  // kPython), or ends (kQuit).
  void command(size_t i, uint32_t what) {
    map_.require();
    if (i >= map_.count()) throw py::index_error("no machine " + std::to_string(i));
    map_.slot(i).command = what;
    __atomic_add_fetch(&map_.slot(i).seq, 1, __ATOMIC_SEQ_CST);
    wakeWorkers();
  }
  // Whether the last run is done on every machine, waiting timeout seconds at most.
  bool wait(double timeout) {
    map_.require();
    Header& h = map_.header();
    py::gil_scoped_release release;
    const bool done =
        waitFor(&h.pending, &h.sleeping, std::chrono::microseconds(static_cast<int64_t>(timeout * 1e6)),
                [&] { return load(&h.pending) == 0; }, spinFor(lastRun_));
    if (done) lastRun_ = std::chrono::steady_clock::now() - runStarted_;
    return done;
  }
  void release() { map_.release(); }

 private:
  void wakeWorkers() {
    Header& h = map_.header();
    __atomic_add_fetch(&h.generation, 1, __ATOMIC_SEQ_CST);
    wake(&h.generation, &h.sleepers);
  }
  Mapping map_;
  std::chrono::steady_clock::time_point runStarted_;
  std::chrono::steady_clock::duration lastRun_{};  // the last run's length, for the wait's spin
};

}  // namespace shared

class Machine {
 public:
  Machine(const py::object& cartridge, bool joypadLine, const std::string& hardwareName,
          int sampleRate, const py::object& saveRam, bool rtcWallClock, bool sound) {
    const Hardware setting = settingNamed(hardwareName);
    checkSampleRate(sampleRate);
    if (openMachine != 0)
      throw std::runtime_error(
          "a lumacart.Machine is already open in this process (the machine's state is global); "
          "close() it first");
    std::string savePath;
    if (!saveRam.is_none()) {
      if (!py::isinstance<py::str>(saveRam) && !py::hasattr(saveRam, "__fspath__"))
        throw py::type_error("save_ram is a path (str or os.PathLike) or None");
      savePath = py::module_::import("os").attr("fsencode")(saveRam).cast<std::string>();
      if (savePath.empty() || savePath.find('\0') != std::string::npos)
        throw py::value_error("save_ram is a path of one byte or more, without a zero byte");
    }
    CartridgeImage read = readCartridge(cartridge);
    Locked lock;
    if (openMachine != 0)
      throw std::runtime_error("a lumacart.Machine is already open in this process");
    // Before the start, which charges the output stage as the boot program leaves it.
    SetSoundSamples(sound);
    if (const std::string error = StartMachine(std::move(read.image), read.name(), setting);
        !error.empty())
      refuseImage(error);
    SetSoundRate(sampleRate);
    std::string saveProblem;
    if (!savePath.empty() && !CartridgeHasBattery())
      saveProblem = SaveFileUnusedText(savePath);
    else if (!savePath.empty())
      if (const std::string reason =
              ReadSaveRamFile(saveRam_, savePath, rtcWallClock ? std::time(nullptr) : -1);
          !reason.empty())
        saveProblem = SaveFileRefusedText(reason);
    if (!saveProblem.empty() && PyErr_WarnEx(PyExc_RuntimeWarning, saveProblem.c_str(), 1) != 0) {
      ClearMachine();  // the warning was made an error: no machine is opened
      throw py::error_already_set();
    }
    std::memset(screenGrey, 0, sizeof screenGrey);
    joypadStream = joypadLine ? stdout : nullptr;
    number_ = openMachine = ++machinesStarted;
    title_ = TitleText(Head);
  }

  // Dropped without close(): a battery save that can't be written is not lost without a word.
  ~Machine() {
    if (!isOpen()) return;
    std::string error;
    try {
      error = shut();
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (error.empty()) return;
    const std::string text = "a lumacart.Machine was dropped without close(), and its battery save "
                             "could not be written: " + error;
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) PyErr_WriteUnraisable(nullptr);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  void close() {
    if (!isOpen()) return;
    if (const std::string error = shut(); !error.empty()) {
      PyErr_SetString(PyExc_OSError, error.c_str());
      throw py::error_already_set();
    }
  }

  py::bytes cartridgeRam() const {
    Locked lock;
    requireOpen(number_);
    const std::vector<uint8_t>& bytes = CartridgeRam();
    // The bytes are a copy, so what the game writes later does not show in them.
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void setCartridgeRam(const py::object& data) {
    std::vector<uint8_t> bytes = bytesOf(data, "cartridge_ram");
    Locked lock;
    requireOpen(number_);
    // The core judges the size and answers with a text, empty when it took the bytes.
    if (const std::string error = SetCartridgeRam(bytes.data(), bytes.size()); !error.empty())
      throw py::value_error(error);
  }
  bool isOpen() const { return number_ != 0 && number_ == openMachine; }
  uint64_t number() const { return number_; }

  int64_t run(int64_t frames) {
    if (frames < 0)
      throw py::value_error("frames must be 0 or more, not " + std::to_string(frames));
    Locked lock;
    requireOpen(number_);
    int64_t finished = 0;
    if (!runFrames(frames, true, finished)) throw py::error_already_set();
    return finished;
  }

  void hold(const std::string& name, int64_t frames) {
    const int bit = buttonBit(name);
    if (frames < 1) throw py::value_error("hold takes 1 frame or more, not " + std::to_string(frames));
    Locked lock;
    requireOpen(number_);
    setKeys(static_cast<uint8_t>(keys & ~(1u << bit)));
    holds_[bit] = frames;
    holding_ = true;
  }

  void restart() {
    Locked lock;
    requireOpen(number_);
    const uint8_t held = keys;
    if (const std::string error = RestartMachine(); !error.empty()) throw std::runtime_error(error);
    setKeys(held);  // the fingers stay on the buttons
    copyScreen();
  }

  uint64_t droppedSamples() const {
    requireOpen(number_);
    return dropped_;
  }

  // The worker's loop of lumacart.Machines: takes the commands of slot
  // `slot` and runs them until one is for the Python side (returns kPython)
  // or the parent ends it or is gone (returns kQuit).
  int serve(const py::object& buffer, size_t count, size_t k, size_t slotIndex, int64_t parent) {
    shared::Mapping map(buffer, count, k);
    if (slotIndex >= count) throw py::index_error("no slot " + std::to_string(slotIndex));
    shared::Slot& slot = map.slot(slotIndex);
    std::chrono::steady_clock::duration lastRun{};
    for (;;) {
      bool given;
      {
        py::gil_scoped_release release;
        shared::Header& h = map.header();
        given = shared::waitFor(
            &h.generation, &h.sleepers, std::chrono::milliseconds(200),
            [&] { return shared::load(&slot.seq) != shared::load(&slot.taken); }, shared::spinFor(lastRun));
      }
      if (!given) {
        if (getppid() != parent) return shared::kQuit;
        continue;
      }
      const uint32_t command = slot.command;
      shared::store(&slot.taken, shared::load(&slot.seq));
      if (command != shared::kRun) return static_cast<int>(command);
      Locked lock;
      requireOpen(number_);
      if (slot.buttons >= 0) setKeys(static_cast<uint8_t>(~slot.buttons));
      int64_t finished = 0;
      const auto runStart = std::chrono::steady_clock::now();
      runFrames(slot.frames, false, finished);
      lastRun = std::chrono::steady_clock::now() - runStart;
      map.finished()[slotIndex] = finished;
      std::memcpy(map.screen(slotIndex), screenGrey, sizeof screenGrey);
      for (size_t j = 0; j < k; ++j) map.watched(slotIndex)[j] = readByte(map.addresses()[j]);
      shared::Header& h = map.header();
      if (__atomic_sub_fetch(&h.pending, 1, __ATOMIC_SEQ_CST) == 0) shared::wake(&h.pending, &h.sleeping);
    }
  }

  int64_t runCycles(int64_t cycles) {
    if (cycles < 0)
      throw py::value_error("cycles must be 0 or more, not " + std::to_string(cycles));
    Locked lock;
    requireOpen(number_);
    int64_t ran = 0;
    bool interrupted = false;
    {
      py::gil_scoped_release release;
      Host host = start();
      while (ran < cycles) {
        // Each slice asks for what is still missing, so an overshoot is taken off the next slice
        // instead of adding up. Of 5000000 cycles, if the first slice of 4494336 runs 4494340, the
        // second asks for 505660.
        ran += RunCycles(host, std::min(cycles - ran, kCyclesBetweenSignalChecks));
        if (ran < cycles) {
          py::gil_scoped_acquire acquire;
          if (PyErr_CheckSignals() != 0) {
            interrupted = true;
            break;
          }
        }
      }
      copyScreen();
      finish(host);
    }
    // Added before the throw, so that an interrupted run still counts the cycles it did.
    cycles_ += ran;
    if (interrupted) throw py::error_already_set();
    return ran;
  }

  void setButton(const std::string& name, bool down) {
    const int index = buttonBit(name);
    const uint8_t bit = static_cast<uint8_t>(1u << index);
    Locked lock;
    requireOpen(number_);
    holds_[index] = 0;
    setKeys(down ? static_cast<uint8_t>(keys & ~bit) : static_cast<uint8_t>(keys | bit));
  }

  py::frozenset buttons() {
    Locked lock;
    requireOpen(number_);
    // Collects the clear bits: with keys at 0xF6, bits 0 and 3 are clear and the result holds a
    // and start. It is handed out frozen because adding to it would not press anything; assigning
    // to buttons does.
    py::set held;
    for (int i = 0; i < 8; ++i)
      if (!(keys & (1u << i))) held.add(kButtonNames[i]);
    return py::frozenset(held);
  }

  void setButtons(const py::object& names) {
    if (py::isinstance<py::str>(names))
      throw py::type_error("buttons takes a collection of button names, not one string");
    uint8_t value = 0xFF;
    for (const py::handle name : names)
      value = static_cast<uint8_t>(value & ~(1u << buttonBit(nameOf(name))));
    Locked lock;
    requireOpen(number_);
    std::fill(std::begin(holds_), std::end(holds_), 0);
    holding_ = false;
    setKeys(value);
  }

  py::object screen() {
    // Takes no lock, so it does not wait for a run on another thread; it hands out a view and
    // reads no pixel.
    requireOpen(number_);
    // Made once and kept, so each call returns the same array. It may outlive the machine: it then
    // shows zeros after close() and later the frames of the next machine.
    if (!screen_)
      screen_ = viewOf(&screenGrey[0][0], {kScreenHeight, kScreenWidth}, {kScreenWidth, 1}, false);
    return screen_;
  }

  py::array screenRgba() {
    // Unlike the view, this copy is made under the lock, so it can't mix two frames while another
    // thread runs the machine.
    Locked lock;
    requireOpen(number_);
    py::array_t<uint8_t> out({kScreenHeight, kScreenWidth, 4});
    uint8_t* to = out.mutable_data();
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x, to += 4) {
        to[0] = to[1] = to[2] = screenGrey[y][x];
        to[3] = 255;
      }
    return out;
  }

  py::object rawMemory() {
    requireOpen(number_);
    // Points straight at the core's memory and, unlike screen, is writable: a store changes the
    // cell at once, without going through writeByte.
    if (!raw_) raw_ = viewOf(ram, {0x10000}, {1}, true);
    return raw_;
  }

  // The state as bytes; given a path or a file object, written there instead.
  py::object saveState(const py::object& to) {
    std::string state(kStateSize, '\0');
    {
      Locked lock;
      requireOpen(number_);
      SaveState(reinterpret_cast<uint8_t*>(state.data()), state.size());
    }
    py::bytes bytes(state);
    if (to.is_none()) return bytes;
    if (py::hasattr(to, "write")) {
      to.attr("write")(bytes);
    } else if (py::isinstance<py::str>(to) || py::hasattr(to, "__fspath__")) {
      const py::object file = py::module_::import("io").attr("open")(to, "wb");
      try {
        file.attr("write")(bytes);
      } catch (...) {
        file.attr("close")();
        throw;
      }
      file.attr("close")();
    } else {
      throw py::type_error("save_state takes a path, a file open for writing or None, not " +
                           std::string(py::str(py::type::handle_of(to).attr("__name__"))));
    }
    return py::none();
  }

  void loadState(const py::object& from) {
    py::object source = from;
    // One byte more than a state: a longer file is refused for its size, not cut.
    const py::int_ most(kStateSize + 1);
    if (PyObject_CheckBuffer(from.ptr())) {
    } else if (py::hasattr(from, "read")) {
      source = from.attr("read")(most);
    } else if (py::isinstance<py::str>(from) || py::hasattr(from, "__fspath__")) {
      const py::object file = py::module_::import("io").attr("open")(from, "rb");
      try {
        source = file.attr("read")(most);
      } catch (...) {
        file.attr("close")();
        throw;
      }
      file.attr("close")();
    } else {
      throw py::type_error("load_state takes bytes, a path or a file open for reading, not " +
                           std::string(py::str(py::type::handle_of(from).attr("__name__"))));
    }
    const std::vector<uint8_t> bytes = bytesOf(source, "a save state");
    Locked lock;
    requireOpen(number_);
    const std::string error = LoadState(bytes.data(), bytes.size());
    if (!error.empty()) throw py::value_error(error);
    copyScreen();
  }

  py::array tilemap(const std::string& layer) {
    if (layer != "background" && layer != "window")
      throw py::value_error("unknown layer '" + layer + "'; the layers are background, window");
    Locked lock;
    requireOpen(number_);
    // An address in the memory, used below as an index into ram. It is worked out anew on each
    // call because the game can switch maps at any time.
    const uint16_t map = layer == "background" ? backgroundMap(LcdControl) : windowMap(LcdControl);
    py::array_t<uint8_t> out({32, 32});
    // The map is 32 rows of 32 bytes one after the other, as the array is: the tile in row 2,
    // column 5 is at map + 69.
    std::memcpy(out.mutable_data(), &ram[map], 32 * 32);
    return out;
  }

  py::array tile(int64_t number, const std::string& kind) {
    if (number < 0 || number > 255)
      throw py::value_error("a tile number is 0-255, not " + std::to_string(number));
    if (kind != "background" && kind != "window" && kind != "sprite")
      throw py::value_error("unknown tile kind '" + kind +
                            "'; the kinds are background, window, sprite");
    Locked lock;
    requireOpen(number_);
    py::array_t<uint8_t> out({8, 8});
    // Background and window tiles are found in the same way, so the core is told just whether it
    // is a sprite. The cast views the new array as eight rows of eight, which fits because a fresh
    // array is contiguous, row after row.
    TileColours(static_cast<uint8_t>(number), kind == "sprite",
                reinterpret_cast<uint8_t(*)[8]>(out.mutable_data()));
    return out;
  }

  py::list sprites(const py::object& record) {
    Locked lock;
    requireOpen(number_);
    py::list out;
    for (int i = 0; i < 40; ++i) {
      // Each entry takes four bytes, so entry 10 starts at 0xFE28.
      const uint8_t* entry = &ram[0xFE00 + 4 * i];
      // Calls back into Python with the machine's lock held, so record must not use the machine.
      // The order of the arguments has to match the fields of the Sprite named tuple made at the
      // module's start.
      out.append(record(i, entry[0], entry[1], entry[2], entry[3], SpriteOnScreen(i)));
    }
    return out;
  }

  py::array sound() {
    Locked lock;
    requireOpen(number_);
    // The array is sized by the queue's length and then filled with just as many pairs; the lock
    // keeps a run from adding sound in between. With nothing queued the shape is (0, 2).
    py::array_t<int16_t> out({static_cast<py::ssize_t>(SoundQueued()), py::ssize_t{2}});
    TakeSound(out.mutable_data(), SoundQueued());
    return out;
  }
  int sampleRate() const {
    requireOpen(number_);
    return SoundRate();
  }

  py::str serialOutput() {
    Locked lock;
    requireOpen(number_);
    // Latin-1 gives every byte value a character, so any data the cartridge sends can be decoded,
    // and ord() gives the byte back.
    py::str text = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeLatin1(serial_.data(), static_cast<Py_ssize_t>(serial_.size()), nullptr));
    // Cleared under the same lock as the copy, so each byte is handed out once and none that
    // arrives later is lost.
    serial_.clear();
    return text;
  }

  int64_t frameCount() const {
    // Moves when finish() stores it at the end of a run. This does not wait for the lock, so
    // during a run on another thread it gives the count from before that run.
    requireOpen(number_);
    return frames_;
  }
  int64_t cycles() const {
    requireOpen(number_);
    return cycles_;
  }
  py::str title() const {
    requireOpen(number_);
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeLatin1(title_.data(), static_cast<Py_ssize_t>(title_.size()), nullptr));
  }
  // The header's byte fields; the header is read once, at the start.
  int header(uint8_t rom_header::*field) const {
    requireOpen(number_);
    // The pointer to member picks the byte, so the header's properties share one getter and one
    // check.
    return Head.*field;
  }

 private:
  // Clears the machine; returns why its battery save could not be written.
  std::string shut() {
    Locked lock;
    if (!isOpen()) return "";
    const std::string saveError = WriteSaveRamFile(saveRam_);
    saveRam_ = SaveRamFile{};
    ClearMachine();
    serial_.clear();
    std::memset(screenGrey, 0, sizeof screenGrey);
    joypadStream = nullptr;
    openMachine = 0;
    // A view kept from here would write into the next machine's memory.
    if (raw_) raw_.attr("setflags")(py::arg("write") = false);
    return saveError;
  }

  // Runs that many LCD frames with the GIL released (the caller holds the
  // machine's lock); false when a signal handler raised, checked with signals.
  bool runFrames(int64_t frames, bool signals, int64_t& finished) {
    bool interrupted = false;
    {
      py::gil_scoped_release release;
      Host host = start();
      for (int64_t i = 0; i < frames; ++i) {
        finished += RunLcdFrame(host);
        cycles_ += CicleCounter;
        if (holding_) tickHolds();
        if (signals && i % kFramesBetweenSignalChecks == kFramesBetweenSignalChecks - 1 &&
            i + 1 < frames) {
          py::gil_scoped_acquire acquire;
          if (PyErr_CheckSignals() != 0) {
            interrupted = true;
            break;
          }
        }
      }
      copyScreen();
      finish(host);
      boundSound();
    }
    return !interrupted;
  }

  // A frame of run has passed: holds whose frames are over let go.
  void tickHolds() {
    holding_ = false;
    for (int b = 0; b < 8; ++b) {
      if (holds_[b] == 0) continue;
      if (--holds_[b] == 0)
        setKeys(static_cast<uint8_t>(keys | 1u << b));
      else
        holding_ = true;
    }
  }

  // The samples nobody takes: beyond kKeptSoundSeconds the oldest go, counted.
  void boundSound() {
    if (!hardware.sound || !SoundSamples()) return;
    const size_t limit = kKeptSoundSeconds * static_cast<size_t>(SoundRate());
    for (size_t queued = SoundQueued(); queued > limit;) {
      const size_t n = TakeSound(dropBuffer_, std::min(queued - limit, kDropChunk));
      dropped_ += n;
      queued -= n;
    }
  }

  Host start() {
    Host host;
    host.keepsLastFrame = true;  // screen
    // Moved and not copied, so serial_ is empty during the run. Every start() therefore needs its
    // finish(), on the interrupted path too, or the bytes and the frame count are lost.
    host.serial = std::move(serial_);
    // The host counts on from the total so far, so finish() can store its number as it is, without
    // adding.
    host.framesFinished = frames_;
    return host;
  }
  void finish(Host& host) {
    serial_ = std::move(host.serial);
    frames_ = host.framesFinished;
  }

  uint64_t number_ = 0;
  int64_t frames_ = 0;
  std::string serial_;
  int64_t cycles_ = 0;
  std::string title_;
  SaveRamFile saveRam_;  // written at close()
  py::object screen_, raw_;  // made on first use
  int64_t holds_[8] = {};  // frames of run each button is still held for by hold(); 0: none
  bool holding_ = false;   // any of holds_
  uint64_t dropped_ = 0;   // samples dropped from the full queue
  static constexpr size_t kKeptSoundSeconds = 2;
  static constexpr size_t kDropChunk = 4096;
  int16_t dropBuffer_[2 * kDropChunk];
};

}  // namespace

PYBIND11_MODULE(_lumacart, m) {
  // screen, raw_memory and the views are NumPy arrays: without NumPy the
  // module is of no use, so the import fails at once, saying why.
  try {
    py::module_::import("numpy");
  } catch (py::error_already_set& e) {
    throw py::import_error(std::string("lumacart needs NumPy (Debian: python3-numpy): ") +
                           e.what());
  }
  m.doc() = doc("");
  m.attr("__version__") = kLumacartVersion;
  py::tuple names(8);
  for (int i = 0; i < 8; ++i) names[i] = kButtonNames[i];
  m.attr("BUTTONS") = names;
  m.attr("STATE_SIZE") = kStateSize;
  m.attr("SCREEN_SHAPE") = py::make_tuple(kScreenHeight, kScreenWidth);
  // A library prints nothing unasked: the "JOYPAD" line only with joypad_line=True,
  // and the loader's report of a short image on sys.stderr.
  joypadStream = nullptr;
  loaderMessage = [](const std::string& line) {
    py::gil_scoped_acquire acquire;
    PySys_FormatStderr("%s\n", line.c_str());
  };

  const py::object sprite =
      py::module_::import("collections")
          .attr("namedtuple")("Sprite", "index y x tile attributes on_screen");
  sprite.attr("__module__") = "lumacart";
  sprite.attr("__doc__") = doc("Sprite");
  m.attr("Sprite") = sprite;

  py::class_<Memory>(m, "Memory",
                     doc("Memory"))
      .def("__getitem__", &Memory::get, py::arg("address"),
           doc("Memory.__getitem__/1"))
      .def("__getitem__", &Memory::getSlice, py::arg("addresses"),
           doc("Memory.__getitem__/2"))
      .def("__setitem__", &Memory::set, py::arg("address"), py::arg("value"),
           doc("Memory.__setitem__/1"))
      .def("__setitem__", &Memory::setSlice, py::arg("addresses"), py::arg("values"),
           doc("Memory.__setitem__/2"))
      .def(
          "__contains__",
          [](const Memory&, const py::object& address) {
            if (!py::isinstance<py::int_>(address)) return false;
            int overflow = 0;
            const long long a = PyLong_AsLongLongAndOverflow(address.ptr(), &overflow);
            return overflow == 0 && a >= 0 && a <= 0xFFFF;
          },
          py::arg("address"), doc("Memory.__contains__"))
      .def(
          "__len__", [](const Memory&) { return 0x10000; }, doc("Memory.__len__"));

  py::class_<Registers> registers(m, "Registers",
                                  doc("Registers"));
  addRegister(registers, "a", &registers::a, 0xFF, "Accumulator.");
  addRegister(registers, "f", &registers::f, 0xFF, "Flags: Z 0x80, N 0x40, H 0x20, C 0x10.");
  addRegister(registers, "b", &registers::b, 0xFF, "Register B.");
  addRegister(registers, "c", &registers::c, 0xFF, "Register C.");
  addRegister(registers, "d", &registers::d, 0xFF, "Register D.");
  addRegister(registers, "e", &registers::e, 0xFF, "Register E.");
  addRegister(registers, "h", &registers::h, 0xFF, "Register H.");
  addRegister(registers, "l", &registers::l, 0xFF, "Register L.");
  addRegister(registers, "sp", &registers::sp, 0xFFFF, "Stack pointer.");
  addRegister(registers, "pc", &registers::pc, 0xFFFF, "Program counter.");
  struct Flag {
    const char* name;
    bool* flag;
    const char* doc;
  };
  for (const Flag& f : {Flag{"ime", &ime, "Interrupt master enable."},
                        Flag{"halted", &halted, "The CPU waits in HALT."}}) {
    bool* flag = f.flag;
    const char* name = f.name;
    registers.def_property(
        f.name,
        [flag](const Registers& r) {
          Locked lock;
          requireOpen(r.machine);
          return *flag;
        },
        [flag, name](const Registers& r, const py::object& value) {
          const bool v = registerValue(value, name, 1) != 0;  // True, False, 1 or 0
          Locked lock;
          requireOpen(r.machine);
          *flag = v;
        },
        f.doc);
  }
  registers.def("__repr__", [](const Registers& r) {
    Locked lock;
    requireOpen(r.machine);
    char text[160];
    std::snprintf(text, sizeof text,
                  "Registers(a=0x%02X, f=0x%02X, b=0x%02X, c=0x%02X, d=0x%02X, e=0x%02X, "
                  "h=0x%02X, l=0x%02X, sp=0x%04X, pc=0x%04X, ime=%s, halted=%s)",
                  regs.a, regs.f, regs.b, regs.c, regs.d, regs.e, regs.h, regs.l, regs.sp, regs.pc,
                  ime ? "True" : "False", halted ? "True" : "False");
    return std::string(text);
  });

  m.def(
      "_forget_after_fork",
      [] {
        // The lock may have been held by another of the parent's threads.
        new (&machineLock) std::mutex;
        machineLockOwner = std::thread::id();
        openMachine = 0;
        ClearMachine();
      },
      "In a forked child: the parent's machine is gone (internal).");
  m.def(
      "_check_cartridge",
      [](const py::object& cartridge, const std::string& hardwareName, int sampleRate) {
        const Hardware setting = settingNamed(hardwareName);
        checkSampleRate(sampleRate);
        const CartridgeImage read = readCartridge(cartridge);
        if (const std::string error = CheckMachineImage(read.image, read.name(), setting); !error.empty())
          refuseImage(error);
        return py::bytes(reinterpret_cast<const char*>(read.image.data()), read.image.size());
      },
      py::arg("cartridge"), py::arg("hardware"), py::arg("sample_rate"),
      "The cartridge's bytes, refused as Machine refuses them (internal).");
  m.def(
      "_layout",
      [](size_t count, size_t k) {
        const shared::Layout l(count, k);
        py::dict d;
        d["finished"] = l.finished, d["screens"] = l.screens, d["watched"] = l.watched;
        d["addresses"] = l.addresses, d["size"] = l.size;
        return d;
      },
      py::arg("count"), py::arg("k"), "The offsets of lumacart.Machines' shared memory (internal).");
  m.attr("_RUN") = static_cast<int>(shared::kRun);
  m.attr("_PYTHON") = static_cast<int>(shared::kPython);
  m.attr("_QUIT") = static_cast<int>(shared::kQuit);
  py::class_<shared::Control>(m, "_Control", "The parent's side of lumacart.Machines (internal).")
      .def(py::init<const py::object&, size_t, size_t>(), py::arg("buffer"), py::arg("count"),
           py::arg("k"))
      .def("run", &shared::Control::run, py::arg("frames"), py::arg("buttons"))
      .def("command", &shared::Control::command, py::arg("machine"), py::arg("command"))
      .def("wait", &shared::Control::wait, py::arg("timeout"))
      .def("release", &shared::Control::release);

  py::class_<Machine>(m, "Machine",
                      doc("Machine"))
      .def(py::init<const py::object&, bool, const std::string&, int, const py::object&, bool, bool>(),
           py::arg("cartridge"), py::kw_only(), py::arg("joypad_line") = false,
           py::arg("hardware") = "full", py::arg("sample_rate") = kDefaultSoundRate,
           py::arg("save_ram") = py::none(), py::arg("rtc_wall_clock") = false,
           py::arg("sound") = true,
           doc("Machine.__init__"))
      .def("close", &Machine::close,
           doc("Machine.close"))
      .def_property_readonly(
          "closed", [](const Machine& self) { return !self.isOpen(); },
          doc("Machine.closed"))
      .def(
          "__enter__", [](py::object self) { return self; }, "Returns the machine itself.")
      .def(
          "__exit__", [](Machine& self, const py::args&) { self.close(); },
          "Closes the machine at the end of the with block.")
      .def("run", &Machine::run, py::arg("frames") = 1,
           doc("Machine.run"))
      .def("run_cycles", &Machine::runCycles, py::arg("cycles"),
           doc("Machine.run_cycles"))
      .def("hold", &Machine::hold, py::arg("button"), py::arg("frames"),
           doc("Machine.hold"))
      .def("restart", &Machine::restart,
           doc("Machine.restart"))
      .def("_serve", &Machine::serve, py::arg("buffer"), py::arg("count"), py::arg("k"),
           py::arg("slot"), py::arg("parent"),
           "The loop of a lumacart.Machines worker (internal).")
      .def(
          "press", [](Machine& self, const std::string& name) { self.setButton(name, true); },
          py::arg("button"),
          doc("Machine.press"))
      .def(
          "release", [](Machine& self, const std::string& name) { self.setButton(name, false); },
          py::arg("button"), doc("Machine.release"))
      .def_property("buttons", &Machine::buttons, &Machine::setButtons,
                    doc("Machine.buttons"))
      .def_property_readonly("screen", &Machine::screen,
                             doc("Machine.screen"))
      .def("screen_rgba", &Machine::screenRgba,
           doc("Machine.screen_rgba"))
      .def_property_readonly(
          "memory",
          [](const Machine& self) {
            requireOpen(self.number());
            return Memory{self.number()};
          },
          doc("Machine.memory"))
      .def_property_readonly("raw_memory", &Machine::rawMemory,
                             doc("Machine.raw_memory"))
      .def_property_readonly(
          "registers",
          [](const Machine& self) {
            requireOpen(self.number());
            return Registers{self.number()};
          },
          doc("Machine.registers"))
      .def_property("cartridge_ram", &Machine::cartridgeRam, &Machine::setCartridgeRam,
                    doc("Machine.cartridge_ram"))
      .def("save_state", &Machine::saveState, py::arg("path_or_file") = py::none(),
           doc("Machine.save_state"))
      .def("load_state", &Machine::loadState, py::arg("state"),
           doc("Machine.load_state"))
      .def("tilemap", &Machine::tilemap, py::arg("layer"),
           doc("Machine.tilemap"))
      .def(
          "tile", &Machine::tile, py::arg("number"), py::arg("kind") = "background",
          doc("Machine.tile"))
      .def(
          "sprites", [sprite](Machine& self) { return self.sprites(sprite); },
          doc("Machine.sprites"))
      .def("sound", &Machine::sound,
           doc("Machine.sound"))
      .def_property_readonly("dropped_samples", &Machine::droppedSamples,
                             doc("Machine.dropped_samples"))
      .def_property_readonly("sample_rate", &Machine::sampleRate,
                             doc("Machine.sample_rate"))
      .def("serial_output", &Machine::serialOutput,
           doc("Machine.serial_output"))
      .def_property_readonly("frame_count", &Machine::frameCount,
                             doc("Machine.frame_count"))
      .def_property_readonly("cycles", &Machine::cycles,
                             doc("Machine.cycles"))
      .def_property_readonly("title", &Machine::title,
                             doc("Machine.title"))
      .def_property_readonly(
          "cart_type", [](const Machine& s) { return s.header(&rom_header::cart_type); },
          doc("Machine.cart_type"))
      .def_property_readonly(
          "rom_size", [](const Machine& s) { return s.header(&rom_header::rom_size); },
          doc("Machine.rom_size"))
      .def_property_readonly(
          "ram_size", [](const Machine& s) { return s.header(&rom_header::ram_size); },
          doc("Machine.ram_size"))
      .def_property_readonly(
          "header_checksum",
          [](const Machine& s) { return s.header(&rom_header::header_checksum); },
          doc("Machine.header_checksum"))
      .def_property_readonly(
          "version", [](const Machine& s) { return s.header(&rom_header::version); },
          doc("Machine.version"))
      .def("__repr__", [](const Machine& self) {
        if (!self.isOpen()) return std::string("<lumacart.Machine closed>");
        return "<lumacart.Machine " + std::string(py::repr(self.title())) + " frame " +
               std::to_string(self.frameCount()) + ">";
      });
}
