// The LCD controller and the scanline renderer.
//
// Timing contract. UpdateGPU(cycles) is called once after every instruction
// with that instruction's cycles. It advances ciclesVideo, sets the STAT mode
// (2 for cycles 0-79 of a visible line, 3 for 80-251, 0 from 252, 1 on lines
// 144-153), requests the STAT interrupt on entering a mode whose select bit is
// set and on the first call that finds LY = LYC, and ends the line at the first
// call that brings ciclesVideo to 456 or more: the cycles the line overshoots
// are dropped, LY steps on, line 144 requests V-blank, each visible line is
// drawn as LY enters it, and after line 153 LY returns to 0 (LY runs 0-153,
// 154 lines a frame) and the finished frame is handed over. While LCDC bit 7
// is clear, LY, the mode and ciclesVideo are held at 0 and nothing else
// happens.
//
// Frame hand-over. Lines are drawn into framebuffer (p_pixels addresses it),
// which keeps its previous content where a line is not drawn. UpdateGPU
// returns true on the call that finishes a frame, with framebuffer holding
// exactly that frame; the host copies it out (to its window texture, a PNG
// file, a hash) before the LCD's next line end. Line 0 of the next frame is
// drawn on that same call, from the registers of that moment, into
// nextLine0, and moves into framebuffer when line 1 is drawn.
#pragma once

#include <cstdint>

inline constexpr int kScreenWidth = 160;
inline constexpr int kScreenHeight = 144;
inline constexpr int kPitch = kScreenWidth * 4;  // bytes per row: 4 bytes a pixel

extern int64_t ciclesVideo;  // cycle position within the current line
extern uint8_t* p_pixels;    // where DrawLine writes: the 160x144 frame below
extern int pitch;            // row pitch reported by the host; rows use kPitch
extern uint8_t framebuffer[kScreenHeight * kPitch];  // B, G, R, A per pixel
extern const uint8_t colors[4];                      // brightness of shades 0-3
extern uint8_t nextLine0[kPitch];  // line 0 of the next frame, until line 1 is drawn
extern bool nextLine0Waiting;      // nextLine0 holds a line not yet in the frame

bool UpdateGPU(int64_t cycles);

// Draws line LY (0-143) into row LY of p_pixels; any other LY draws nothing.
void DrawLine();
