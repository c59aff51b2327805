// The full hardware's LCD (Hardware::picture): lines drawn as the hardware
// draws them, the pixel FIFO's timing, and the STAT interrupt line.
//
// Timing contract. The LCD runs behind the CPU and catches up: ciclesVideo is
// the moment the machine has reached, counted in dots from the start of the
// line the LCD stands on; pictureStep() runs every dot up to it, carrying
// whatever passes the line's 456 dots into the next line (nothing is dropped).
// UpdateGPU(cycles) does that after each step. A bus access that the LCD
// must see at its own moment (a write to 0xFF40-0xFF4B, a read of VRAM or
// OAM) finds the LCD caught up to the start of the step it belongs to; a
// CPU that makes its accesses later within a step (one M-cycle each) calls
// UpdateGPU with the cycles up to each access first (its result says whether
// a frame finished), and the step's own UpdateGPU then gets only the rest.
// Between its events (a line's start, dot 4 where LY=LYC may change, mode
// 3's start and end) the LCD records a quiet stretch (video.h) over which
// UpdateGPU only adds the cycles; a halted CPU's runs may pass over the
// events that request no interrupt (picturePassingBudget), and so may the
// timed bus (pictureRequestAhead), whose accesses that look at the LCD
// catch it up first.
//
// A visible line is: OAM scan (mode 2) for dots 0-79, then mode 3 from dot 80
// until its 160th pixel is out, then mode 0 until dot 456. Line 144 starts
// V-blank (mode 1) up to the end of line 153. Events between those edges are
// taken at once; mode 3 is either worked out whole when it starts (reuseRows
// set: its length and the window's counter, its pixels put into the row, which
// is left as it was until then, when it ends), or dot by dot (reuseRows clear:
// the reference). A register write in the middle of a mode 3 worked out whole
// runs the same dots again from the line's start up to the write, then goes
// on dot by dot, so both ways give the same pixels and the same timing.
//
// A line worked out whole is not drawn again in the next frame when all it
// depends on is as it was. Before the state is observed whole (SaveState),
// pictureSettle() turns a mode 3 worked out whole into the reference's state
// at that dot.
//
// The frame is finished (pictureStep returns true) when line 153 ends; rows
// are drawn over in the next frame's mode 3 of each line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Runs the LCD up to ciclesVideo; true when a frame was finished on the way.
bool pictureStep();

// For a halted CPU, which observes the LCD only through its interrupts: the
// cycles from now (at least budget, the quiet stretch's) over which the
// LCD's steps request no interrupt, so that they may be taken late, at once,
// by the next full step.
int64_t picturePassingBudget(int64_t budget);

// For the timed bus: the cycles from now (at least change, the LCD's next
// change) before the LCD's steps may request an interrupt or finish a
// frame, as its registers stand; its other steps may be taken late, at
// once, by the next access that looks at the LCD.
int64_t pictureRequestAhead(int64_t change);

// Back to the state of a machine that has not run: LCD at line 0, dot 0.
void clearPicture();

// Rows of the frame buffers were copied behind the picture LCD's back: it
// keeps none of its rows from before.
void pictureRowsMoved();

// What the LCD shows when it is switched on by the reset (the boot ROM left
// it on, so the first frame is drawn).
void pictureAfterBoot();

// The LCD's state: what a save state records of it, the state itself.
// Only fixed-width integers, no padding, so that its bytes are its value.
struct PictureSprite {
  uint8_t y, x, tile, attributes;  // as the OAM scan read them
  uint8_t index;                   // the OAM entry, whose tile and attributes the fetch reads again
};

// Mode 3's pixel pipeline: the background fetcher, the two FIFOs and the
// pixel counter. The background FIFO holds 8 pixels at most, as two shift
// registers, and a pixel of colour 0 that a window glitch pushes in front.
struct PictureDrawing {
  int16_t dots;        // dots run in this mode 3
  int16_t column;      // the next pixel's screen column; below 0 while SCX's fine part is dropped
  int16_t windowStart; // the screen column of window pixel 0
  int16_t lastTile;    // the background or window tile a sprite paid the fetch's wait for
  int8_t fine;         // SCX & 7 when mode 3 started
  int8_t fetchState;   // below 0: the first fetch, whose tile is thrown away; 0-5 fetching; 6 push
  int8_t bgCount;
  int8_t stall;        // dots left of a sprite fetch
  int8_t pending;      // the sprite being fetched, -1 for none
  int8_t nextSprite;   // the next sprite (in drawing order) not yet reached
  int8_t windowDrop;   // window pixels still to drop (WX 1-6)
  uint8_t fetcherX;
  uint8_t window;      // the fetcher is on the window's tiles
  uint8_t windowDone;  // the window started on this line
  uint8_t windowRow;   // the window's row on this line
  uint8_t tile, low, high;
  uint8_t bgLow, bgHigh;
  uint8_t objColour[8], objAttributes[8];
  uint8_t windowWx;          // WX when the window last started
  uint8_t wxMatched;         // WX matched the pixel counter at the last pixel looked at
  uint8_t windowWasOn;       // LCDC bit 5 was set at some dot of this mode 3
  uint8_t insertZero;        // a pixel of colour 0 waits in front of the background FIFO
  uint8_t paletteMix;        // palettes written at the last dot: bit 0 BGP, bit 1 OBP0, bit 2 OBP1
  uint8_t paletteBefore[3];  // BGP, OBP0, OBP1 before that write
};

struct PictureState {
  int16_t dot;                // dots of the current line run so far
  int16_t drawEnd;            // the dot mode 0 starts, once mode 3 was worked out whole
  uint8_t on;                 // the LCD runs
  uint8_t line;               // 0-153
  uint8_t firstLine;          // line 0 after the LCD was switched on: no OAM scan shows
  uint8_t blankFrame;         // the first frame after switching on shows white
  uint8_t statLine;           // the STAT interrupt line's level
  uint8_t windowY;            // WY matched LY on a line of this frame
  uint8_t windowLine;         // the window's own line counter
  uint8_t windowWholeLine;    // WX = 166 started the window at the end of the last line
  uint8_t framePending;       // a frame finished during a write's catch-up, not yet handed over
  uint8_t drawing;            // inside mode 3
  uint8_t workedOut;          // mode 3 was run whole at its start
  uint8_t spriteCount;
  PictureSprite sprites[10];  // the line's sprites in drawing order: by X, then OAM index
  PictureDrawing draw;
  PictureDrawing drawAtStart;  // for running mode 3 again from its start
  uint8_t windowLineAtStart;
  uint8_t windowWholeLineAtStart;
  int16_t dmaUntil;  // the sprite DMA writes OAM byte dmaByte up to this dot of line dmaLine
  uint8_t dmaLine, dmaByte;
  uint8_t dmaHidden[5];  // bits of the OAM entries the scan met on this line while the DMA held OAM
  uint8_t dmaHiddenAny;
};
static_assert(std::has_unique_object_representations_v<PictureState>);

extern PictureState pic;

inline constexpr size_t kPictureStateSize = sizeof(PictureState);

// Brings the LCD to ciclesVideo and to the state the dot-by-dot reference
// would hold there (a mode 3 worked out whole is run again up to now), as
// before the state is observed whole.
void pictureSettle();

// The same in mode 3, before OAM changes behind the bus (the sprite DMA): a
// sprite's fetch reads its tile and attributes then.
void pictureBeforeOamChange();

// The timed sprite DMA at the end of an M-cycle of its own: the OAM byte it
// writes in the next M-cycle, or -1 when it writes none. While it holds OAM
// the OAM scan reads its entries as off-screen, and a sprite's fetch reads
// the 16-bit word the DMA is writing as the tile and attributes.
void pictureOamDma(int next);

// The state as bytes, and back (SaveState settles first): CheckPicture says whether bytes hold a state
// the LCD can run from; LoadPicture sets it and what derives from it.
void SavePicture(uint8_t* out);
bool CheckPicture(const uint8_t* in);
void LoadPicture(const uint8_t* in);
